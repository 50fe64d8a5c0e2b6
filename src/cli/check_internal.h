// Pieces of the `check` verb that only check.cc and its test use.
//
//   printCheckHeader(out, "demo", ws.String(), 1234);
//   manifestDisplayName("id: demo\n") == "demo";
#ifndef KORVEL_CLI_CHECK_INTERNAL_H_
#define KORVEL_CLI_CHECK_INTERNAL_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace korvel::cli {

// The four header lines and an empty line, on `out`.
void printCheckHeader(std::ostream& out, std::string_view app_name,
                      std::string_view workspace_uuid, uint64_t manifest_bytes);

// The manifest's `id` when the bytes parse as YAML and it is a non-empty
// scalar; otherwise "(unknown)". Never fails.
std::string manifestDisplayName(std::string_view manifest);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_CHECK_INTERNAL_H_
