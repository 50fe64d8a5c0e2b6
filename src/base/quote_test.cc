#include "base/quote.h"

#include <gtest/gtest.h>

namespace korvel::base {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(QuoteTest, Table) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"version", R"("version")"},
      {"a b", R"("a b")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Printable non-ASCII is kept as is: em dash, middle dot, accents, CJK,
      // astral symbols, a validly encoded U+FFFD, a variation selector.
      {"korvel — app · dev", "\"korvel — app · dev\""},
      {"é日本😀\xEF\xBF\xBD", "\"é日本😀\xEF\xBF\xBD\""},
      {"x\xF3\xA0\x84\x80", "\"x\xF3\xA0\x84\x80\""},  // U+E0100
      // Bytes outside valid UTF-8, one \x each.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                   // truncated 2-byte
      {"\xe2\x80", R"("\xe2\x80")"},             // truncated 3-byte
      {"\xe2\x80z", R"("\xe2\x80z")"},           // bad continuation
      {"\x80\xbf", R"("\x80\xbf")"},             // lone continuations
      {"\xc0\x80", R"("\xc0\x80")"},             // overlong NUL
      {"\xc1\xbf", R"("\xc1\xbf")"},             // overlong DEL
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},     // overlong '/'
      {"\xf0\x82\x82\xac", R"("\xf0\x82\x82\xac")"},  // overlong euro
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},     // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
      // Valid but not printable: \u or \U with lower-case hex.
      {"\xc2\x85", R"("\u0085")"},          // NEL (C1)
      {"\xc2\x9f", R"("\u009f")"},
      {"\xc2\xa0", R"("\u00a0")"},          // no-break space
      {"\xc2\xad", R"("\u00ad")"},          // soft hyphen
      {"\xd8\x9c", R"("\u061c")"},
      {"\xe1\x9a\x80", R"("\u1680")"},
      {"\xe1\xa0\x8e", R"("\u180e")"},
      {"\xe2\x80\x80", R"("\u2000")"},
      {"\xe2\x80\x8b", R"("\u200b")"},      // zero width space
      {"\xe2\x80\x8f", R"("\u200f")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe2\x80\xae", R"("\u202e")"},      // right-to-left override
      {"\xe2\x80\xaf", R"("\u202f")"},
      {"\xe2\x81\x9f", R"("\u205f")"},
      {"\xe2\x81\xa6", R"("\u2066")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xee\x80\x80", R"("\ue000")"},      // private use
      {"\xef\xb7\x90", R"("\ufdd0")"},      // noncharacter
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xef\xbf\xb9", R"("\ufff9")"},
      {"\xef\xbf\xbe", R"("\ufffe")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf0\x9f\xbf\xbf", R"("\U0001ffff")"},  // plane-1 noncharacter
      {"\xf3\xa0\x81\x81", R"("\U000e0041")"},  // TAG LATIN CAPITAL A
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // plane-15 private use
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Mixed: each piece escaped on its own.
      {"a\tb\xff—\xe2\x80\x8b" "c", "\"a\\tb\\xff—\\u200bc\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << ::testing::PrintToString(c.in);
  }
}

TEST(QuoteTest, IsPrintEdges) {
  EXPECT_TRUE(IsPrint(U' '));
  EXPECT_TRUE(IsPrint(U'~'));
  EXPECT_FALSE(IsPrint(0x1F));
  EXPECT_FALSE(IsPrint(0x7F));
  EXPECT_TRUE(IsPrint(0xA1));    // just after NBSP
  EXPECT_TRUE(IsPrint(0x2010));  // hyphen, just after the format block
  EXPECT_TRUE(IsPrint(0x2014));  // em dash
  EXPECT_TRUE(IsPrint(0xFFFD));
  EXPECT_TRUE(IsPrint(0x1F600));
  EXPECT_TRUE(IsPrint(0x20000));  // CJK extension B
  EXPECT_FALSE(IsPrint(0x110000));
}

TEST(QuoteTest, FormatsThroughFmt) {
  EXPECT_EQ(fmt::format("korvel: unknown verb {}\n", Quoted("ve\"rb")),
            "korvel: unknown verb \"ve\\\"rb\"\n");
}

}  // namespace
}  // namespace korvel::base
