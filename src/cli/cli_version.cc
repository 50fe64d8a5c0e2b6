#include "cli/cli_version.h"

// Set by CMake on this file alone.
#ifndef KORVEL_STAMP_CLI_VERSION
#define KORVEL_STAMP_CLI_VERSION "0.1.0"
#endif

namespace korvel::cli {

constinit const std::string_view cliVersion = KORVEL_STAMP_CLI_VERSION;

}  // namespace korvel::cli
