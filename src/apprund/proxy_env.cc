/*
 * Decides whether a request goes through an HTTP proxy, and through which one.
 * proxyConfigFromEnvironment copies the variables unparsed; proxyFor then tests a target against
 * them and answers "no proxy" for a loopback host, an unset value or a NO_PROXY match. Addresses
 * are compared as 16 bytes, with IPv4 in mapped form, so that one comparison serves both families;
 * names are compared in lower case.
 */
#include "apprund/proxy_env.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "base/quote.h"
#include "rawstoreredact/transport_err.h"

namespace korvel::apprund {
namespace {

// A variable set to the empty string counts as unset: an empty HTTPS_PROXY still lets https_proxy
// be read.
std::string envAny(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return "";
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped), or false.
bool parseIP(std::string_view text, unsigned char out[16], bool* v4) {
  // inet_pton needs a terminating NUL, which a view into a longer list does not have.
  std::string s(text);
  in_addr a4;
  if (::inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, &a4, 4);
    *v4 = true;
    return true;
  }
  in6_addr a6;
  if (::inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::memcpy(out, &a6, 16);
    *v4 = false;
    return true;
  }
  return false;
}

// Goes by the text alone, with no name lookup: localhost in any letter case, an IPv4 address whose
// first octet is 127, or ::1.
bool isLoopback(const std::string& host) {
  if (base::LowerASCII(host) == "localhost") return true;
  unsigned char ip[16];
  bool v4 = false;
  if (!parseIP(host, ip, &v4)) return false;
  if (v4) return ip[12] == 127;
  static const unsigned char kV6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip, kV6Loopback, 16) == 0;
}

// The leading `bits` bits of a and b are equal.
bool samePrefix(const unsigned char a[16], const unsigned char b[16], int bits) {
  // Whole bytes are compared under mask 0xff and a last partial one by its high bits: 108 bits are
  // thirteen whole bytes, then one under mask 0xf0.
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// Splits "host:port", "[v6]:port", "host" and "v6"; the port may be empty.
void splitHostPort(std::string_view entry, std::string* host, std::string* port) {
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close != std::string_view::npos) {
      *host = std::string(entry.substr(1, close - 1));
      std::string_view rest = entry.substr(close + 1);
      *port = rest.starts_with(":") ? std::string(rest.substr(1)) : "";
      return;
    }
  }
  size_t colon = entry.rfind(':');
  // Only a lone colon separates a port. An IPv6 address without brackets, such as fd00::1, has
  // several and is kept whole as the host.
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    *host = std::string(entry.substr(0, colon));
    *port = std::string(entry.substr(colon + 1));
    return;
  }
  *host = std::string(entry);
  port->clear();
}

// Whether NO_PROXY's entries exempt `host` (lower case, no brackets) on `port`.
bool exempted(std::string_view noProxy, const std::string& host, const std::string& port) {
  unsigned char hostIP[16];
  bool hostV4 = false;
  const bool hostIsIP = parseIP(host, hostIP, &hostV4);
  while (!noProxy.empty()) {
    size_t comma = noProxy.find(',');
    std::string_view raw = trimSpace(noProxy.substr(0, comma));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (raw.empty()) continue;
    if (raw == "*") return true;
    std::string entry = base::LowerASCII(raw);
    if (size_t slash = entry.find('/'); slash != std::string::npos) {  // CIDR
      unsigned char net[16];
      bool netV4 = false;
      int bits = std::atoi(entry.c_str() + slash + 1);
      if (hostIsIP && parseIP(std::string_view(entry).substr(0, slash), net, &netV4) &&
          netV4 == hostV4 && bits >= 0 && bits <= (netV4 ? 32 : 128) &&
          samePrefix(hostIP, net, netV4 ? bits + 96 : bits))
        return true;
      continue;
    }
    std::string eh, ep;
    splitHostPort(entry, &eh, &ep);
    // proxyFor fills in the scheme's default port beforehand, so example.com:443 also exempts an
    // https URL that names no port.
    if (!ep.empty() && ep != port) continue;
    unsigned char ip[16];
    bool v4 = false;
    if (parseIP(eh, ip, &v4)) {
      if (hostIsIP && std::memcmp(ip, hostIP, 16) == 0) return true;
      continue;
    }
    // "*.example.com" becomes ".example.com", which matches subdomains but not example.com itself.
    if (eh.starts_with("*.")) eh.erase(0, 1);
    if (eh.empty()) continue;
    // For a plain name, the dot put in front keeps the match on a label boundary: example.com
    // covers api.example.com but not myexample.com.
    if (eh.front() == '.') {
      if (host.ends_with(eh)) return true;  // subdomains only
    } else if (host == eh || host.ends_with("." + eh)) {
      return true;
    }
  }
  return false;
}

}  // namespace

base::Error proxyConfig::proxyFor(const base::url::URL& target, base::url::URL* via,
                                  bool* use) const {
  *use = false;
  const std::string host = base::LowerASCII(target.Hostname());
  if (host.empty() || isLoopback(host)) return base::Error();
  const std::string& raw = target.scheme == "https" ? httpsProxy : httpProxy;
  if (raw.empty()) return base::Error();
  std::string port = target.Port();
  if (port.empty()) port = target.scheme == "https" ? "443" : "80";
  if (exempted(noProxy, host, port)) return base::Error();

  // The proxy value is parsed only from here on, so a malformed one causes no error for a target
  // that would not use it.
  base::url::URL u;
  base::Error err = base::url::Parse(raw, &u);
  if (!err.ok() || u.scheme.empty() || u.host.empty()) {
    // "proxy.example:3128", "10.0.0.1:3128" and bare host names: http:// is
    // implied. When that does not parse either, the error is the value's.
    base::url::URL implied;
    if (base::url::Parse("http://" + raw, &implied).ok() && !implied.host.empty()) {
      u = std::move(implied);
      err = base::Error();
    }
  }
  // (A value with a password is not shown: the error reaches the app.)
  const std::string shown = raw.find('@') == std::string::npos
                                ? base::Quote(raw)
                                : std::string(rawstoreredact::kRedactedURL);
  if (!err.ok()) return base::Wrapf(err, "invalid proxy address {}: {}", shown, err.message());
  // A proxy value with another scheme, https included, is an error and does not fall back to a
  // direct connection.
  if (u.scheme != "http")
    return base::Errorf("invalid proxy address {}: unsupported scheme {}", shown,
                        base::Quoted(u.scheme));
  *via = std::move(u);
  *use = true;
  return base::Error();
}

proxyConfig proxyConfigFromEnvironment() {
  proxyConfig c;
  c.httpProxy = envAny("HTTP_PROXY", "http_proxy");
  c.httpsProxy = envAny("HTTPS_PROXY", "https_proxy");
  c.noProxy = envAny("NO_PROXY", "no_proxy");
  return c;
}

}  // namespace korvel::apprund
