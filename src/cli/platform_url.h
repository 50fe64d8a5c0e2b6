// The platform base URL rule shared by the verbs that reach the platform.
//
//   if (Error err = validatePlatformURL(url); !err.ok())
//     err_stream << "korvel check: " << err.message() << "\n";
//   out << "  platform    " << redactPlatformURL(url) << "\n";
//
// Accepted: https to any host; http only to 127.0.0.1, ::1 or localhost (any
// port). Refused, in this order: not a URL or no host; userinfo (even a bare
// '@'); a credential-bearing query or fragment; any other scheme or host.
// Refusals name "--platform" and show the URL through redactPlatformURL. An
// accepted URL is used as written, not normalised.
#ifndef KORVEL_CLI_PLATFORM_URL_H_
#define KORVEL_CLI_PLATFORM_URL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::cli {

base::Error validatePlatformURL(std::string_view raw);

// "<redacted-url>" (through the transport-error scrubber) when `raw` parses
// and carries userinfo or a credential; otherwise `raw` unchanged.
std::string redactPlatformURL(std::string_view raw);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_PLATFORM_URL_H_
