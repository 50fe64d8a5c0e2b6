// Terminal safety of text that the tool prints, checked independently of
// cli/controlchars: UTF-8 is decoded here from its definition.
//
//   FUZZ_CHECK(terminalSafe(out.str()));
#ifndef KORVEL_FUZZ_TERMINAL_TEXT_H_
#define KORVEL_FUZZ_TERMINAL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvel::fuzz {

// The code point that starts `s` (non-empty), or -1 for a byte that does not
// start a valid, shortest-form, non-surrogate sequence; *width gets the
// bytes it takes (1 for -1).
inline int32_t decodeUTF8(std::string_view s, size_t* width) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  *width = 1;
  const unsigned char c = b(0);
  if (c < 0x80) return c;
  int32_t r;
  size_t n;
  if (c >= 0xC2 && c <= 0xDF) {
    r = c & 0x1F;
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    r = c & 0x0F;
    n = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    r = c & 0x07;
    n = 4;
  } else {
    return -1;
  }
  for (size_t i = 1; i < n; ++i) {
    if (!cont(i)) return -1;
    r = r << 6 | (b(i) & 0x3F);
  }
  const int32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < least[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return -1;
  *width = n;
  return r;
}

// U+0000-U+001F but the newline, U+007F, U+0080-U+009F.
inline bool isControlRune(int32_t r) {
  return (r >= 0 && r < 0x20 && r != '\n') || (r >= 0x7F && r <= 0x9F);
}

// No ESC byte, and no control character among the text's valid UTF-8
// sequences (bytes that are not valid UTF-8 are no character at all).
inline bool terminalSafe(std::string_view s) {
  if (s.find('\x1b') != std::string_view::npos) return false;
  for (size_t i = 0, w = 0; i < s.size(); i += w)
    if (isControlRune(decodeUTF8(s.substr(i), &w))) return false;
  return true;
}

}  // namespace korvel::fuzz

#endif  // KORVEL_FUZZ_TERMINAL_TEXT_H_
