/*
 * Pins down how a callback from an app travels to the platform and how its failures are worded.
 * The route lookup, path escaping, verb mapping, error body parsing and error scrubbing are
 * checked as plain function calls. The CallUpstreamAs tests run a whole HTTP exchange instead: a
 * StandInPlatform is given its canned answers first, proxyAt points a proxy at that platform's
 * base URL, and callAs runs the call to its end and returns the error while the answer comes back
 * through the out pointer.
 */
#include "apprund/upstream.h"

#include <gtest/gtest.h>

#include <vector>

#include "apprund/serve_local.h"
#include "apprund/test_loop.h"
#include "base/http_client.h"
#include "testing/recording_logger.h"
#include "testing/stand_in_platform.h"

namespace korvel::apprund {
namespace {

using brokeruds::AppRuntimeCallbackRoute;
using brokeruds::Request;
using testing::StandInPlatform;

// The result of newProxy is dereferenced unchecked, so these options must be ones it accepts. That
// includes base URLs that cannot be used, such as "not a url\x7f" or one with the port "port": the
// tests below need the failure to appear later, when the proxy is used.
proxy proxyAt(std::string baseURL) {
  ServeLocalOptions opts;
  opts.log = std::make_shared<testing::RecordingLogger>();
  opts.upstreamBaseURL = std::move(baseURL);
  opts.tapCredential = "tap";
  opts.authToken = "peer";
  return *newProxy(opts);
}

// Calls callUpstreamAs on a private loop.
base::Error callAs(const proxy& p, std::string_view path, std::string_view body,
                   upstreamAnswer* out) {
  // The loop lives for this one call, so two calls on the same proxy share the proxy but no loop.
  testLoop loop(p);
  return loop.run(callUpstreamAs(loop.env(), "c", "POST", path, body, out));
}

TEST(UpstreamRoutes, LookedUpFromTheRouteTable) {
  const upstreamRoutes& r = kCallbackRoutes;
  // The two prefixes end in a slash because a name is appended straight to them, while the query
  // and synthesize entries are complete paths.
  EXPECT_EQ(r.actionPrefix, "/v1/actions/");
  EXPECT_EQ(r.queryPath, "/v1/query");
  EXPECT_EQ(r.synthesizePath, "/v1/synthesize");
  EXPECT_EQ(r.foldWritePrefix, "/v1/folds/");

  std::vector<AppRuntimeCallbackRoute> table(brokeruds::AppRuntimeCallbackRoutes.begin(),
                                             brokeruds::AppRuntimeCallbackRoutes.end());
  // The row is removed by position, so the test relies on "synthesize" being third in the table.
  // If the rows are reordered, the message expected below names the wrong verb.
  table.erase(table.begin() + 2);  // no "synthesize" row
  upstreamRoutes out;
  EXPECT_EQ(lookupUpstreamRoutes(table, &out).message(),
            R"(apprund: brokeruds.AppRuntimeCallbackRoutes has no row for verb "synthesize")");
}

// Escaping goes byte by byte with upper-case hex, so the three bytes of "\xC3\xA9\n" become
// %C3%A9%0A. The slash has to be escaped, or a name such as "a/b c" would spread over two path
// segments. The percent sign is escaped as well, so a name that already holds escapes is escaped
// once more.
TEST(EscapePathSegment, KeepsOnlyTheSegmentSafeCharacters) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"ns:run.now", "ns:run.now"},
           {"Tool_1-x", "Tool_1-x"},
           {"-_.~$&+:=@", "-_.~$&+:=@"},
           {"a/b c", "a%2Fb%20c"},
           {";,?#%", "%3B%2C%3F%23%25"},
           {"!*'()", "%21%2A%27%28%29"},
           {"\xC3\xA9\n", "%C3%A9%0A"},
       }) {
    EXPECT_EQ(escapePathSegment(c.in), c.want) << c.in;
  }
}

