/*
 * Decides whether a platform base URL may be used, and gives the text under which it may be shown.
 * validatePlatformURL works out the redacted form before its first check, so each refusal quotes
 * that form and not the raw argument.
 */
#include "cli/platform_url.h"

#include "base/quote.h"
#include "base/url.h"
#include "rawstoreredact/transport_err.h"
#include "rawstoreredact/url_credentials.h"

namespace korvel::cli {
namespace url = base::url;

base::Error validatePlatformURL(std::string_view raw) {
  const std::string redacted = redactPlatformURL(raw);
  const base::Quoted shown(redacted);
  url::URL u;
  if (!url::Parse(raw, &u).ok() || u.host.empty())
    return base::Errorf("--platform {} is not a valid base URL and is refused", shown);
  if (u.has_userinfo)
    return base::Errorf("--platform {} refused \u2014 a base URL must not carry userinfo", shown);
  if (rawstoreredact::URLHasCredential(raw))
    return base::Errorf(
        "--platform {} refused \u2014 a base URL must not carry a credential-bearing query or "
        "fragment",
        shown);
  if (u.scheme == "https") return {};
  if (u.scheme == "http") {
    std::string host = u.Hostname();
    if (host == "127.0.0.1" || host == "::1" || host == "localhost") return {};
  }
  return base::Errorf("--platform {} refused \u2014 only https or a loopback origin is allowed",
                      shown);
}

std::string redactPlatformURL(std::string_view raw) {
  url::URL u;
  if (url::Parse(raw, &u).ok() && (u.has_userinfo || rawstoreredact::URLHasCredential(raw)))
    return rawstoreredact::SanitizeTransportErr(raw);
  return std::string(raw);
}

}  // namespace korvel::cli
