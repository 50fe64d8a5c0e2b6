// One step of RedactCredentialTokens (credential_tokens.h), for
// credential_tokens.cc and its test.
#ifndef KORVEL_RAWSTOREREDACT_CREDENTIAL_TOKENS_INTERNAL_H_
#define KORVEL_RAWSTOREREDACT_CREDENTIAL_TOKENS_INTERNAL_H_

#include <string>
#include <string_view>

namespace korvel::rawstoreredact {

// The replacement for one match of the Authorization pattern: the header
// name as written, ": ", the scheme word (Bearer, Basic or Token, as written)
// and a blank when there is one, then "<redacted-credential>".
// Precondition: `match` is a whole match of that pattern; anything else comes
// back unchanged.
std::string redactAuthHeaders(std::string_view match);

}  // namespace korvel::rawstoreredact

#endif  // KORVEL_RAWSTOREREDACT_CREDENTIAL_TOKENS_INTERNAL_H_
