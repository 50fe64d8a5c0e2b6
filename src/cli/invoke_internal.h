// The steps of `korvel invoke` (invoke.h), for invoke.cc and its test.
#ifndef KORVEL_CLI_INVOKE_INTERNAL_H_
#define KORVEL_CLI_INVOKE_INTERNAL_H_

#include <ostream>
#include <string>

#include "base/error.h"
#include "cli/verbs.h"

namespace korvel::cli {

struct InvokeArgs {
  std::string action;
  std::string app_dir = ".";
  std::string input = "{}";
  bool help = false;
};

// The argument grammar: flags and the action in any order; the error's text
// is printed after "korvel invoke: ".
base::Error parseInvokeArgs(const Args& args, InvokeArgs* out);

// $ORLITH_APP_LISTEN_UDS when set and non-empty, as it stands; else app.sock
// in the directory of defaultSocketPath(abs_app_dir).
std::string resolveAppListenSocket(const std::string& abs_app_dir);

// The start-your-app advice, on `err`.
void printNothingListening(std::ostream& err, const std::string& socket_path);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_INVOKE_INTERNAL_H_
