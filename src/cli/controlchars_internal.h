// The two passes of neutralizeControlChars (controlchars.h), for
// controlchars.cc and its test. Each returns `text` itself when there is
// nothing to remove, else a view of *buf.
#ifndef KORVEL_CLI_CONTROLCHARS_INTERNAL_H_
#define KORVEL_CLI_CONTROLCHARS_INTERNAL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::cli {

std::string_view stripTerminalEscapes(std::string_view text, std::string* buf);
std::string_view stripControlRunes(std::string_view text, std::string* buf);

// Precondition: text[esc] is ESC (0x1B). Returns the index at which copying
// goes on after the sequence that the ESC starts.
size_t skipEscapeSequence(std::string_view text, size_t esc);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_CONTROLCHARS_INTERNAL_H_
