/*
 * Checks Encode against known texts, Decode as its inverse, and the exact offset in each decoding
 * error. Preset output strings show whether Decode replaced or kept what was there.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::base::base64 {
namespace {

TEST(Base64, EncodesAndDecodesWithPadding) {
  struct Case {
    std::string bytes, text;
  };
  // The last row needs the explicit length 5 because its first byte is zero, and its text uses
  // both '+' and '/'.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.bytes), c.text);
    std::string back = "stale";
    ASSERT_TRUE(Decode(c.text, &back).ok()) << c.text;
    EXPECT_EQ(back, c.bytes);
  }
  // 256 bytes are 85 full groups and one byte over, so this run also ends in two '='.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string back;
  ASSERT_TRUE(Decode(Encode(all), &back).ok());
  EXPECT_EQ(back, all);
}

TEST(Base64, SkipsLineBreaksAndRejectsEverythingElse) {
  std::string out;
  ASSERT_TRUE(Decode("Zm9v\r\nYmFy\n", &out).ok());
  EXPECT_EQ(out, "foobar");
  struct Case {
    std::string text;
    std::string message;
  };
  // The offset depends on the cause: "Z===" fails at the first '=', since one digit cannot be
  // padded, while "Zg" fails at its end.
  const Case cases[] = {
      {"Zm9", "illegal base64 data at input byte 3"},
      {"Zg", "illegal base64 data at input byte 2"},
      {"Z", "illegal base64 data at input byte 0"},
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm9v YmFy", "illegal base64 data at input byte 4"},
      {"Zm-v", "illegal base64 data at input byte 2"},
      {"Zg=x", "illegal base64 data at input byte 3"},
  };
  for (const Case& c : cases) {
    out = "keep";
    EXPECT_EQ(Decode(c.text, &out).message(), c.message) << c.text;
    EXPECT_EQ(out, "keep");
  }
}

}  // namespace
}  // namespace korvel::base::base64
