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

namespace korvel::cli {

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_RUN_H_
