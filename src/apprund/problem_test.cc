/*
 * Runs writeProblem against a BufferedResponse and looks at both the returned document and what
 * the writer kept. The first test compares whole documents byte for byte, which fixes key order,
 * escaping and the final newline. The second separates the Retry-After header, tied to status 429,
 * from the retryAfter key, which does not depend on the status. The third covers headers set
 * before the problem is written.
 */
#include "apprund/problem.h"

#include <gtest/gtest.h>

namespace korvel::apprund {
namespace {

TEST(WriteProblem, DocumentsByteForByte) {
  struct Case {
    const char* name;
    int status;
    std::string code, detail;
    std::optional<int64_t> bound, counted;
    std::string request_id;
    std::optional<int64_t> retry_after;
    std::optional<std::string> quota_key;
    std::string want;
  };
  // An empty {} leaves an optional unset, whereas 0 and std::string("") are present values: bound
  // 0 and an empty quotaKey therefore appear in the documents.
  const Case cases[] = {
      {"every field, keys in field order", 429, "quota_limit_reached", "daily quota used up", 100, 101,
       "req-7", 30, "queries/day",
       R"({"type":"tag:korvel.dev,2026:problem:limit-exceeded","title":"a platform limit was exceeded",)"
       R"("status":429,"detail":"daily quota used up","code":"quota_limit_reached","class":"limit-exceeded",)"
       R"("bound":100,"counted":101,"retryAfter":30,"quotaKey":"queries/day","requestId":"req-7"})"
       "\n"},
      {"503 without code: bare minimum", 503, "", "", {}, {}, "", {}, {},
       R"({"type":"tag:korvel.dev,2026:problem:platform-refusal",)"
       R"("title":"the platform could not complete the request","status":503,"class":"platform-refusal"})"
       "\n"},
      {"zero bound is written, absent counted is not", 400, "invalid_param", "", 0, {}, "", {}, {},
       R"({"type":"tag:korvel.dev,2026:problem:app-usage-error","title":"the request was invalid",)"
       R"("status":400,"code":"invalid_param","class":"app-usage-error","bound":0})"
       "\n"},
      {"HTML-significant characters escaped", 404, "document_not_readable", "<b>&\"x\"</b>", {}, {},
       "a<b", {}, std::string("k>"),
       R"({"type":"tag:korvel.dev,2026:problem:policy-denied",)"
       R"("title":"the platform refused this request under its governance policy","status":404,)"
       R"("detail":"\u003cb\u003e\u0026\"x\"\u003c/b\u003e","code":"document_not_readable",)"
       R"("class":"policy-denied","quotaKey":"k\u003e","requestId":"a\u003cb"})"
       "\n"},
      {"non-ASCII stays UTF-8; empty quota key kept", 500, "internal_error", "caf\xc3\xa9 \xe2\x80\x94 x",
       {}, {}, "", {}, std::string(""),
       "{\"type\":\"tag:korvel.dev,2026:problem:platform-refusal\","
       "\"title\":\"the platform could not complete the request\",\"status\":500,"
       "\"detail\":\"caf\xc3\xa9 \xe2\x80\x94 x\",\"code\":\"internal_error\","
       "\"class\":\"platform-refusal\",\"quotaKey\":\"\"}\n"},
  };
  for (const Case& c : cases) {
    BufferedResponse res;
    // Type, title and class are left out because writeProblem fills them. An empty c.detail or
    // c.request_id still makes an optional that holds a value, so such rows exercise the step that
    // drops empty strings.
    std::string doc = writeProblem(res, {.status = c.status,
                                         .detail = c.detail,
                                         .code = c.code,
                                         .bound = c.bound,
                                         .counted = c.counted,
                                         .retry_after = c.retry_after,
                                         .quota_key = c.quota_key,
                                         .request_id = c.request_id});
    EXPECT_EQ(doc, c.want) << c.name;
    EXPECT_EQ(res.body, doc) << c.name;
    EXPECT_EQ(res.writes, 1) << c.name;
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.Header("Content-Type"), "application/problem+json") << c.name;
    // No row sets instance, so the key must be missing; the search covers the whole text, so a row
    // whose strings contain that word would fail as well.
    EXPECT_EQ(doc.find("instance"), std::string::npos) << c.name;
  }
}

TEST(WriteProblem, RetryAfterHeaderOnlyFor429WithAValue) {
  struct Case {
    int status;
    std::optional<int64_t> retry_after;
    const char* header;
    bool in_body;
  };
  const Case cases[] = {
      {429, 30, "30", true},
      {503, 30, "", true},
      {429, {}, "", false},
      {429, 0, "0", true},
  };
  for (const Case& c : cases) {
    BufferedResponse res;
    // An omitted code is an empty string, so the status alone picks the class.
    std::string doc = writeProblem(res, {.status = c.status, .retry_after = c.retry_after});
    EXPECT_EQ(res.Header("Retry-After"), c.header) << c.status;
    bool has_key = doc.find("\"retryAfter\":") != std::string::npos;
    EXPECT_EQ(has_key, c.in_body) << c.status;
    // Header() returns "" for a missing header and for an empty one, so the names are scanned to
    // prove that none was added.
    if (!c.retry_after) {
      for (const auto& [k, v] : res.headers) EXPECT_NE(k, "Retry-After");
    }
  }
}

TEST(WriteProblem, ReplacesAnEarlierContentTypeAndKeepsOtherHeaders) {
  BufferedResponse res;
  res.SetHeader("Connection", "close");
  // The lower-case name checks case-insensitive replacement: two headers remain, where an exact
  // match would leave three.
  res.SetHeader("content-type", "text/plain");
  writeProblem(res, {.status = 503, .detail = "shutting down"});
  ASSERT_EQ(res.headers.size(), 2u);
  EXPECT_EQ(res.Header("Connection"), "close");
  EXPECT_EQ(res.Header("Content-Type"), "application/problem+json");
}

}  // namespace
}  // namespace korvel::apprund
