/*
 * Checks the parser against accepted and rejected spellings of one UUID, then the tagged
 * identifier types that share it. Accepted text is printed again and compared with a single
 * canonical string, which covers parser and printer together; rejected text must also leave the
 * output alone.
 */
#include "types/uuid_text.h"

#include <gtest/gtest.h>

namespace korvel::types {
namespace {

constexpr const char* kCanonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(ParseUUIDString, AcceptsTheUsualFormsAndPrintsCanonical) {
  for (const char* text : {
           "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
           "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
           "6ba7B810-9DaD-11d1-80B4-00c04FD430c8",
           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
           "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
           "URN:UUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
           "6ba7b8109dad11d180b400c04fd430c8",
           "6BA7B8109DAD11D180B400C04FD430C8",
       }) {
    UUID u;
    ASSERT_TRUE(parseUUIDString(text, &u).ok()) << text;
    EXPECT_EQ(UUIDString(u), kCanonical) << text;
  }
}

TEST(ParseUUIDString, RejectsMalformedText) {
  // The inputs reach different checks. Those that are not 32, 36, 38 or 45 characters long fail on
  // length, among them the braced text without hyphens (34). The parentheses and "urn:uuix:" have
  // an accepted length and fail on their wrapping; the others fail in the digit decoder.
  for (const char* text : {
           "",
           "not-a-uuid",
           "6ba7b810-9dad-11d1-80b4-00c04fd430c",    // short
           "6ba7b810-9dad-11d1-80b4-00c04fd430c8a",  // long
           "6ba7b810x9dad-11d1-80b4-00c04fd430c8",   // wrong separator
           "6ba7b81-09dad-11d1-80b4-00c04fd430c8",   // hyphen misplaced
           "6ba7b810-9dad-11d1-80b4-00c04fd430cg",   // not hex
           "(6ba7b810-9dad-11d1-80b4-00c04fd430c8)",
           "{6ba7b8109dad11d180b400c04fd430c8}",
           "urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
           "6ba7b8109dad11d180b400c04fd430c-",
           " 6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       }) {
    UUID u;
    // A fresh UUID is all zero and the sample UUID starts with 0x6b, so 0x42 exposes both a reset
    // and a partial write.
    u.bytes[0] = 0x42;
    EXPECT_FALSE(parseUUIDString(text, &u).ok()) << text;
    EXPECT_EQ(u.bytes[0], 0x42) << "output touched for " << text;
  }
}

TEST(TypedID, ParsesThroughTheSharedParser) {
  WorkspaceID ws;
  AppID app;
  ASSERT_TRUE(ParseID("6BA7B8109DAD11D180B400C04FD430C8", &ws).ok());
  ASSERT_TRUE(ParseID("00000000-0000-0000-0000-000000000001", &app).ok());
  EXPECT_EQ(ws.String(), kCanonical);
  EXPECT_EQ(app.String(), "00000000-0000-0000-0000-000000000001");
  static_assert(!std::is_same_v<WorkspaceID, AppID>);
}

}  // namespace
}  // namespace korvel::types
