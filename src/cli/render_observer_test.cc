/*
 * Tests the observer's reports in three steps: reading the problem code out of a body, composing
 * the text, and delivering it from many threads. The first two are tables over plain functions.
 * The last replaces the console with a stream buffer that records what arrives between flushes,
 * which makes a torn or merged report visible.
 */
#include "cli/render_observer.h"
#include "cli/render_observer_internal.h"

#include <gtest/gtest.h>

#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

namespace korvel::cli {
namespace {

TEST(ExtractProblemCode, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"t","code":"key_revoked","class":"policy-denied"})", "key_revoked"},
      {R"({"CODE":"any_case"})", "any_case"},            // keys match in any letter case
      {R"({"code":"a","code":"b"})", "b"},                // the last duplicate wins
      {R"({"code":""})", "unknown"},
      {R"({"code":null})", "unknown"},
      {R"({"code":42})", "unknown"},
      {R"({"detail":"no code"})", "unknown"},
      {R"({"nested":{"code":"inner"}})", "unknown"},      // top level only
      {"null", "unknown"},
      {R"(["code"])", "unknown"},
      {"<html>502</html>", "unknown"},
      {R"({"code":"x")", "unknown"},
      {"", "unknown"},
  };
  for (auto [body, want] : cases) EXPECT_EQ(extractProblemCode(body), want) << body;
}

TEST(RenderCall, Table) {
  const std::string revoked = "refused by the platform \u00b7 403 \u00b7 key_revoked\n"
                              "  this development session was ended \u2014 sign in again\n";
  const std::string scope_hint =
      "  this development session is not permitted on this verb; mint a session scoped to "
      "/v1/query and /v1/actions/{action} within the ceiling\n";
  struct Case {
    int status;
    std::string body;
    base::Error err;
    std::string want;
  };
  // Only 200 to 299 count as success, so the 302 row is reported as a refusal. With status 0 the
  // body plays no part: the row carrying "invalid_token" prints no code.
  const Case cases[] = {
      {200, "", {}, ""},
      {204, "ignored", {}, ""},
      {299, "", {}, ""},
      {0, R"({"code":"invalid_token"})", {}, "korvel: local failure\n"},
      {0, "{}", base::NewError("apprund: upstream request transport error: EOF"),
       "korvel: local failure: apprund: upstream request transport error: EOF\n"},
      {403, R"({"status":403,"code":"key_revoked"})", {}, revoked},
      {403, R"({"code":"dev_session_too_long_lived"})", {},
       "refused by the platform \u00b7 403 \u00b7 dev_session_too_long_lived\n" + scope_hint},
      {403, R"({"code":"dev_session_verb_not_admitted"})", {},
       "refused by the platform \u00b7 403 \u00b7 dev_session_verb_not_admitted\n" + scope_hint},
      {429, R"({"code":"rate_limit_exceeded"})", {},
       "refused by the platform \u00b7 429 \u00b7 rate_limit_exceeded\n"
       "  the platform refused this call\n"},
      {502, "not json", {},
       "refused by the platform \u00b7 502 \u00b7 unknown\n  the platform refused this call\n"},
      {400, "", {},
       "refused by the platform \u00b7 400 \u00b7 unknown\n  the platform refused this call\n"},
      {302, R"({"detail":"no code"})", {},
       "refused by the platform \u00b7 302 \u00b7 unknown\n  the platform refused this call\n"},
      // What the platform or an error says reaches the terminal without its
      // escape sequences and control characters.
      {403, R"({"code":"x\u001b]0;title\u0007\u001b[2J\u001b[31mkey_revoked\u0001"})", {},
       "refused by the platform \u00b7 403 \u00b7 xkey_revoked\n  the platform refused this call\n"},
      {0, "", base::NewError("apprund: open \"a\x1b[2Jb\x07\": no such file"),
       "korvel: local failure: apprund: open \"ab\": no such file\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(renderCall(c.status, c.body, c.err), c.want) << c.status << " " << c.body;
}

// Records what reaches it between two flushes, as the console buffer would
// hand it to one write(2).
class FlushRecorder : public std::streambuf {
 public:
  // One entry for each flush that had something to deliver, in order of arrival.
  std::vector<std::string> flushes;

 protected:
  // The buffer sets up no put area, so characters written singly arrive here one by one.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_ += static_cast<char>(c);
    return c;
  }
  // Takes the whole block at once and reports all of it as written, so the stream sees no short
  // write.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    return n;
  }
  // Closes the current record. An empty flush adds no entry, so the count below equals the number
  // of flushes that carried text. The clear() is needed because a moved-from string has
  // unspecified contents.
  int sync() override {
    if (!pending_.empty()) flushes.push_back(std::move(pending_));
    pending_.clear();
    return 0;
  }

 private:
  std::string pending_;
};

// Eight threads make 200 refused and 200 successful calls each, so 8 * 200 = 1600 flushes are
// expected, with nothing from the successes. Without the observer's lock, two reports could land
// in one flush and lower the count, or mix their text.
TEST(RenderObserver, EachReportIsOneFlushEvenFromManyThreads) {
  FlushRecorder buf;
  std::ostream out(&buf);
  renderObserver obs(out);
  const std::string revoked_doc = R"({"code":"key_revoked"})";
  // Built by renderCall itself: this test checks delivery, and the table above checks the wording.
  const std::string want = renderCall(403, revoked_doc, {});
  constexpr int kThreads = 8, kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&obs, &revoked_doc] {
      for (int i = 0; i < kCalls; ++i) {
        obs.OnCall("action", "send", 403, revoked_doc, {});
        obs.OnCall("action", "send", 200, "", {});  // prints nothing
      }
    });
  // The recorder has no lock of its own, so its flushes are read only after every writer has
  // finished. The threads also hold references to `obs` and `revoked_doc`, which must outlive
  // them.
  for (auto& t : threads) t.join();
  ASSERT_EQ(buf.flushes.size(), size_t{kThreads * kCalls});
  for (const std::string& f : buf.flushes) ASSERT_EQ(f, want);
}

}  // namespace
}  // namespace korvel::cli
