/*
 * Checks a media type string and reduces it to a lower-case type/subtype. The text is split at the
 * first ';': the head is trimmed, lowered and checked by itself, then the tail is eaten one
 * parameter at a time. The consume helpers pass views along, each handing back the unread
 * remainder through *rest, which becomes the next call's input. Parameter values are kept just
 * long enough to compare repeated names, and *type is assigned after the last check, which is why
 * a failure leaves it untouched.
 */
#include "apprund/media_type.h"

#include <map>

#include "base/ascii.h"

namespace korvel::apprund {
namespace {

bool isTSpecial(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
      return true;
    default:
      return false;
  }
}

// Holds for signed and unsigned char alike: a byte of 0x80 or more is either negative or above
// 0x7f, so it fails one of the two bounds.
bool isTokenChar(char c) { return c > 0x20 && c < 0x7f && !isTSpecial(c); }

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits the leading token off `s`; *rest gets what follows it.
std::string_view consumeToken(std::string_view s, std::string_view* rest) {
  size_t i = 0;
  while (i < s.size() && isTokenChar(s[i])) ++i;
  *rest = s.substr(i);
  return s.substr(0, i);
}

// A token or a quoted-string. Returns false (and leaves *rest = s) when
// neither stands at the start of `s`.
bool consumeValue(std::string_view s, std::string* value, std::string_view* rest) {
  if (s.empty() || s[0] != '"') {
    std::string_view tok = consumeToken(s, rest);
    *value = std::string(tok);
    return !tok.empty();
  }
  // Collected aside so that *value changes when the closing quote is found and not before.
  std::string buf;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      *value = std::move(buf);
      *rest = s.substr(i + 1);
      return true;
    }
    // A backslash escapes a tspecial and is otherwise kept as text: \" gives a bare quote, while
    // C:\dev keeps its backslash.
    if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) {
      buf.push_back(s[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') break;
    buf.push_back(c);
  }
  *rest = s;
  return false;
}

// One "; name=value" parameter at the start of `s`.
bool consumeParam(std::string_view s, std::string* name, std::string* value,
                  std::string_view* rest) {
  std::string_view r = trimLeft(s);
  if (r.empty() || r[0] != ';') return false;
  r = trimLeft(r.substr(1));
  std::string_view after;
  std::string_view tok = consumeToken(r, &after);
  if (tok.empty()) return false;
  r = trimLeft(after);
  if (r.empty() || r[0] != '=') return false;
  r = trimLeft(r.substr(1));
  if (!consumeValue(r, value, &after)) return false;
  *name = base::LowerASCII(tok);
  *rest = after;
  return true;
}

base::Error checkMediaType(std::string_view t) {
  std::string_view rest;
  if (consumeToken(t, &rest).empty()) return base::NewError("mime: no media type");
  if (rest.empty() || rest[0] != '/')
    return base::NewError("mime: expected slash after first token");
  std::string_view after;
  if (consumeToken(rest.substr(1), &after).empty())
    return base::NewError("mime: expected token after slash");
  if (!after.empty()) return base::NewError("mime: unexpected content after media subtype");
  return base::Error();
}

}  // namespace

base::Error ParseMediaType(std::string_view text, std::string* type) {
  size_t semi = text.find(';');
  // Without a ';' find gives npos, so the head is the whole text and the parameter loop below sees
  // an empty view.
  std::string_view head = text.substr(0, semi);
  std::string mediatype = base::LowerASCII(trim(head));
  if (base::Error err = checkMediaType(mediatype); !err.ok()) return err;

  std::map<std::string, std::string> params;
  std::string_view v = text.substr(head.size());
  while (!v.empty()) {
    v = trimLeft(v);
    if (v.empty()) break;
    std::string name, value;
    std::string_view rest;
    if (!consumeParam(v, &name, &value, &rest)) {
      if (trim(v) == ";") break;  // a trailing semicolon is fine
      return base::NewError("mime: invalid media parameter");
    }
    auto [it, fresh] = params.emplace(name, value);
    // Names arrive lowered but values compare exactly, so a=1; A=1 passes and a=X; a=x is refused.
    if (!fresh && it->second != value) return base::NewError("mime: duplicate parameter name");
    v = rest;
  }
  *type = std::move(mediatype);
  return base::Error();
}

}  // namespace korvel::apprund
