// Generic-URI parsing in the manner of Go's net/url, which is how the platform
// and the rest of this tool read URLs: lenient about paths, strict about
// percent-escapes, ports and control characters.
#include "base/url.h"

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/quote.h"

namespace korvel::base::url {
namespace {

// Which part of a URL a text is escaped or unescaped for.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Returns -1 for a non-digit, which Unescape uses as its validity test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when byte `c` must be percent-encoded in the given part.
bool ShouldEscape(char c, Mode mode) {
  if (IsAlnum(c)) return false;
  // These may stand bare in a host; brackets and ':' are needed for IPv6 literals and ports. Other
  // punctuation falls through to the switch below, where '/', '?' and '@' end up escaped for a
  // host.
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      // The same byte can be data in one part and a delimiter in another: '/' stays bare in kPath
      // but is escaped in kPathSegment, where it would split the segment.
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

Error EscapeError(std::string_view s) { return Errorf("invalid URL escape {}", Quoted(s)); }

// Percent-decodes `s` for `mode`. In a host only non-ASCII bytes (and %25)
// may be escaped and only host characters may stand bare.
Error Unescape(std::string_view s, Mode mode, std::string* out) {
  // Without escapes (the usual case) only a host's characters need a look:
  // anything else reads as it stands.
  if (mode != Mode::kHost && mode != Mode::kZone &&
      (s.empty() || (!std::memchr(s.data(), '%', s.size()) &&
                     (mode != Mode::kQueryComponent || !std::memchr(s.data(), '+', s.size()))))) {
    out->assign(s);
    return Error();
  }
  // The first pass only validates. An error therefore leaves *out untouched, and the second pass
  // can read two digits after each '%' without checking bounds again.
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // A cut-off escape such as "%4" at the end fails here; substr clamps, so the message quotes
      // just what is there.
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0)
        return EscapeError(s.substr(i, 3));
      std::string_view esc = s.substr(i, 3);
      // A first digit below 8 means an ASCII byte: "%41" is refused in a host, while "%C3" passes.
      if (mode == Mode::kHost && HexValue(s[i + 1]) < 8 && esc != "%25") return EscapeError(esc);
      if (mode == Mode::kZone) {
        char v = static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
        // A zone may also escape a space and whatever could stand bare in a host: "%20" and "%41"
        // pass, "%2F" does not.
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) return EscapeError(esc);
      }
      i += 3;
    } else {
      if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
          ShouldEscape(c, mode))
        return Errorf("invalid character {} in host name", Quoted(s.substr(i, 1)));
      ++i;
    }
  }
  // The bytes between escapes are copied a run at a time.
  std::string r;
  // Decoding never lengthens the text, so this one reservation is enough.
  r.reserve(s.size());
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '%' && !(c == '+' && mode == Mode::kQueryComponent)) continue;
    // For "a%20b" this appends "a" at i = 1, then a space is pushed and run becomes 4; the append
    // after the loop adds "b".
    r.append(s.substr(run, i - run));
    if (c == '%') {
      r.push_back(static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2])));
      i += 2;
    } else {
      r.push_back(' ');
    }
    run = i + 1;
  }
  r.append(s.substr(run));
  *out = std::move(r);
  return Error();
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. "a b/c" gives
// "a%20b%2Fc" for a path segment and "a+b%2Fc" for a query component. A literal '+' becomes "%2B"
// in a query, which keeps it distinct from a space when decoded.
std::string Escape(std::string_view s, Mode mode) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    if (!ShouldEscape(c, mode)) {
      r.push_back(c);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      r.push_back('+');
    } else {
      auto b = static_cast<unsigned char>(c);
      r.push_back('%');
      r.push_back(kUpperHex[b >> 4]);
      r.push_back(kUpperHex[b & 0xF]);
    }
  }
  return r;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  // A missing port is fine, and so is a lone ":", whose digit loop has nothing to reject.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Runs on the text before decoding, so '%' must be allowed. '@' is allowed because ParseAuthority
// splits at the last one and earlier ones stay in the userinfo.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Checks the port, then decodes the host; *out keeps both the brackets and the port, which
// SplitHostPort takes apart later.
Error ParseHost(std::string_view host, std::string* out) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return NewError("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port))
      return Errorf("invalid port {} after host", Quoted(colon_port));
    // "%25" starts an IPv6 zone, which may escape more than a host may.
    size_t zone = host.substr(0, close).find("%25");
    // Each piece is decoded under its own rules and then joined: "[fe80::1%25en0]:80" splits into
    // "[fe80::1", "%25en0" and "]:80", giving "[fe80::1%en0]:80".
    if (zone != std::string_view::npos) {
      std::string a, b, c;
      if (Error err = Unescape(host.substr(0, zone), Mode::kHost, &a); !err.ok()) return err;
      if (Error err = Unescape(host.substr(zone, close - zone), Mode::kZone, &b); !err.ok()) return err;
      if (Error err = Unescape(host.substr(close), Mode::kHost, &c); !err.ok()) return err;
      *out = a + b + c;
      return Error();
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets the last colon must start a port, so "host:abc" is an error.
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port))
      return Errorf("invalid port {} after host", Quoted(colon_port));
  }
  return Unescape(host, Mode::kHost, out);
}

