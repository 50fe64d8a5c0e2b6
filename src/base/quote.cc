#include "base/quote.h"

#include <algorithm>
#include <array>

namespace korvel::base {

namespace {

struct Range {
  char32_t lo, hi;  // inclusive
};

// Non-printable code points above U+007F, sorted and disjoint. This is not a
// full Unicode database: it lists every control, format character, non-ASCII
// space, line/paragraph separator, surrogate and private-use range, and the
// unassigned planes, so that text which could hide or reorder what a reader
// sees is escaped. Scattered unassigned code points inside assigned blocks
// are treated as printable. Noncharacters U+xFFFE and U+xFFFF of every plane
// are handled by a rule in IsPrint, not listed here.
constexpr std::array<Range, 27> kNonPrint = {{
    {0x0080, 0x00A0},    // C1 controls, NO-BREAK SPACE
    {0x00AD, 0x00AD},    // SOFT HYPHEN
    {0x0600, 0x0605},    // Arabic number signs (format)
    {0x061C, 0x061C},    // ARABIC LETTER MARK
    {0x06DD, 0x06DD},    // ARABIC END OF AYAH (format)
    {0x070F, 0x070F},    // SYRIAC ABBREVIATION MARK (format)
    {0x0890, 0x0891},    // Arabic pound/piastre marks above (format)
    {0x08E2, 0x08E2},    // ARABIC DISPUTED END OF AYAH (format)
    {0x1680, 0x1680},    // OGHAM SPACE MARK
    {0x180E, 0x180E},    // MONGOLIAN VOWEL SEPARATOR
    {0x2000, 0x200F},    // spaces U+2000-U+200A, ZWSP, ZWNJ, ZWJ, LRM, RLM
    {0x2028, 0x202F},    // LINE/PARAGRAPH SEPARATOR, bidi embeddings, NNBSP
    {0x205F, 0x206F},    // MMSP, word joiner, invisible operators, bidi isolates
    {0x3000, 0x3000},    // IDEOGRAPHIC SPACE
    {0xD800, 0xDFFF},    // surrogates (never decoded from valid UTF-8)
    {0xE000, 0xF8FF},    // private use
    {0xFDD0, 0xFDEF},    // noncharacters
    {0xFEFF, 0xFEFF},    // ZERO WIDTH NO-BREAK SPACE (byte order mark)
    {0xFFF0, 0xFFFB},    // unassigned, interlinear annotation controls
    {0x110BD, 0x110BD},  // KAITHI NUMBER SIGN (format)
    {0x110CD, 0x110CD},  // KAITHI NUMBER SIGN ABOVE (format)
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0x323B0, 0xE00FF},  // unassigned end of plane 3, planes 4-13, tags
    {0xE01F0, 0xEFFFF},  // unassigned rest of plane 14
    {0xF0000, 0x10FFFF}, // planes 15-16: private use
}};

constexpr bool Sorted() {
  for (size_t i = 0; i < kNonPrint.size(); ++i) {
    if (kNonPrint[i].lo > kNonPrint[i].hi) return false;
    if (i > 0 && kNonPrint[i - 1].hi >= kNonPrint[i].lo) return false;
  }
  return true;
}
static_assert(Sorted(), "kNonPrint must be sorted and disjoint");

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE, U+xFFFF
  auto it = std::upper_bound(kNonPrint.begin(), kNonPrint.end(), r,
                             [](char32_t v, const Range& g) { return v < g.lo; });
  if (it == kNonPrint.begin()) return true;
  --it;
  return r > it->hi;
}

int32_t DecodeRune(std::string_view s, size_t& width) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  width = 1;
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return c0;
  // Allowed range of the second byte; the rest are always 0x80-0xBF. These
  // bounds exclude overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  size_t n;
  int32_t r;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  if (s.size() < n) return -1;
  for (size_t i = 1; i < n; ++i) {
    unsigned char c = b(i);
    if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return -1;
    r = (r << 6) | (c & 0x3F);
  }
  width = n;
  return r;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    size_t width;
    int32_t r = DecodeRune(text.substr(i), width);
    if (r < 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(static_cast<char32_t>(r))) {
      out.append(text.substr(i, width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            AppendHex(out, static_cast<uint32_t>(r), 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, static_cast<uint32_t>(r), 4);
          } else {
            out += "\\U";
            AppendHex(out, static_cast<uint32_t>(r), 8);
          }
      }
    }
    i += width;
  }
  out.push_back('"');
  return out;
}

}  // namespace korvel::base
