// Double-quoted, backslash-escaped text: the "%q" of every message.
//
//   err << "korvel: unknown verb " << Quote(arg) << "\n";
//   fmt::format("invalid value {} for flag -{}", Quoted(value), name);
//
// Quote writes `"` and `\` as \" and \\; BEL BS FF LF CR TAB VT as \a \b \f
// \n \r \t \v; other C0 controls, DEL and every byte that is not part of a
// valid UTF-8 sequence as \xHH (lower-case hex); other non-printable code
// points as \uHHHH (\UHHHHHHHH above U+FFFF); printable code points, non-ASCII
// ones included, as themselves. The result is always valid UTF-8.
#ifndef KORVEL_BASE_QUOTE_H_
#define KORVEL_BASE_QUOTE_H_

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::base {

std::string Quote(std::string_view text);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space;
// false for controls, format characters, other spaces, line and paragraph
// separators, private use, surrogates, noncharacters, the large unassigned
// planes and anything above U+10FFFF. See quote.cc for the table's limits.
bool IsPrint(char32_t r);

// Decodes one UTF-8 sequence at the start of `s` (precondition: non-empty).
// Sets `width` to the bytes consumed. Returns the code point, or -1 with
// width 1 when the first byte does not start a valid, shortest-form,
// non-surrogate sequence.
int32_t DecodeRune(std::string_view s, size_t& width);

// Wraps a text so that fmt prints it as Quote(text).
struct Quoted {
  explicit Quoted(std::string_view t) : text(t) {}
  std::string_view text;
};

}  // namespace korvel::base

template <>
struct fmt::formatter<korvel::base::Quoted> : fmt::formatter<std::string_view> {
  auto format(const korvel::base::Quoted& q, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(korvel::base::Quote(q.text), ctx);
  }
};

#endif  // KORVEL_BASE_QUOTE_H_
