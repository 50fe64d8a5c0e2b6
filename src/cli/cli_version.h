// The version of the korvel command-line tool, fixed when it is built
// (CMake cache variable KORVEL_CLI_VERSION; default "0.1.0"). Separate from
// the proxy's version in version/stamps.h.
#ifndef KORVEL_CLI_CLI_VERSION_H_
#define KORVEL_CLI_CLI_VERSION_H_

#include <string_view>

namespace korvel::cli {

extern const std::string_view cliVersion;

}  // namespace korvel::cli

#endif  // KORVEL_CLI_CLI_VERSION_H_
