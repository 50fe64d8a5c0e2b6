// Replaces credentials inside a text and keeps everything else.
//
//   RedactCredentialTokens("GITHUB_TOKEN=ghp_abc... failed")
//       == "GITHUB_TOKEN=<redacted-credential> failed"
//   RedactCredentialTokens("Authorization: Bearer eyJ...")
//       == "Authorization: Bearer <redacted-credential>"
//
// Five kinds are recognised, each in one left-to-right pass over the result
// of the one before: PEM private-key blocks, vendor tokens (by their issuers'
// prefixes), environment assignments to names holding TOKEN/SECRET/..., the
// Authorization header or field, and other credential-named headers or
// fields. Names stay; values become "<redacted-credential>".
//
// Pure and safe for concurrent use. The patterns compile on first use.
#ifndef KORVEL_RAWSTOREREDACT_CREDENTIAL_TOKENS_H_
#define KORVEL_RAWSTOREREDACT_CREDENTIAL_TOKENS_H_

#include <string>
#include <string_view>

namespace korvel::rawstoreredact {

inline constexpr std::string_view kRedactedCredential = "<redacted-credential>";

std::string RedactCredentialTokens(std::string_view text);

}  // namespace korvel::rawstoreredact

#endif  // KORVEL_RAWSTOREREDACT_CREDENTIAL_TOKENS_H_
