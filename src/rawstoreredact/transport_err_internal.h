// The first step of SanitizeTransportErr (transport_err.h), for
// transport_err.cc and its test.
#ifndef KORVEL_RAWSTOREREDACT_TRANSPORT_ERR_INTERNAL_H_
#define KORVEL_RAWSTOREREDACT_TRANSPORT_ERR_INTERNAL_H_

#include <string>
#include <string_view>

namespace korvel::rawstoreredact {

// Replaces every URL - a scheme of word characters, "://", and everything up
// to the next white space (closing quotes and punctuation included) - by
// "<redacted-url>".
std::string RedactURLs(std::string_view text);

}  // namespace korvel::rawstoreredact

#endif  // KORVEL_RAWSTOREREDACT_TRANSPORT_ERR_INTERNAL_H_
