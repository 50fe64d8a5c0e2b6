/*
 * Exercises the response codec. Encoding is checked against exact text, so member order, omission,
 * compaction and escaping are all fixed by the cases; decoding is checked by a round trip and by
 * bodies that must be refused and leave an empty record.
 */
#include "brokeruds/response.h"

#include <gtest/gtest.h>

namespace korvel::brokeruds {
namespace {

TEST(EncodeResponse, FieldOrderOmissionAndCompaction) {
  struct Case {
    const char* name;
    Response r;
    std::string want;
  };
  auto resp = [](auto fill) {
    Response r;
    fill(r);
    return r;
  };
  const Case cases[] = {
      {"summary compacted and first",
       resp([](Response& r) {
         r.Outcome = "ok";
         // Compaction removes white space only between tokens: 2.0e1 keeps its spelling and the
         // space inside "x y" stays.
         r.Summary = " {\n \"a\" : [ 1 , 2.0e1 , \"x y\" ] }\n";
       }),
       R"({"summary":{"a":[1,2.0e1,"x y"]},"outcome":"ok"})"},
      {"empty summary left out", resp([](Response& r) { r.Outcome = "ok"; }),
       R"({"outcome":"ok"})"},
      {"summary null kept", resp([](Response& r) { r.Summary = "null"; }),
       R"({"summary":null})"},
      {"error only", resp([](Response& r) { r.Error = "apprund: udsproxy: invalid or missing auth token"; }),
       R"({"error":"apprund: udsproxy: invalid or missing auth token"})"},
      {"bound zero is present, counted absent", resp([](Response& r) {
         r.Outcome = "quota_limit_reached";
         r.Error = "m";
         // Presence decides, not the value; a test for non-zero in the encoder would lose this
         // member.
         r.Bound = 0;
       }),
       R"({"outcome":"quota_limit_reached","error":"m","bound":0})"},
      {"bound and counted", resp([](Response& r) {
         r.Bound = 100;
         r.Counted = -1;
       }),
       R"({"bound":100,"counted":-1})"},
      {"html characters escaped in strings",
       resp([](Response& r) {
         r.Summary = R"({"h":"<a&b>"})";
         r.Error = "x<y";
       }),
       R"({"summary":{"h":"\u003ca\u0026b\u003e"},"error":"x\u003cy"})"},
      {"non-ASCII text stays UTF-8", resp([](Response& r) { r.Error = "a \xE2\x80\x94 b"; }),
       "{\"error\":\"a \xE2\x80\x94 b\"}"},
      {"empty response", Response(), "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    base::Error err = EncodeResponse(c.r, &out);
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(out, c.want);
  }
}

TEST(EncodeResponse, SummaryThatIsNotJsonFails) {
  // The single space is not an empty string, so it goes through compaction and fails, whereas an
  // empty Summary would be left out and succeed.
  for (const char* summary : {"OK", "{", "{\"a\":1}x", "<html></html>", " "}) {
    SCOPED_TRACE(summary);
    Response r;
    r.Outcome = "ok";
    r.Summary = summary;
    std::string out;
    EXPECT_FALSE(EncodeResponse(r, &out).ok());
  }
}

TEST(DecodeResponse, ReadsWhatEncodeWritesAndRejectsFractions) {
  Response r;
  // Already compact, because Summary comes back as the bytes in the body; text with extra spaces
  // would not compare equal after the round trip.
  r.Summary = R"({"a":[1,"x"]})";
  r.Outcome = "ok";
  r.Counted = 7;
  std::string body;
  ASSERT_TRUE(EncodeResponse(r, &body).ok());
  Response back;
  ASSERT_TRUE(DecodeResponse(body, &back).ok());
  EXPECT_EQ(back, r);

  // The record still holds the round trip's values here, so this call also runs on one that is not
  // empty.
  ASSERT_TRUE(DecodeResponse(R"({"OUTCOME":"x","bound":null})", &back).ok());
  EXPECT_EQ(back.Outcome, "x");
  EXPECT_FALSE(back.Bound.has_value());

  // 1e2 is a whole number but is refused for its exponent, and the twenty-digit value is beyond
  // int64's maximum of 9223372036854775807. The last body fails on its top-level type.
  for (const char* bad : {R"({"bound":1.5})", R"({"bound":1e2})", R"({"counted":"3"})",
                          R"({"bound":99999999999999999999})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeResponse(bad, &back).ok());
    EXPECT_EQ(back, Response());
  }
}

}  // namespace
}  // namespace korvel::brokeruds
