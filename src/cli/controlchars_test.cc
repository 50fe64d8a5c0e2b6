#include "cli/controlchars.h"
#include "cli/controlchars_internal.h"

#include <gtest/gtest.h>

namespace korvel::cli {
namespace {

TEST(NeutralizeControlChars, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]8;;u\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"a\tb\r\nc", "ab\nc"},
      {"\x1b(Bx", "x"},
      {"end\x1b", "end"},
      {"\x1b[12", ""},
      {"keep\x1b]2;never ends\nstill title", "keep"},
      {"\x1bP1$r\x1b\\after", "after"},  // DCS, then ST
      {"\x1b_apc\x07z", "z"},
      {"\x1b[1;2\x01z", "z"},        // a control ends CSI; pass 2 removes it
      {"\x1b[\xc3\xa9", "\xc3\xa9"},  // a byte >= 0x7F ends CSI and stays
      {"a\x1b\x05" "b", "ab"},        // ESC before a control loses only the ESC
      {"\x1b#8x", "x"},               // other escape: intermediate '#' then final '8'
      {std::string("nul\x00" "del\x7f" "c1\xc2\x85" "z", 13), "nuldelc1z"},
      {"bad\xff\tbyte", "bad\xef\xbf\xbd" "byte"},  // rebuilt: invalid byte -> U+FFFD
      {"bad\xff byte", "bad\xff byte"},              // nothing to remove: bytes kept
      {"caf\xc3\xa9 \xe2\x80\x94 \xc2\xb7", "caf\xc3\xa9 \xe2\x80\x94 \xc2\xb7"},
      {"line1\nline2", "line1\nline2"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(neutralizeControlChars(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(NeutralizeControlChars, UnchangedTextIsNotCopied) {
  std::string text = "plain text, caf\xc3\xa9, and a bad \xff byte";
  std::string buf = "untouched";
  std::string_view got = neutralizeControlChars(text, &buf);
  EXPECT_EQ(got.data(), text.data());
  EXPECT_EQ(got.size(), text.size());
  EXPECT_EQ(buf, "untouched");
  EXPECT_EQ(stripTerminalEscapes(text, &buf).data(), text.data());
  EXPECT_EQ(stripControlRunes(text, &buf).data(), text.data());
}

TEST(NeutralizeControlChars, ChangedTextLivesInTheBuffer) {
  std::string text = "\x1b[1mbold\x1b[0m\tx";
  std::string buf;
  std::string_view got = neutralizeControlChars(text, &buf);
  EXPECT_EQ(got, "boldx");
  EXPECT_EQ(got.data(), buf.data());
}

TEST(SkipEscapeSequence, EndPositions) {
  struct Case {
    std::string text;
    size_t esc, want;
  };
  const Case cases[] = {
      {"\x1b", 0, 1},
      {"\x1b[0m!", 0, 4},
      {"\x1b[0", 0, 3},
      {"\x1b]t\x07!", 0, 3},    // stops at BEL, which stays
      {"\x1b]t\x1b\\", 0, 3},   // stops at the next ESC
      {"\x1b(B!", 0, 3},
      {"\x1b\x01", 0, 1},
      {"ab\x1b" "c", 2, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(skipEscapeSequence(c.text, c.esc), c.want) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace korvel::cli
