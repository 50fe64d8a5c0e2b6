// Which HTTP proxy a call to the platform goes through, read from the
// environment the way other command-line tools read it.
//
//   proxyConfig cfg = proxyConfigFromEnvironment();   // read once per client
//   base::url::URL via;
//   bool use = false;
//   if (Error err = cfg.proxyFor(target, &via, &use); !err.ok()) ...  // a bad proxy URL
//
// HTTPS_PROXY (or https_proxy) serves https targets and HTTP_PROXY (or
// http_proxy) http ones; the upper-case name wins when both are set. A
// value without a scheme is read as "http://value". NO_PROXY (or no_proxy)
// is a comma-separated list of "*" (never a proxy), IP addresses, CIDR
// ranges and host names, each with an optional ":port"; "example.com"
// matches that host and its subdomains, ".example.com" only the
// subdomains. Loopback targets (localhost, 127.0.0.0/8, ::1) never go
// through a proxy.
#ifndef KORVEL_APPRUND_PROXY_ENV_H_
#define KORVEL_APPRUND_PROXY_ENV_H_

#include <string>

#include "base/error.h"
#include "base/url.h"

namespace korvel::apprund {

struct proxyConfig {
  std::string httpProxy;   // as given; "" for none
  std::string httpsProxy;  // as given; "" for none
  std::string noProxy;     // as given

  // Sets *use and, when true, *via for a request to `target` (scheme http
  // or https, host with optional port). A proxy value that does not parse
  // as a URL, with or without "http://" in front, is an error: "invalid
  // proxy address %q: <cause>" (the value as "<redacted-url>" when it may
  // hold a password).
  base::Error proxyFor(const base::url::URL& target, base::url::URL* via, bool* use) const;
};

proxyConfig proxyConfigFromEnvironment();

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_PROXY_ENV_H_
