// The verb handlers. Each takes the arguments after the verb and the two
// streams, writes only to those, and returns the process exit code.
#ifndef KORVEL_CLI_VERBS_H_
#define KORVEL_CLI_VERBS_H_

#include <ostream>
#include <string>
#include <vector>

namespace korvel::cli {

using Args = std::vector<std::string>;

int runDev(const Args& args, std::ostream& out, std::ostream& err);
int runInit(const Args& args, std::ostream& out, std::ostream& err);
int runInvoke(const Args& args, std::ostream& out, std::ostream& err);
int runCheck(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_VERBS_H_
