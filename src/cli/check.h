// Pieces of the `check` verb that other files use (runCheck itself is
// declared in verbs.h).
//
//   formatWithCommas(1048576) == "1,048,576";
#ifndef KORVEL_CLI_CHECK_H_
#define KORVEL_CLI_CHECK_H_

#include <cstdint>
#include <string>

namespace korvel::cli {

// Decimal digits with a comma between groups of three from the right.
std::string formatWithCommas(uint64_t n);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_CHECK_H_
