// Terminal-safe text: whatever the platform or an error says is printed only
// after escape sequences and control characters are taken out.
//
//   std::string buf;
//   out << neutralizeControlChars(platform_text, &buf) << "\n";
//
// Each function returns `text` itself (no copy) when there is nothing to
// remove; otherwise it builds the result once into *buf and returns a view
// of it. The view lives as long as `text` and *buf are left alone.
//
// Escape sequences (stripTerminalEscapes): CSI (ESC [ params final), string
// sequences OSC/DCS/SOS/PM/APC (ESC ] P X ^ _ up to, not including, BEL or the
// next ESC), and other escapes (ESC intermediates final). An ESC is never kept.
//
// Control characters (stripControlRunes): U+0000-U+001F except the newline,
// U+007F and U+0080-U+009F. When one is removed, each byte that is not valid
// UTF-8 becomes U+FFFD; when none is, the text is returned as it was.
#ifndef KORVEL_CLI_CONTROLCHARS_H_
#define KORVEL_CLI_CONTROLCHARS_H_

#include <string>
#include <string_view>

namespace korvel::cli {

// stripControlRunes(stripTerminalEscapes(text)).
std::string_view neutralizeControlChars(std::string_view text, std::string* buf);
// Convenience for callers that keep the result.
std::string neutralizeControlChars(std::string_view text);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_CONTROLCHARS_H_