TEST(BuildUpstreamPath, MapsEachVerbToItsPathAndBody) {
  proxy p = proxyAt("http://platform.test");
  struct Case {
    std::string verb, action, params, wantPath, wantBody;
  };
  // The action name ends up in the path for "action" and "fold_write"; for "query" and
  // "synthesize" it leaves no trace. Params become the body unchanged, whether object, array or
  // empty string, and the "verb" inside the first query's params does not affect the route.
  for (const Case& c : std::vector<Case>{
           {"action", "ns:run.now", R"({"a":1})", "/v1/actions/ns:run.now", R"({"a":1})"},
           {"fold_write", "ns:run.now", "[1]", "/v1/folds/ns:run.now", "[1]"},
           {"query", "anything", R"({"verb":"list"})", "/v1/query", R"({"verb":"list"})"},
           {"query", "q", "[1,2]", "/v1/query", "[1,2]"},
           {"synthesize", "ignored", "", "/v1/synthesize", ""},
       }) {
    SCOPED_TRACE(c.verb);
    Request r;
    // Kind is the same in each row although the expected paths differ, so the route must follow
    // Verb and not Kind.
    r.Kind = "action";
    r.Verb = c.verb;
    r.Action = c.action;
    r.ParamsJSON = c.params;
    upstreamPlan plan = buildUpstreamPath(p, r);
    // With neither early nor read set, path and body describe the request to send.
    EXPECT_FALSE(plan.early.has_value());
    EXPECT_FALSE(plan.read.has_value());
    EXPECT_EQ(plan.path, c.wantPath);
    EXPECT_EQ(plan.body, c.wantBody);
  }
  Request r;
  // The quote inside the verb shows that the name is escaped when it is put into the message.
  r.Verb = "sel\"ect";
  upstreamPlan plan = buildUpstreamPath(p, r);
  // This has to be an ASSERT, because the next check dereferences early, which is undefined when
  // it is empty.
  ASSERT_TRUE(plan.early.has_value());
  EXPECT_EQ(plan.early->Error, R"(apprund: unsupported verb "sel\"ect")");
}

TEST(ParseUpstreamErrorCode, ReadsTheErrorBodyOrNothing) {
  // The two literals join into one JSON object. Its "extra" member matches no field and must not
  // make the parse fail.
  upstreamErrorBody full = parseUpstreamErrorCode(
      R"({"code":"quota_limit_reached","message":"m","bound":100,"counted":7,)"
      R"("requestId":"req-1","quotaKey":"qk","extra":{"x":1}})");
  EXPECT_EQ(full.code, "quota_limit_reached");
  EXPECT_EQ(full.message, "m");
  EXPECT_EQ(full.bound, 100);
  EXPECT_EQ(full.counted, 7);
  EXPECT_EQ(full.requestId, "req-1");
  EXPECT_EQ(full.quotaKey, "qk");

  upstreamErrorBody folded = parseUpstreamErrorCode(R"({"Code":"a","CODE":"b","RequestID":"r"})");
  EXPECT_EQ(folded.code, "b");  // keys in any case; the last one stands
  EXPECT_EQ(folded.requestId, "r");
  EXPECT_FALSE(folded.bound.has_value());  // absent stays absent
  EXPECT_FALSE(folded.counted.has_value());

  // Parsing is all or nothing. In {"code":"x","bound":1.5} the code is readable, but 1.5 is not an
  // integer, so code has to come back empty too. The same goes for a count sent as a string and
  // for the last body, which lacks its closing brace.
  for (std::string body : {"", "<html>", "[1]", R"({"code":"x","bound":1.5})",
                           R"({"code":7})", R"({"code":"x","counted":"3"})", "{\"code\":\"x\""}) {
    upstreamErrorBody e = parseUpstreamErrorCode(body);
    // Negating bound and counted tests whether they are present, not their value, so a parsed 0
    // would fail here.
    EXPECT_TRUE(e.code.empty() && e.message.empty() && !e.bound && !e.counted &&
                e.requestId.empty() && e.quotaKey.empty())
        << body;
  }
}

TEST(SanitizeUpstreamErr, ReplacesTheHostAsTheBaseURLNamesIt) {
  struct Case {
    std::string base, text, want;
  };
  // In the first row the text searched for is "platform.example:8443", which the bare name after
  // "lookup" does not contain. In the third row the URL match runs up to the next blank and takes
  // the closing quote and colon with it, which is why the expected text has an opening quote
  // without a partner.
  for (const Case& c : std::vector<Case>{
           // The host with its port is replaced; the bare name stays.
           {"https://platform.example:8443",
            "dial tcp: lookup platform.example: no such host (platform.example:8443)",
            "dial tcp: lookup platform.example: no such host (<redacted-host>)"},
           {"https://platform.example/base",
            "read tcp 10.0.0.1:5->platform.example: reset; again platform.example",
            "read tcp 10.0.0.1:5-><redacted-host>: reset; again <redacted-host>"},
           // URLs and credentials are scrubbed first.
           {"http://127.0.0.1:9",
            "Post \"http://127.0.0.1:9/v1/query\": dial tcp 127.0.0.1:9: connect: refused "
            "Authorization: Bearer abc",
            "Post \"<redacted-url> dial tcp <redacted-host>: connect: refused "
            "Authorization: Bearer <redacted-credential>"},
           // No usable host: scrubbing only.
           {"not a url\x7f", "x not a url", "x not a url"},
           {"/relative", "x /relative", "x /relative"},
       }) {
    // The host to replace comes from the proxy's base URL, so each row needs its own proxy.
    proxy p = proxyAt(c.base);
    EXPECT_EQ(sanitizeUpstreamErr(p, base::NewError(c.text)), c.want) << c.text;
  }
}