Error ParseAuthority(std::string_view authority, URL* u) {
  // The last '@' ends the userinfo: "a@b@host" has userinfo "a@b" and host "host".
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (Error err = ParseHost(host, &u->host); !err.ok()) return err;
  if (at == std::string_view::npos) return Error();
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return NewError("net/url: invalid userinfo");
  u->has_userinfo = true;
  // The first colon separates the name, so a password may contain further colons. Splitting before
  // decoding lets "%3A" put a colon into the username.
  size_t colon = userinfo.find(':');
  if (Error err = Unescape(userinfo.substr(0, colon), Mode::kUserPassword, &u->username); !err.ok())
    return err;
  // "user:" assigns an empty password, while "user" assigns none.
  if (colon != std::string_view::npos) {
    std::string password;
    if (Error err = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword, &password); !err.ok())
      return err;
    u->password = std::move(password);
  }
  return Error();
}

// Splits a leading "scheme:" off `raw`. A text whose first character cannot
// start a scheme, or that has no ':' before a non-scheme byte, has none.
Error SplitScheme(std::string_view raw, std::string* scheme, std::string_view* rest) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return NewError("missing protocol scheme");
      scheme->assign(raw.substr(0, i));
      for (char& s : *scheme)
        if (s >= 'A' && s <= 'Z') s = static_cast<char>(s - 'A' + 'a');
      *rest = raw.substr(i + 1);
      return Error();
    }
    break;
  }
  *rest = raw;
  return Error();
}

// Everything before the fragment.
Error ParseReference(std::string_view raw, URL* u) {
  if (raw == "*") {
    u->path.assign(1, '*');
    u->raw_path.assign(1, '*');
    return Error();
  }
  std::string_view rest;
  if (Error err = SplitScheme(raw, &u->scheme, &rest); !err.ok()) return err;

  // The first '?' starts the query; later ones belong to it. A '?' at the very end sets
  // force_query instead, which keeps "/a?" distinct from "/a". The query is stored undecoded, the
  // form ParseQuery expects.
  size_t q = rest.find('?');
  if (q != std::string_view::npos && q + 1 == rest.size()) {
    u->force_query = true;
    rest = rest.substr(0, q);
  } else if (q != std::string_view::npos) {
    u->raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u->scheme.empty()) {
      u->opaque.assign(rest);  // rootless: "mailto:x", "localhost:8080"
      return Error();
    }
    // A relative path whose first segment holds ':' would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return NewError("first path segment in URL cannot contain colon");
  }

  bool authority = rest.starts_with("//") && (!u->scheme.empty() || !rest.starts_with("///"));
  if (authority) {
    std::string_view auth = rest.substr(2);
    size_t slash = auth.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : auth.substr(slash);
    if (Error err = ParseAuthority(auth.substr(0, slash), u); !err.ok()) return err;
  }
  // The undecoded path is kept too, since decoding makes "%2F" and "/" look alike.
  if (Error err = Unescape(rest, Mode::kPath, &u->path); !err.ok()) return err;
  u->raw_path.assign(rest);
  return Error();
}

// "[::1]:80" gives "::1" and "80". For "[::1]" the text after the last colon is "1]", not a port,
// so only the brackets are removed. Both views point into the argument and must not outlive it.
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view host_port) {
  std::string_view host = host_port, port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

std::string URL::Hostname() const { return std::string(SplitHostPort(host).first); }
std::string URL::Port() const { return std::string(SplitHostPort(host).second); }

Error Parse(std::string_view raw, URL* out) {
  // The fragment is cut off first, so a '?' behind '#' is not taken for a query.
  size_t hash = raw.find('#');
  std::string_view ref = raw.substr(0, hash);
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return Errorf("parse {}: net/url: invalid control character in URL", Quoted(ref));
  }
  // Filled locally and moved out at the end, so a failed parse leaves *out as it was.
  URL u;
  if (Error err = ParseReference(ref, &u); !err.ok())
    return Wrapf(err, "parse {}: {}", Quoted(ref), err.message());
  if (hash != std::string_view::npos) {
    std::string_view frag = raw.substr(hash + 1);
    // Errors in the fragment quote the whole input; earlier ones quote only the part before '#'.
    if (Error err = Unescape(frag, Mode::kFragment, &u.fragment); !err.ok())
      return Wrapf(err, "parse {}: {}", Quoted(raw), err.message());
    u.raw_fragment.assign(frag);
  }
  *out = std::move(u);
  return Error();
}

// A bad pair is skipped and parsing goes on, so *out may gain entries even when an error is
// returned; only the first error is kept. Pairs are appended in order, duplicates included, after
// whatever *out already holds. "a=1&b;c&d" adds ("a", "1") and ("d", "") and reports the
// semicolon.
Error ParseQuery(std::string_view query, Values* out) {
  Error first;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      if (first.ok()) first = NewError("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    // Splits before decoding, at the first '=': "a=b=c" has the value "b=c", and "%3D" can put '='
    // into a key.
    size_t eq = pair.find('=');
    std::string key, value;
    Error err = QueryUnescape(pair.substr(0, eq), &key);
    if (err.ok() && eq != std::string_view::npos) err = QueryUnescape(pair.substr(eq + 1), &value);
    if (!err.ok()) {
      if (first.ok()) first = err;
      continue;
    }
    out->emplace_back(std::move(key), std::move(value));
  }
  return first;
}

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

// Leaves '+' as it is; only QueryUnescape reads it as a space.
Error PathUnescape(std::string_view s, std::string* out) { return Unescape(s, Mode::kPathSegment, out); }
Error QueryUnescape(std::string_view s, std::string* out) {
  return Unescape(s, Mode::kQueryComponent, out);
}

}  // namespace korvel::base::url
