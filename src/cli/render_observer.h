// The console observer of a development session: one short report on
// standard output for every governed call that the platform refused or that
// failed locally; successes print nothing.
//
//   auto obs = std::make_shared<renderObserver>(out);
//   opts.observer = obs;                          // handed to ServeLocal
//   // a 403 whose problem code is key_revoked prints:
//   //   refused by the platform · 403 · key_revoked
//   //     this development session was ended — sign in again
//   // status 0 prints "korvel: local failure" (": <error>" when one is given)
//
// OnCall may run on several connection threads at once: each report (both
// lines of a refusal) is formatted first and handed to the stream in one
// write followed by a flush, under the observer's lock, so reports never
// interleave. Whoever else writes to the same stream (or to a stream tied to
// it) while calls may still arrive takes Lock() first.
#ifndef KORVEL_CLI_RENDER_OBSERVER_H_
#define KORVEL_CLI_RENDER_OBSERVER_H_

#include <mutex>
#include <ostream>
#include <string_view>

#include "apprund/observer.h"

namespace korvel::cli {

class renderObserver : public apprund::Observer {
 public:
  // `stdout` must outlive every call of OnCall.
  explicit renderObserver(std::ostream& stdout) : stdout_(stdout) {}

  void OnCall(std::string_view verb, std::string_view action, int status, std::string_view body,
              const base::Error& err) override;

  // Serialises another writer with the reports.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mu_); }

 private:
  std::ostream& stdout_;
  std::mutex mu_;  // guards writes to stdout_ only; the observer keeps no state
};

}  // namespace korvel::cli

#endif  // KORVEL_CLI_RENDER_OBSERVER_H_
