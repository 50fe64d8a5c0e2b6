#include "cli/controlchars.h"
#include "cli/controlchars_internal.h"

#include <cstdint>

#include "base/quote.h"

namespace korvel::cli {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kBel = 0x07;

bool inRange(char c, unsigned lo, unsigned hi) {
  auto u = static_cast<unsigned char>(c);
  return u >= lo && u <= hi;
}

bool isControl(int32_t r) {
  return (r >= 0 && r < 0x20 && r != '\n') || (r >= 0x7F && r <= 0x9F);
}

}  // namespace

size_t skipEscapeSequence(std::string_view text, size_t esc) {
  size_t q = esc + 1;
  if (q >= text.size()) return q;  // lone ESC at the end
  char kind = text[q];
  if (kind == '[') {  // CSI: parameters and intermediates, then one final byte
    size_t i = q + 1;
    while (i < text.size() && inRange(text[i], 0x20, 0x3F)) ++i;
    if (i < text.size() && inRange(text[i], 0x40, 0x7E)) ++i;
    return i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // A string sequence runs up to, not including, BEL or the next ESC.
    size_t i = q + 1;
    while (i < text.size() && text[i] != kBel && text[i] != kEsc) ++i;
    return i;
  }
  // Any other escape: intermediates from q on, then one final byte.
  size_t i = q;
  while (i < text.size() && inRange(text[i], 0x20, 0x2F)) ++i;
  if (i < text.size() && inRange(text[i], 0x30, 0x7E)) ++i;
  return i;
}

std::string_view stripTerminalEscapes(std::string_view text, std::string* buf) {
  if (text.find(kEsc) == std::string_view::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == kEsc) {
      i = skipEscapeSequence(text, i);
    } else {
      out += text[i++];
    }
  }
  *buf = std::move(out);
  return *buf;
}

std::string_view stripControlRunes(std::string_view text, std::string* buf) {
  bool found = false;
  for (size_t i = 0, width = 0; i < text.size() && !found; i += width)
    found = isControl(base::DecodeRune(text.substr(i), width));
  if (!found) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0, width = 0; i < text.size(); i += width) {
    int32_t r = base::DecodeRune(text.substr(i), width);
    if (isControl(r)) continue;
    if (r < 0)
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not valid UTF-8
    else
      out.append(text.substr(i, width));
  }
  *buf = std::move(out);
  return *buf;
}

std::string_view neutralizeControlChars(std::string_view text, std::string* buf) {
  std::string escapes_removed;
  std::string_view step = stripTerminalEscapes(text, &escapes_removed);
  std::string controls_removed;
  std::string_view result = stripControlRunes(step, &controls_removed);
  if (result.data() == text.data() && result.size() == text.size()) return text;
  // `result` points into one of the two locals; move that one into *buf.
  *buf = result.data() == controls_removed.data() ? std::move(controls_removed)
                                                  : std::move(escapes_removed);
  return *buf;
}

std::string neutralizeControlChars(std::string_view text) {
  std::string buf;
  return std::string(neutralizeControlChars(text, &buf));
}

}  // namespace korvel::cli