TEST(CallUpstreamAs, BodyCapIsOneMebibyteExactly) {
  StandInPlatform platform;
  // 1048576 is 1024 * 1024, so this body just fits and the one below is a single byte too long.
  // Two paths let both answers be registered at once.
  platform.On("POST", "/v1/query", {.status = 200, .body = std::string(1048576, 'a')});
  platform.On("POST", "/v1/synthesize", {.status = 200, .body = std::string(1048577, 'a')});
  proxy p = proxyAt(platform.base_url());
  upstreamAnswer a;
  ASSERT_TRUE(callAs(p, "/v1/query", "{}", &a)
                  .ok());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.size(), 1048576u);

  base::Error err =
      callAs(p, "/v1/synthesize", "{}", &a);
  EXPECT_TRUE(base::Is(err, ErrUpstreamResponseExceeded));
  EXPECT_EQ(err.message(), "apprund: upstream response exceeded max size");
}

// Base URL and path are joined as plain text: "/base" gives "/base/v1/query", and a trailing "/"
// gives "//v1/query" with both slashes kept. The 429 also shows that an error status is still a
// successful call, reported through status.
TEST(CallUpstreamAs, ConcatenatesBaseURLAndPathAndReportsRetryAfter) {
  StandInPlatform platform;
  platform.On("POST", "/base/v1/query",
              {.status = 429, .headers = {{"Retry-After", "30"}}, .body = "{}"});
  platform.On("POST", "//v1/query", {.status = 201, .body = "{}"});
  upstreamAnswer a;
  proxy withPath = proxyAt(platform.base_url() + "/base");
  ASSERT_TRUE(
      callAs(withPath, "/v1/query", "", &a).ok());
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(a.retryAfter, "30");

  proxy withSlash = proxyAt(platform.base_url() + "/");
  ASSERT_TRUE(
      callAs(withSlash, "/v1/query", "", &a)
          .ok());
  EXPECT_EQ(a.status, 201);
  // The answer struct still held "30" from the first call, so this shows that an answer without
  // the header leaves no old value behind.
  EXPECT_EQ(a.retryAfter, "");
  auto got = platform.Received();
  ASSERT_EQ(got.size(), 2u);
  // The targets are compared as the platform received them, so a client that merged the double
  // slash would be noticed here.
  EXPECT_EQ(got[0].target, "/base/v1/query");
  EXPECT_EQ(got[1].target, "//v1/query");
}

TEST(CallUpstreamAs, FailuresAreWordedAndScrubbed) {
  StandInPlatform platform;
  // Announces more body than it sends, then hangs up.
  platform.On("POST", "/v1/query",
              {.status = 200, .body = "{\"partial", .content_length = size_t{100}});
  proxy p = proxyAt(platform.base_url());
  upstreamAnswer a;
  // Nine of the 100 announced bytes arrive, so the headers are complete and the failure falls in
  // the body read.
  base::Error err =
      callAs(p, "/v1/query", "", &a);
  EXPECT_TRUE(err.message().starts_with("apprund: read upstream response body: ")) << err.message();
  // The message adds a prefix, yet the cause must stay wrapped so that base::Is still finds it.
  EXPECT_TRUE(base::Is(err, base::http::ErrBodyRead));

  // The port is not a number, so this fails while the request is being built. An error about a bad
  // URL tends to quote that URL, hence the check that the host is missing from the text.
  proxy bad = proxyAt("http://platform.test:port");
  err = callAs(bad, "/v1/query", "", &a);
  EXPECT_TRUE(err.message().starts_with("apprund: build upstream request: ")) << err.message();
  EXPECT_EQ(err.message().find("platform.test"), std::string::npos) << err.message();
}

}  // namespace
}  // namespace korvel::apprund
