// The vendor-token pattern: tokens recognised by their issuers' published
// prefixes, plus JSON Web Tokens by their base64url header start.
//
//   const RE2& re = VendorTokenPattern();  // compiled on first call
//
// Case-sensitive; each kind needs a minimum run after its prefix so that a
// bare prefix in prose is left alone.
#ifndef KORVEL_RAWSTOREREDACT_VENDOR_TOKENS_H_
#define KORVEL_RAWSTOREREDACT_VENDOR_TOKENS_H_

#include <re2/re2.h>

namespace korvel::rawstoreredact {

const RE2& VendorTokenPattern();

}  // namespace korvel::rawstoreredact

#endif  // KORVEL_RAWSTOREREDACT_VENDOR_TOKENS_H_
