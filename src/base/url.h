// URLs, parsed the way the rest of the tool (and the platform) read them.
//
//   url::URL u;
//   if (Error err = url::Parse("https://user@host:8443/p?q=1#f", &u); !err.ok()) ...
//   u.scheme == "https"; u.has_userinfo; u.username == "user";
//   u.host == "host:8443"; u.Hostname() == "host"; u.Port() == "8443";
//   u.raw_query == "q=1"; u.fragment == "f";
//
//   url::Values q;
//   Error first_bad = url::ParseQuery("a=%zz&token=x", &q);  // q still holds token=x
//   url::PathEscape("a/b c") == "a%2Fb%20c";                 // one path segment
//
// Parse follows the usual generic-URI reading (Go's net/url): the scheme is
// lower-cased; userinfo is everything before the last '@' of the authority
// (present even when empty); host keeps its port and IPv6 brackets; bad
// percent escapes, invalid ports and control characters (anywhere, fragment
// included) are errors worded like `parse "http://x:y/": invalid port ":y"
// after host`. Without a scheme the text is a relative reference:
// "example.com" is a path, "localhost:8080" has scheme "localhost" and
// opaque "8080", "127.0.0.1:8080" is an error. On error *out is untouched.
#ifndef KORVEL_BASE_URL_H_
#define KORVEL_BASE_URL_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace korvel::base::url {

struct URL {
  std::string scheme;  // lower case; empty for a relative reference
  std::string opaque;  // "mailto:x" style: everything after "scheme:"
  bool has_userinfo = false;
  std::string username;                 // decoded
  std::optional<std::string> password;  // decoded; absent when no ':'
  std::string host;                     // "host", "host:port", "[::1]:8080"
  std::string path;                     // decoded
  std::string raw_path;                 // the path as written (always set)
  std::string raw_query;                // without '?'
  bool force_query = false;             // a '?' with nothing after it
  std::string fragment;                 // decoded, without '#'
  std::string raw_fragment;             // as written (always set)

  std::string Hostname() const;  // host without port and brackets
  std::string Port() const;      // "" when none
};

Error Parse(std::string_view raw, URL* out);

// Query parameters in order of appearance; a key may repeat.
using Values = std::vector<std::pair<std::string, std::string>>;

// Splits on '&', unescapes keys and values ('+' is a blank). Pairs that fail
// to unescape (or hold a ';') are skipped; the first such error is returned
// while the good pairs are still collected.
Error ParseQuery(std::string_view query, Values* out);

// Escapes `s` as one path segment: everything but unreserved characters and
// "$&+:=@" is percent-encoded, '/' included.
std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);
// Percent-decoding of a path ('+' stays) or a query component ('+' -> ' ').
Error PathUnescape(std::string_view s, std::string* out);
Error QueryUnescape(std::string_view s, std::string* out);

}  // namespace korvel::base::url

#endif  // KORVEL_BASE_URL_H_
