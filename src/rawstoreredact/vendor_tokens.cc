#include "rawstoreredact/vendor_tokens.h"

#include "rawstoreredact/regex.h"

namespace korvel::rawstoreredact {
namespace {

// Runs that may follow a prefix.
#define KV_RUN_DASH "[A-Za-z0-9_-]"  // letters, digits, "_", "-"
#define KV_RUN_WORD "[A-Za-z0-9_]"   // letters, digits, "_"

// One alternative per token kind, tried in this order.
constexpr const char kVendorTokens[] =
    R"(\b(?:)"
    "sk-ant-" KV_RUN_DASH "{12,}"                 // Anthropic API key
    "|sk-or-" KV_RUN_DASH "{12,}"                 // OpenRouter API key
    "|sk-proj-" KV_RUN_DASH "{12,}"               // OpenAI project key
    "|sk-" KV_RUN_DASH "{12,}"                    // OpenAI secret key
    "|github_pat_" KV_RUN_WORD "{12,}"            // GitHub fine-grained PAT
    "|gh[pous]_" KV_RUN_WORD "{12,}"              // GitHub personal/OAuth/user/server tokens
    "|lin_api_" KV_RUN_DASH "{12,}"               // Linear API key
    "|glpat-" KV_RUN_DASH "{12,}"                 // GitLab personal access token
    "|sntrys_" KV_RUN_DASH "{12,}"                // Sentry organisation token
    "|figd_" KV_RUN_DASH "{12,}"                  // Figma personal access token
    "|ddapi_" KV_RUN_DASH "{12,}"                 // Datadog API key, prefixed form
    "|secret_" KV_RUN_DASH "{12,}"                // integration secret (Notion)
    "|xox[bpa]-[A-Za-z0-9-]{12,}"                 // Slack bot, user and app tokens
    "|AIza" KV_RUN_DASH "{20,}"                   // Google API key
    "|ya29\\." KV_RUN_DASH "{12,}"                // Google OAuth access token
    "|A(?:KIA|SIA)[A-Z0-9]{12,}"                  // AWS access key ID (long-term, temporary)
    "|[sr]k_live_[A-Za-z0-9]{12,}"                // Stripe live secret / restricted key
    "|eyJ" KV_RUN_DASH "{10,}\\." KV_RUN_DASH "{10,}\\." KV_RUN_DASH "{10,}"  // JWT
    ")";

#undef KV_RUN_DASH
#undef KV_RUN_WORD

}  // namespace

const RE2& VendorTokenPattern() {
  static const RE2* re = CompileLatin1(kVendorTokens);
  return *re;
}

}  // namespace korvel::rawstoreredact
