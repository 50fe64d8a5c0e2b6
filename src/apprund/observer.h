// The caller's hook for governed calls made over the proxy's HTTP face.
//
//   class Console : public Observer {
//     void OnCall(std::string_view verb, std::string_view action, int status,
//                 std::string_view body, const base::Error& err) override { ... }
//   };
//   observe(p, "action", "send", 0, problem_doc, base::Error());
//
// OnCall is told once for every HTTP request the face dispatches (requests
// shed during shutdown are not reported); framed requests are not reported.
// It may be entered from several connection threads at once and must be
// safe for that.
#ifndef KORVEL_APPRUND_OBSERVER_H_
#define KORVEL_APPRUND_OBSERVER_H_

#include <string_view>

#include "base/error.h"

namespace korvel::apprund {

struct proxy;

class Observer {
 public:
  virtual ~Observer() = default;
  // verb, action: the matched route's; both empty when no route matched.
  // status: 0 when the platform gave no answer, else the platform's status.
  // body: the problem document sent to the app; empty for a 2xx answer.
  // err: the transport error of a failed upstream call; ok otherwise.
  virtual void OnCall(std::string_view verb, std::string_view action, int status,
                      std::string_view body, const base::Error& err) = 0;
};

// Calls p.observer->OnCall with the same values when the proxy has an
// observer; does nothing otherwise.
void observe(const proxy& p, std::string_view verb, std::string_view action, int status,
             std::string_view body, const base::Error& err);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_OBSERVER_H_
