// The verb dispatcher: the whole program behind main().
//
//   int code = cli::run({"init", "myapp"}, std::cout, std::cerr);
//
// The first argument picks the verb, compared byte for byte; the handler gets
// the arguments after it. Help and version go to `out` and return 0; an
// unknown or retired verb writes its notice to `err` and returns 2. Reads no
// environment, touches no file; writes only to the two streams.
#ifndef KORVEL_CLI_RUN_H_
#define KORVEL_CLI_RUN_H_

#include <ostream>
#include <string>
#include <vector>

#include "cliretired/retired_verbs.h"

namespace korvel::cli {

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

void printHelp(std::ostream& out);
// "korvel <cliVersion>" and "proxy: <version or dev> (<short name> <toolchain>)".
void printVersion(std::ostream& out);
// `args` is the whole list, verb included. Always returns 2.
int printUnknownVerb(const std::vector<std::string>& args, std::ostream& err);
// Precondition: !row.New.empty().
void printRetiredVerb(std::ostream& err, const cliretired::RetiredVerb& row);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_RUN_H_
