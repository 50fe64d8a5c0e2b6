// The scrubber for every error text that leaves the proxy or the CLI.
//
//   std::string shown = SanitizeTransportErr(err.message());
//
// URLs go first (each becomes "<redacted-url>"), then credentials
// (RedactCredentialTokens); if what is left still betrays the data store or
// the connector runtime (ClassifyRawStoreLeak), the whole text is replaced by
// a neutral sentence. Applying it to its own output changes nothing.
// Pure, linear in the length of the text, safe for concurrent use.
#ifndef KORVEL_RAWSTOREREDACT_TRANSPORT_ERR_H_
#define KORVEL_RAWSTOREREDACT_TRANSPORT_ERR_H_

#include <string>
#include <string_view>

namespace korvel::rawstoreredact {

inline constexpr std::string_view kRedactedURL = "<redacted-url>";

std::string SanitizeTransportErr(std::string_view text);

}  // namespace korvel::rawstoreredact

#endif  // KORVEL_RAWSTOREREDACT_TRANSPORT_ERR_H_
