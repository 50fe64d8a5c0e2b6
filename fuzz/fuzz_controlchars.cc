// The terminal neutralizer (neutralizeControlChars) on arbitrary bytes,
// compared with a reference written here from its rules: escape sequences
// first (CSI; OSC, DCS, SOS, PM and APC up to BEL or the next ESC; other
// escapes with their intermediates and final byte; an ESC is never kept),
// then control characters (C0 but the newline, DEL, C1), with bytes that are
// not valid UTF-8 written as U+FFFD only when something was removed.
// What must also hold: the result is terminal-safe, neutralizing it again
// changes nothing, a text with nothing to remove comes back as the very same
// bytes without a copy, and both overloads agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/controlchars.h"
#include "cli/controlchars_internal.h"
#include "invariant.h"
#include "terminal_text.h"

using korvel::fuzz::decodeUTF8;
using korvel::fuzz::isControlRune;

namespace {

bool between(char c, unsigned lo, unsigned hi) {
  const auto u = static_cast<unsigned char>(c);
  return u >= lo && u <= hi;
}

std::string referenceEscapes(std::string_view t) {
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '\x1b') {
      out += t[i++];
      continue;
    }
    const size_t q = i + 1;
    if (q == t.size()) break;
    const char kind = t[q];
    size_t j;
    if (kind == '[') {
      for (j = q + 1; j < t.size() && between(t[j], 0x20, 0x3F);) ++j;
      if (j < t.size() && between(t[j], 0x40, 0x7E)) ++j;
    } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
      for (j = q + 1; j < t.size() && t[j] != '\x07' && t[j] != '\x1b';) ++j;
    } else {
      for (j = q; j < t.size() && between(t[j], 0x20, 0x2F);) ++j;
      if (j < t.size() && between(t[j], 0x30, 0x7E)) ++j;
    }
    i = j;
  }
  return out;
}

std::string referenceControls(const std::string& t) {
  bool any = false;
  for (size_t i = 0, w = 0; i < t.size() && !any; i += w) any = isControlRune(decodeUTF8(t.substr(i), &w));
  if (!any) return t;
  std::string out;
  for (size_t i = 0, w = 0; i < t.size(); i += w) {
    const int32_t r = decodeUTF8(std::string_view(t).substr(i), &w);
    if (isControlRune(r)) continue;
    out += r < 0 ? std::string("\xEF\xBF\xBD") : t.substr(i, w);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::cli;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string buf;
  const std::string_view got = neutralizeControlChars(text, &buf);
  const std::string want = referenceControls(referenceEscapes(text));
  FUZZ_CHECK(got == want);
  FUZZ_CHECK(neutralizeControlChars(text) == want);
  FUZZ_CHECK(korvel::fuzz::terminalSafe(got));
  std::string buf2;
  const std::string copy(got);
  const std::string_view twice = neutralizeControlChars(copy, &buf2);
  FUZZ_CHECK(twice == copy && twice.data() == copy.data());
  if (want == text) FUZZ_CHECK(got.data() == text.data());

  std::string ebuf;
  const std::string_view escapes_gone = stripTerminalEscapes(text, &ebuf);
  FUZZ_CHECK(escapes_gone.find('\x1b') == std::string_view::npos);
  for (size_t at = text.find('\x1b'); at != std::string_view::npos; at = text.find('\x1b', at + 1)) {
    const size_t next = skipEscapeSequence(text, at);
    FUZZ_CHECK(next > at && next <= text.size());
  }
  std::string cbuf;
  const std::string_view controls_gone = stripControlRunes(text, &cbuf);
  for (size_t i = 0, w = 0; i < controls_gone.size(); i += w)
    FUZZ_CHECK(!isControlRune(decodeUTF8(controls_gone.substr(i), &w)));
  return 0;
}
