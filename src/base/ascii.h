// ASCII letter case for protocol tokens (header names, schemes, media types,
// URN prefixes): only A-Z and a-z are folded, whatever the locale.
//
//   if (base::EqualFoldASCII(name, "content-type")) ...
//   std::string key = base::LowerASCII(host);
#ifndef KORVEL_BASE_ASCII_H_
#define KORVEL_BASE_ASCII_H_

#include <string>
#include <string_view>

namespace korvel::base {

constexpr char LowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

inline bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  return true;
}

}  // namespace korvel::base

#endif  // KORVEL_BASE_ASCII_H_
