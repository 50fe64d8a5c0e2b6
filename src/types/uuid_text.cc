/*
 * Converts between UUID text and the 16 raw bytes. Parsing picks the form from the length alone,
 * strips braces or a URN prefix, and hands the remaining 36 or 32 characters to one hex decoder.
 * Printing walks the bytes in the same order, so parsing its output gives back an equal UUID.
 */
#include "types/uuid_text.h"

#include <cstddef>

#include "base/ascii.h"

namespace korvel::types {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits from `text`, skipping the hyphens at the canonical
// positions when `hyphenated` (then `text` is exactly 36 characters).
bool decodeHex(std::string_view text, bool hyphenated, UUID* out) {
  // Filled locally and copied out only after the last digit passes, so a failure midway leaves
  // *out as it was.
  UUID u;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    // i counts bytes, not characters: the hyphens stand before bytes 4, 6, 8 and 10, at text
    // offsets 8, 13, 18 and 23.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return false;
      ++pos;
    }
    // Reading pos + 1 stays in range because the caller passes exactly 36 characters with hyphens
    // or 32 without.
    int hi = hexValue(text[pos]), lo = hexValue(text[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  *out = u;
  return true;
}

}  // namespace

base::Error parseUUIDString(std::string_view text, UUID* out) {
  std::string_view body;
  bool hyphenated = true;
  switch (text.size()) {
    case 36:
      body = text;
      break;
    case 38:  // {xxxxxxxx-...}
      if (text.front() != '{' || text.back() != '}') return base::NewError("invalid UUID format");
      body = text.substr(1, 36);
      break;
    case 45:  // urn:uuid:xxxxxxxx-...
      if (!base::EqualFoldASCII(text.substr(0, 9), "urn:uuid:"))
        return base::Errorf("invalid urn prefix: \"{}\"", text.substr(0, 9));
      body = text.substr(9);
      break;
    case 32:
      body = text;
      hyphenated = false;
      break;
    default:
      return base::Errorf("invalid UUID length: {}", text.size());
  }
  if (!decodeHex(body, hyphenated, out)) return base::NewError("invalid UUID format");
  return {};
}

std::string UUIDString(const UUID& u) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[u.bytes[i] >> 4];
    s += kHex[u.bytes[i] & 0xF];
  }
  return s;
}

}  // namespace korvel::types
