// Tells whether a URL carries a credential.
//
//   URLHasCredential("https://user@host/")              == true   // user-info
//   URLHasCredential("https://host/?Access_Token=x")    == true   // query
//   URLHasCredential("https://host/#token=x")           == true   // fragment
//   URLHasCredential("https://host/?page=2")            == false
//   URLHasCredential("http://host/%zz")                 == false  // does not parse
//
// A query or fragment holds a credential when one of its parameters is named
// (after percent-decoding, in any letter case) token, access_token, api_key,
// password, signature, x-amz-signature and the like. Pure; safe for
// concurrent use; the name pattern compiles on first use.
#ifndef KORVEL_RAWSTOREREDACT_URL_CREDENTIALS_H_
#define KORVEL_RAWSTOREREDACT_URL_CREDENTIALS_H_

#include <string_view>

namespace korvel::rawstoreredact {

bool URLHasCredential(std::string_view raw_url);

// `params` read as a query string ("a=1&b=2", "+" a blank). Pairs that are
// empty, hold a ";" or do not percent-decode are skipped; the others are
// still examined.
bool urlParamsContainCredential(std::string_view params);

}  // namespace korvel::rawstoreredact

#endif  // KORVEL_RAWSTOREREDACT_URL_CREDENTIALS_H_
