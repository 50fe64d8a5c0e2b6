// The prefixes that begin the platform's credentials, as named in help and
// hint texts. Nothing checks a credential against them.
#ifndef KORVEL_CLI_TOKENS_H_
#define KORVEL_CLI_TOKENS_H_

#include <string_view>

namespace korvel::cli {

// Workspace API keys (what `check` needs, with apps:author).
inline constexpr std::string_view kWorkspaceKeyPrefix = "kwk_";
// Development-session tokens (what `dev` needs).
inline constexpr std::string_view kDevSessionTokenPrefix = "kds_";

}  // namespace korvel::cli

#endif  // KORVEL_CLI_TOKENS_H_
