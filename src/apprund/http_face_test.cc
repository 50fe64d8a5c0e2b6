// The HTTP face: its pure parts by tables, ServeHTTP against a stand-in
// platform through an in-memory exchange, and the whole path over a real
// socket for what the HTTP server and the face decide together.
#include "apprund/http_face.h"

#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>
#include <mutex>
#include <thread>

#include "apprund/exchange.h"
#include "apprund/one_shot.h"
#include "apprund/problem.h"
#include "apprund/serve_local.h"
#include "apprund/test_loop.h"
#include "base/context.h"
#include "testing/recording_logger.h"
#include "testing/stand_in_platform.h"
#include "testing/temp_dir.h"
#include "testing/uds_client.h"

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::AttrText;
using testing::RecordingLogger;
using testing::StandInPlatform;
using testing::TempDir;
using testing::UdsClient;

// The peer token the proxy expects from the app. The "last byte differs" case swaps its final
// character for a 0, so a replacement value must not end in 0, or that case would send the right
// token.
constexpr std::string_view kFacePeerToken = "korvel-local-0123456789abcdef0123456789abcdef";
// The credential the proxy presents to the platform when it keeps no exchange registry. It differs
// from the peer token, so a test can tell which of the two was forwarded.
constexpr std::string_view kSession = "kds_session";

// ---------------------------------------------------------------------------
// Pure parts.

TEST(MatchCallbackRoute, Table) {
  // For a row that must match, status is 0, and the loop derives the expected `matched` from that.
  // Rows that fail leave verb and action empty, because matchCallbackRoute returns before it sets
  // them.
  struct Case {
    std::string method, path;
    int status;
    std::string verb, action;
  };
  // Paths here have already been decoded once, as the HTTP server hands them over, so "ns%3Arun"
  // stands for "ns%253Arun" on the wire. Rows with two faults fix the order of the checks: GET on
  // "/v1/actions/" is 405 although its suffix is empty, and GET on "/nowhere" is 404 although the
  // method is wrong.
  const Case cases[] = {
      {"POST", "/v1/query", 0, "query", ""},
      {"POST", "/v1/synthesize", 0, "synthesize", ""},
      {"POST", "/v1/actions/send", 0, "action", "send"},
      {"POST", "/v1/folds/notes", 0, "fold_write", "notes"},
      {"POST", "/v1/actions/a/b", 0, "action", "a/b"},  // the rest of the path, slashes too
      {"POST", "/v1/actions/ns%3Arun", 0, "action", "ns:run"},  // decoded a second time
      {"POST", "/v1/actions/a+b", 0, "action", "a+b"},          // '+' stays
      {"POST", "/v1/actions/", 400, "", ""},                    // empty suffix
      {"POST", "/v1/actions/bad%zz", 400, "", ""},              // malformed escape
      {"POST", "/v1/actions/bad%4", 400, "", ""},
      {"GET", "/v1/query", 405, "", ""},
      {"post", "/v1/query", 405, "", ""},  // method case is exact
      {"GET", "/v1/actions/", 405, "", ""},  // method before suffix
      {"POST", "/v1/query/", 404, "", ""},
      {"POST", "/v1/actions", 404, "", ""},
      {"GET", "/nowhere", 404, "", ""},  // path before method
      {"POST", "", 404, "", ""},
  };
  for (const Case& c : cases) {
    routeMatch m = matchCallbackRoute(c.method, c.path);
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(m.matched, c.status == 0);
    EXPECT_EQ(m.verb, c.verb);
    EXPECT_EQ(m.action, c.action);
  }
}

TEST(BearerToken, Table) {
  // Seven bytes are cut after an exact, case-sensitive prefix, so of the two blanks in "Bearer
  // two" the second stays in the token. A wrong scheme and an empty token both give "", which the
  // caller cannot tell apart.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Bearer tok", "tok"},     {"Bearer ", ""},        {"Bearer  two", " two"},
      {"bearer tok", ""},        {"BEARER tok", ""},     {"Bearertok", ""},
      {"Bearer", ""},            {"Basic dXNlcg==", ""}, {"", ""},
      {"Bearer a b", "a b"},
  };
  // The result is a view into the header passed in, not a copy. It stays valid here because the
  // table holds string literals.
  for (auto [header, want] : cases) EXPECT_EQ(bearerToken(header), want) << header;
}

TEST(ParseRetryAfterSeconds, Table) {
  // The two 19-digit rows sit on either side of the int64 maximum: the first is accepted, the
  // second overflows in from_chars and yields none. "+7" works because the sign is stripped before
  // parsing, and "-0" passes because the parsed number is 0, which is not below zero.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"", std::nullopt},
      {"30", 30},
      {"0", 0},
      {"+7", 7},
      {"-0", 0},
      {"-1", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {" 30", std::nullopt},
      {"30 ", std::nullopt},
      {"3a", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (auto [value, want] : cases) EXPECT_EQ(parseRetryAfterSeconds(value), want) << value;
}

TEST(LocalRefusalCode, Table) {
  // 403 falls to the default here. ServeHTTP does not ask this function for its 403 and passes
  // "no_exchange_context" directly.
  const std::pair<int, std::string_view> cases[] = {
      {401, "invalid_token"},        {404, "not_found"},      {405, "method_not_allowed"},
      {413, "payload_too_large"},    {502, "platform_unreachable"}, {400, "bad_request"},
      {403, "bad_request"},          {500, "bad_request"},
  };
  for (auto [status, want] : cases) EXPECT_EQ(localRefusalCode(status), want) << status;
}

// ---------------------------------------------------------------------------
// An in-memory exchange: the request as given, the response as captured.

class FakeExchange : public httpExchange {
 public:
  // length_ is taken from the member body_, which must therefore be declared before it: members
  // are initialised in declaration order, and the parameter has been moved from by then. By
  // default the declared length thus equals the real one.
  FakeExchange(std::string method, std::string path, std::string body = "")
      : method_(std::move(method)), path_(std::move(path)), body_(std::move(body)),
        length_(body_.size()) {}

  // Setting a name again replaces its value, and Beast's fields compare names without regard to
  // case.
  void Set(std::string_view name, std::string_view value) { fields_.set(name, value); }
  // Without a declared length readLimitedBody cannot refuse early and has to find the limit by
  // reading.
  void Chunked() { length_.reset(); }
  // Changes the declared length but not the body, so a test can make the two disagree and show
  // which of them caused a refusal.
  void DeclareLength(uint64_t n) { length_ = n; }
  // The first n bytes are delivered as usual, then each further read returns err. The count is in
  // body bytes, not in calls.
  void FailReadsAfter(size_t n, base::Error err) {
    fail_after_ = n;
    fail_ = std::move(err);
  }
  // The app hangs up once `when` holds (checked every few milliseconds).
  void HangUpWhen(std::function<bool()> when) { hang_up_ = std::move(when); }

  std::string_view method() const override { return method_; }
  // The fake keeps a single path, already decoded, and returns it as the target too. What the
  // server's own decoding adds can thus be tested just over the real socket.
  std::string_view target() const override { return path_; }
  const std::string& path() const override { return path_; }
  // An absent header reads as an empty view, the same as one set to "". The view points into
  // fields_, and ServeHTTP keeps the token's view across the body read, so the fields must stay
  // unchanged while a request is being served.
  std::string_view header(std::string_view name) const override {
    auto it = fields_.find(name);
    return it == fields_.end() ? std::string_view() : std::string_view(it->value());
  }
  std::optional<uint64_t> contentLength() const override { return length_; }
  // The end of the body is reported as success with *got at 0, which follows from the arithmetic
  // below: once read_ equals the body's size, the chunk is empty.
  awaitable<base::Error> readBody(char* buf, size_t n, size_t* got) override {
    *got = 0;
    // This check comes before the subtraction further down. With a failure set after 20 bytes, the
    // first read stops at 20 and the second one ends here with the error.
    if (fail_after_ && read_ >= *fail_after_) co_return fail_;
    // Capping a read at 1000 bytes forces the reader to loop for larger bodies. Since read_ does
    // not pass the body's size, the unsigned subtraction cannot wrap.
    size_t chunk = std::min({n, body_.size() - read_, size_t{1000}});  // short reads
    // Stops exactly at the failure point, so a read that crosses it is shortened rather than
    // failed and the bytes before the error still reach the reader.
    if (fail_after_) chunk = std::min(chunk, *fail_after_ - read_);
    std::memcpy(buf, body_.data() + read_, chunk);
    read_ += chunk;
    *got = chunk;
    co_return base::Error();
  }
  // Checks the hang-up condition every few milliseconds on `io` while
  // the face watches.
  void onPeerGone(std::function<void()> fn) override {
    // The previous watch ends first, so onPeerGone(nullptr) stops the polling. callAndRelay relies
    // on this: its callback refers to a canceller in its own frame, which must not be called after
    // that frame is gone.
    if (watch_) watch_->cancel();
    watch_.reset();
    // Tests that set no hang-up condition, or no loop to run the timer on, get no watch at all and
    // leave no timer pending.
    if (!fn || !hang_up_ || !io) return;
    // Shared between watch_ and the pending wait's handler, so the timer outlives the reset above
    // until the cancelled handler has run.
    watch_ = std::make_shared<asio::steady_timer>(*io);
    poll(watch_, std::move(fn));
  }
  // Arms one wait of 5 ms. The handler re-arms by calling this method again, so one wait at a time
  // is pending for a given watch.
  void poll(std::shared_ptr<asio::steady_timer> t, std::function<void()> fn) {
    t->expires_after(5ms);
    t->async_wait([this, t, fn = std::move(fn)](const errorCode& ec) mutable {
      if (ec) return;  // no longer watched
      // Once the condition holds, the callback runs a single time and the polling stops, because
      // this path returns without arming the timer again.
      if (hang_up_()) {
        fn();
        return;
      }
      poll(t, std::move(fn));
    });
  }
  // Just counts. httpFace::serve sends the answer while ServeHTTP leaves that to its caller, so
  // the count shows whether the wrapper did its part.
  awaitable<void> send() override {
    ++sends;
    co_return;
  }

  size_t bytesRead() const { return read_; }
  // A reference, so a test that looks at it after the run sees what the code under test wrote.
  BufferedResponse& res = response_;
  int sends = 0;
  // Left null by tests that need no hang-up. The fixture's serve() sets it for the length of one
  // run and clears it again, because the loop it points into ends there.
  asio::io_context* io = nullptr;  // where the hang-up is watched

 private:
  std::string method_, path_, body_;
  std::optional<uint64_t> length_;
  boost::beast::http::fields fields_;
  size_t read_ = 0;
  // Empty means that reads do not fail. A value of 0 is different: it fails the very first read.
  std::optional<size_t> fail_after_;
  base::Error fail_;
  std::function<bool()> hang_up_;
  std::shared_ptr<asio::steady_timer> watch_;
};

// Runs the coroutine to its end on a loop of its own, so a plain test body can call it like a
// function.
base::Error readLimited(httpExchange& ex, int64_t limit, std::string* out) {
  asio::io_context io;
  base::Error err;
  // Set in the completion handler. A coroutine that was left suspended would otherwise leave err
  // at its default, which reads as success.
  bool done = false;
  asio::co_spawn(io, readLimitedBody(ex, limit, out), [&](std::exception_ptr, base::Error e) {
    err = std::move(e);
    done = true;
  });
  io.run();
  EXPECT_TRUE(done);
  return err;
}

TEST(ReadLimitedBody, LimitAndFailures) {
  std::string got;
  {
    // A body of exactly the limit is accepted. The reader may take up to 101 bytes, finds the end
    // after 100, and 100 is not greater than the limit.
    FakeExchange ex("POST", "/", std::string(100, 'x'));
    EXPECT_TRUE(readLimited(ex, 100, &got).ok());
    EXPECT_EQ(got.size(), 100u);
  }
  {
    FakeExchange ex("POST", "/", std::string(101, 'x'));
    ex.Chunked();  // no declared length: the limit is found by reading
    base::Error err = readLimited(ex, 100, &got);
    EXPECT_EQ(err.message(), "apprund: request body exceeds 100 bytes");
    EXPECT_EQ(ex.bytesRead(), 101u) << "reads at most limit + 1 bytes";
  }
  {
    // The fake would hand out 1000 bytes at a time, so a count of 101 shows that the reader itself
    // asks for no more than the limit plus one.
    FakeExchange ex("POST", "/", std::string(5000, 'x'));
    ex.Chunked();
    EXPECT_FALSE(readLimited(ex, 100, &got).ok());
    EXPECT_EQ(ex.bytesRead(), 101u) << "reads at most limit + 1 bytes";
  }
  {
    // The body is empty and just the declared length is too large: 101 against a limit of 100.
    // With no byte read, the error can come from nothing but the declaration.
    FakeExchange ex("POST", "/", "");
    ex.DeclareLength(101);  // refused on the declared length, before reading
    EXPECT_EQ(readLimited(ex, 100, &got).message(), "apprund: request body exceeds 100 bytes");
    EXPECT_EQ(ex.bytesRead(), 0u);
  }
  {
    // 50 bytes are well under the limit, so the error after 20 of them is the read's own. It must
    // keep its cause: base::Is still finds it under the added prefix.
    const base::Error cause = base::NewError("unexpected EOF");
    FakeExchange ex("POST", "/", std::string(50, 'x'));
    ex.FailReadsAfter(20, cause);
    base::Error err = readLimited(ex, 100, &got);
    EXPECT_EQ(err.message(), "apprund: read request body: unexpected EOF");
    EXPECT_TRUE(base::Is(err, cause));
  }
}

// ---------------------------------------------------------------------------
// ServeHTTP against a stand-in platform.

struct ObservedCall {
  // The strings are copies, because OnCall receives views that need not outlive the call.
  std::string verb, action;
  // 0 when the proxy refused the request itself or the upstream call failed. Otherwise it is the
  // platform's status, even where the app was given another one, such as 304 answered as 502.
  int status;
  // The problem document exactly as the app received it, or empty for a successful call, whose
  // result is not passed to the observer.
  std::string body;
  std::string error;  // "" when none
};

// Locked because in the socket tests the calls arrive from the thread that runs ServeLocal, while
// the test's own thread reads them.
class RecordingObserver : public Observer {
 public:
  void OnCall(std::string_view verb, std::string_view action, int status, std::string_view body,
              const base::Error& err) override {
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back({std::string(verb), std::string(action), status, std::string(body),
                      err.ok() ? "" : err.message()});
  }
  // Returns a copy made under the lock, so a test can index and iterate while further calls are
  // being recorded.
  std::vector<ObservedCall> Calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ObservedCall> calls_;
};

// The exact document writeProblem makes for these fields.
std::string doc(std::string_view klass, std::string_view title, int status,
                std::string_view detail, std::string_view code, std::string_view extra = "") {
  // The comparison is byte for byte, so the order of the keys matters: type, title, status,
  // detail, code, class, then the extras. Detail and code go in unescaped; a caller whose text
  // needs escaping must pass it already escaped.
  std::string out = fmt::format(R"({{"type":"tag:korvel.dev,2026:problem:{}","title":"{}","status":{})",
                                klass, title, status);
  // An empty detail or code drops its key altogether instead of writing an empty string. The
  // "conflict" row with an empty message depends on this.
  if (!detail.empty()) out += fmt::format(R"(,"detail":"{}")", detail);
  if (!code.empty()) out += fmt::format(R"(,"code":"{}")", code);
  // The extra text stands between the class and the closing brace and must bring its own leading
  // comma, as in ,"retryAfter":5.
  out += fmt::format(R"(,"class":"{}"{}}})", klass, extra);
  // The document ends with a newline, which is part of the bytes compared.
  return out + "\n";
}
// `text` as it stands inside a problem document's JSON string (the texts
// used here hold no control characters).
std::string jsonText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}
// Class and title belong together in pairs. The status alone does not select the pair: a 404 is
// app-usage-error with code "not_found" but policy-denied with "document_not_readable", and a 502
// with "result_too_large" is limit-exceeded.
constexpr std::string_view kAppUsage = "app-usage-error";
constexpr std::string_view kUsageTitle = "the request was invalid";
constexpr std::string_view kPolicy = "policy-denied";
constexpr std::string_view kPolicyTitle = "the platform refused this request under its governance policy";
constexpr std::string_view kPlatform = "platform-refusal";
constexpr std::string_view kPlatformTitle = "the platform could not complete the request";
constexpr std::string_view kLimit = "limit-exceeded";
constexpr std::string_view kLimitTitle = "a platform limit was exceeded";

class ServeHTTPTest : public ::testing::Test {
 protected:
  // The proxy starts without an exchange registry and without a file scope, so the session
  // credential applies and read-back is refused. Tests that need either one set it on p before
  // serving. The drain gate matters just to the test that goes through httpFace.
  ServeHTTPTest() {
    p.upstreamBaseURL = platform.base_url();
    p.tapCredential = std::string(kSession);
    p.authToken = std::string(kFacePeerToken);
    p.log = log;
    p.observer = observer;
    p.localDrain = std::make_shared<localDrainGate>();
  }

  // A request with the session's token unless `auth` says otherwise.
  FakeExchange& Serve(std::string method, std::string path, std::string body = "",
                      std::optional<std::string> auth = std::nullopt) {
    // Replaces the previous exchange, so the reference returned by an earlier Serve is invalid
    // from here on.
    ex = std::make_unique<FakeExchange>(std::move(method), std::move(path), std::move(body));
    // Passing "" sets an empty Authorization value rather than leaving the header out; both yield
    // an empty token.
    ex->Set("Authorization", auth ? *auth : "Bearer " + std::string(kFacePeerToken));
    serve(*ex);
    EXPECT_EQ(ex->res.writes, 1) << "exactly one response";
    return *ex;
  }

  // Each run gets a fresh loop, built after the test has finished changing p. A test that has to
  // prepare its exchange by hand calls this directly and skips the checks in Serve.
  void serve(FakeExchange& e) {
    testLoop loop(p);
    e.io = &loop.io();
    loop.run(ServeHTTP(loop.env(), e));
    e.io = nullptr;
  }

  StandInPlatform platform;
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  proxy p;
  std::unique_ptr<FakeExchange> ex;
};

TEST_F(ServeHTTPTest, LocalRefusals) {
  // obs_verb and obs_action are what the observer must see. They stay empty when routing itself
  // fails and are filled once the route has matched, even if a later step refuses.
  struct Case {
    std::string name, method, path, body;
    std::optional<std::string> auth;
    int status;
    std::string document;
    std::string obs_verb, obs_action;
    std::string log;  // the one WARN record, or ""
  };
  // Same length as the right token and different in the last byte alone, so a comparison that
  // checked just the length or a prefix would let it through.
  const std::string bad_token = "Bearer " + std::string(kFacePeerToken.substr(0, kFacePeerToken.size() - 1)) + "0";
  // One document serves all the 401 rows: the app is not told whether the header was missing, had
  // the wrong scheme or carried a wrong token.
  const std::string invalid =
      doc(kPolicy, kPolicyTitle, 401, "apprund: udsproxy: invalid or missing auth token",
          "invalid_token");
  const std::string kAuthLog = "apprund: udsproxy(http) rejected connection with invalid peer-auth token";
  // Several rows carry two faults at once to pin down the order of the checks. A GET with an
  // oversized body must yield 405, and a wrong token with an oversized body must yield 401. The
  // row with the action "a b" passes routing and the token check and fails in Validate, so its
  // verb and action are still observed.
  const Case cases[] = {
      {"method before token", "GET", "/v1/query", "", std::string(""), 405,
       doc(kAppUsage, kUsageTitle, 405, "no governed callback route for GET /v1/query", "method_not_allowed"),
       "", "", ""},
      {"no route", "POST", "/v1/query/", "", std::nullopt, 404,
       doc(kAppUsage, kUsageTitle, 404, "no governed callback route for POST /v1/query/", "not_found"),
       "", "", ""},
      {"empty suffix", "POST", "/v1/actions/", "", std::nullopt, 400,
       doc(kAppUsage, kUsageTitle, 400, "no governed callback route for POST /v1/actions/", "bad_request"),
       "", "", ""},
      {"route before body size", "GET", "/v1/query", std::string(kMaxRequestBodyBytes + 1, 'x'),
       std::nullopt, 405,
       doc(kAppUsage, kUsageTitle, 405, "no governed callback route for GET /v1/query", "method_not_allowed"),
       "", "", ""},
      {"no header", "POST", "/v1/actions/send", "", std::string(""), 401, invalid, "action", "send",
       kAuthLog},
      {"lower-case scheme", "POST", "/v1/actions/send", "", "bearer " + std::string(kFacePeerToken), 401,
       invalid, "action", "send", kAuthLog},
      {"no blank after scheme", "POST", "/v1/query", "", "Bearer" + std::string(kFacePeerToken), 401,
       invalid, "query", "", kAuthLog},
      {"last byte differs", "POST", "/v1/query", "", bad_token, 401, invalid, "query", "", kAuthLog},
      {"one byte longer", "POST", "/v1/query", "", "Bearer " + std::string(kFacePeerToken) + "x", 401,
       invalid, "query", "", kAuthLog},
      {"token before body size", "POST", "/v1/query", std::string(kMaxRequestBodyBytes + 1, 'x'),
       std::string("Bearer nope"), 401, invalid, "query", "", kAuthLog},
      {"body one byte over", "POST", "/v1/folds/notes", std::string(kMaxRequestBodyBytes + 1, 'x'),
       std::nullopt, 413,
       doc(kAppUsage, kUsageTitle, 413, "request body too large", "payload_too_large"), "fold_write",
       "notes", ""},
      {"action fails validation", "POST", "/v1/actions/a b", "{}", std::nullopt, 400,
       doc(kAppUsage, kUsageTitle, 400,
           "brokeruds: request Action contains characters outside the allowed charset",
           "bad_request"),
       "action", "a b", ""},
      {"read-back without file scope", "POST", "/v1/query",
       R"({"verb":"read_document_bytes","targetPath":"out.bin"})", std::nullopt, 400,
       doc(kAppUsage, kUsageTitle, 400,
           "apprund: read_document_bytes requires a per-invocation file scope; none is configured "
           "for this invocation",
           "bad_request"),
       "query", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log->Clear();
    // The observer is shared by all rows and not cleared, so exactly one new call is checked as a
    // difference. The log is cleared for each row instead.
    size_t before = observer->Calls().size();
    FakeExchange& got = Serve(c.method, c.path, c.body, c.auth);
    EXPECT_EQ(got.res.status, c.status);
    EXPECT_EQ(got.res.body, c.document);
    EXPECT_EQ(got.res.Header("Content-Type"), "application/problem+json");
    auto calls = observer->Calls();
    // Fatal on a mismatch, because the lines below take the last element.
    ASSERT_EQ(calls.size(), before + 1);
    const ObservedCall& call = calls.back();
    EXPECT_EQ(call.verb, c.obs_verb);
    EXPECT_EQ(call.action, c.obs_action);
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.body, c.document) << "the observer sees the bytes the app got";
    EXPECT_EQ(call.error, "");
    auto records = log->Records();
    if (c.log.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, base::LogLevel::kWarn);
      EXPECT_EQ(records[0].message, c.log);
      EXPECT_TRUE(records[0].attrs.empty());
    }
  }
  EXPECT_TRUE(platform.Received().empty()) << "no refusal reaches the platform";
}

TEST_F(ServeHTTPTest, ReadBackWithFileScopeIsRefusedWithoutTouchingDisk) {
  TempDir scope;
  // With a scope configured, the refusal for a missing scope no longer applies. The request gets
  // as far as the check behind allowReadBack, which callAndRelay sets to false for HTTP.
  p.fileScopeRoot = scope.path();
  FakeExchange& got =
      Serve("POST", "/v1/query",
            R"({"verb":"read_document_bytes","targetPath":")" + scope.Join("doc.bin") + R"("})");
  EXPECT_EQ(got.res.status, 400);
  EXPECT_EQ(got.res.body,
            doc(kAppUsage, kUsageTitle, 400,
                "apprund: the read-side file channel is only served over the framed governed "
                "socket, not the container HTTP path",
                "bad_request"));
  EXPECT_TRUE(platform.Received().empty());
  // access returns -1 when the path does not exist, so the refused call has left no file in the
  // scope.
  EXPECT_EQ(::access(scope.Join("doc.bin").c_str(), F_OK), -1);
}

TEST_F(ServeHTTPTest, ForwardsTheCallAndRelaysSuccessAsOK) {
  struct Case {
    std::string path, body;
    int platform_status;
    std::string platform_body;
    std::string upstream_path, verb, action;
  };
  // The platform statuses 201, 200, 204 and 299 cover the 2xx range up to its upper end, and the
  // app sees 200 for all of them. The bodies include plain text and an empty one, since the face
  // forwards them without parsing.
  const Case cases[] = {
      {"/v1/actions/ns:run.now", R"({"x":1})", 201, R"({"made":true})", "/v1/actions/ns:run.now",
       "action", "ns:run.now"},
      {"/v1/query", "not json, the platform judges", 200, "[1,2]", "/v1/query", "query", ""},
      {"/v1/synthesize", "", 204, "", "/v1/synthesize", "synthesize", ""},
      {"/v1/folds/notes", "{}", 299, "x", "/v1/folds/notes", "fold_write", "notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    log->Clear();
    // Neither of these headers may reach the app: the extra one is dropped, and text/plain gives
    // way to the face's own application/json.
    platform.On("POST", c.upstream_path,
                {.status = c.platform_status,
                 .headers = {{"X-Platform", "secret"}, {"Content-Type", "text/plain"}},
                 .body = c.platform_body});
    size_t seen = platform.Received().size();
    FakeExchange& got = Serve("POST", c.path, c.body);
    EXPECT_EQ(got.res.status, 200);
    EXPECT_EQ(got.res.body, c.platform_body);
    ASSERT_EQ(got.res.headers.size(), 1u) << "Content-Type is the only header set";
    EXPECT_EQ(got.res.Header("Content-Type"), "application/json");

    auto received = platform.Received();
    ASSERT_EQ(received.size(), seen + 1);
    const auto& up = received.back();
    EXPECT_EQ(up.method, "POST");
    EXPECT_EQ(up.target, c.upstream_path);
    EXPECT_EQ(up.body, c.body);
    // The app's peer token ends at the proxy; the platform gets the session's credential in its
    // place.
    EXPECT_EQ(up.Header("Authorization"), "Bearer " + std::string(kSession));
    EXPECT_EQ(up.Header("Content-Type"), "application/json");

    auto calls = observer->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().verb, c.verb);
    // Empty for the fixed paths, although the internal request then carries the verb as its
    // action: "/v1/query" is validated with the action "query" but observed with "".
    EXPECT_EQ(calls.back().action, c.action);
    // The observer gets the platform's own status, for instance 201, where the app got 200.
    EXPECT_EQ(calls.back().status, c.platform_status);
    EXPECT_EQ(calls.back().body, "");
    EXPECT_EQ(calls.back().error, "");

    auto records = log->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, base::LogLevel::kInfo);
    EXPECT_EQ(records[0].message, "apprund: udsproxy(http) upstream call completed");
    ASSERT_EQ(records[0].attrs.size(), 4u);
    EXPECT_EQ(records[0].attrs[0].key, "verb");
    EXPECT_EQ(AttrText(records[0], "verb"), c.verb);
    EXPECT_EQ(records[0].attrs[1].key, "action");
    EXPECT_EQ(AttrText(records[0], "action"), c.action);
    EXPECT_EQ(records[0].attrs[2].key, "status");
    EXPECT_EQ(AttrText(records[0], "status"), std::to_string(c.platform_status));
    // Just the key is checked, as the measured time differs from run to run.
    EXPECT_EQ(records[0].attrs[3].key, "duration_ms");
  }
}

TEST_F(ServeHTTPTest, BodyOfExactlyTheLimitIsForwarded) {
  platform.On("POST", "/v1/query", {.status = 200, .body = "{}"});
  // 1 << 20 is 1048576 bytes. The limit itself is allowed, because the size check refuses strictly
  // larger bodies.
  std::string body(kMaxRequestBodyBytes, 'b');
  FakeExchange& got = Serve("POST", "/v1/query", body);
  EXPECT_EQ(got.res.status, 200);
  ASSERT_EQ(platform.Received().size(), 1u);
  EXPECT_EQ(platform.Received()[0].body.size(), body.size());
}

TEST_F(ServeHTTPTest, RelaysPlatformRefusalsAsProblems) {
  // The message holds angle brackets so that the rows also check their escaping in the relayed
  // document.
  const std::string full_body =
      R"({"code":"rate_limit_exceeded","message":"slow <down>","bound":100,"counted":101,)"
      R"("requestId":"req-1","quotaKey":"calls/min"})";
  struct Case {
    std::string name;
    int status;
    std::string retry_after;  // "" sends none
    std::string body;
    std::string document;
    std::string retry_header;  // "" when none is set
    int answered = 0;          // the app's status, when not the platform's
  };
  // Retry-After takes two separate ways. The parsed seconds go into the document for 429 and 503
  // alike, but the response header is set for the 429 and not for the 503. A date or a negative
  // value parses to none and disappears from both. An answer without a usable code falls back to
  // "upstream returned status N", even if it had a message.
  const Case cases[] = {
      {"429 with seconds", 429, "30", full_body,
       doc(kLimit, kLimitTitle, 429, R"(slow \u003cdown\u003e)", "rate_limit_exceeded",
           R"(,"bound":100,"counted":101,"retryAfter":30,"quotaKey":"calls/min","requestId":"req-1")"),
       "30"},
      {"429 with a date", 429, "Wed, 21 Oct 2015 07:28:00 GMT", full_body,
       doc(kLimit, kLimitTitle, 429, R"(slow \u003cdown\u003e)", "rate_limit_exceeded",
           R"(,"bound":100,"counted":101,"quotaKey":"calls/min","requestId":"req-1")"),
       ""},
      {"429 negative", 429, "-1", full_body,
       doc(kLimit, kLimitTitle, 429, R"(slow \u003cdown\u003e)", "rate_limit_exceeded",
           R"(,"bound":100,"counted":101,"quotaKey":"calls/min","requestId":"req-1")"),
       ""},
      {"503 keeps retryAfter, no header", 503, "5", R"({"code":"unavailable","message":"later"})",
       doc(kPlatform, kPlatformTitle, 503, "later", "unavailable", R"(,"retryAfter":5)"), ""},
      {"400 not JSON", 400, "", "<html>no</html>",
       doc(kAppUsage, kUsageTitle, 400, "upstream returned status 400", ""), ""},
      {"500 empty code", 500, "", R"({"code":"","message":"m"})",
       doc(kPlatform, kPlatformTitle, 500, "upstream returned status 500", ""), ""},
      {"404 classed by the code table", 404, "", R"({"code":"document_not_readable","message":"no"})",
       doc(kPolicy, kPolicyTitle, 404, "no", "document_not_readable"), ""},
      {"empty message, zero bound", 409, "", R"({"code":"conflict","message":"","bound":0,"requestId":"","quotaKey":""})",
       doc(kAppUsage, kUsageTitle, 409, "", "conflict", R"(,"bound":0)"), ""},
      {"302 is not followed", 302, "", "", doc(kAppUsage, kUsageTitle, 302, "upstream returned status 302", ""), ""},
      // Answers with these statuses carry no body: the document goes as a 502.
      {"101 cannot carry the document", 101, "", "",
       doc(kPlatform, kPlatformTitle, 502, "upstream returned status 101", ""), "", 502},
      {"304 cannot carry the document", 304, "", "",
       doc(kPlatform, kPlatformTitle, 502, "upstream returned status 304", ""), "", 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a{.status = c.status, .body = c.body};
    if (!c.retry_after.empty()) a.headers.push_back({"Retry-After", c.retry_after});
    // Gives a client that follows redirects somewhere to go, so that relaying the 302 unchanged
    // shows it was not followed.
    if (c.status == 302) a.headers.push_back({"Location", "/v1/elsewhere"});
    platform.On("POST", "/v1/actions/send", a);
    FakeExchange& got = Serve("POST", "/v1/actions/send", "{}");
    EXPECT_EQ(got.res.status, c.answered != 0 ? c.answered : c.status);
    EXPECT_EQ(got.res.body, c.document);
    EXPECT_EQ(got.res.Header("Retry-After"), c.retry_header);
    auto calls = observer->Calls();
    ASSERT_FALSE(calls.empty());
    // The console gets the platform's 101 or 304 even though the app was answered 502.
    EXPECT_EQ(calls.back().status, c.status);
    EXPECT_EQ(calls.back().body, c.document);
    EXPECT_EQ(calls.back().verb, "action");
    EXPECT_EQ(calls.back().action, "send");
  }
}

TEST_F(ServeHTTPTest, UpstreamFailures) {
  {
    SCOPED_TRACE("answer over 1 MiB");
    // 1048577 bytes, one more than the 1 MiB an upstream answer may hold.
    platform.On("POST", "/v1/query", {.status = 200, .body = std::string((1 << 20) + 1, 'z')});
    FakeExchange& got = Serve("POST", "/v1/query", "{}");
    EXPECT_EQ(got.res.status, 502);
    EXPECT_EQ(got.res.body, doc(kLimit, kLimitTitle, 502,
                                "apprund: upstream response exceeded max size", "result_too_large"));
    auto calls = observer->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, 0);
    EXPECT_EQ(calls[0].error, "apprund: upstream response exceeded max size");
  }
  {
    SCOPED_TRACE("platform unreachable");
    log->Clear();
    platform.On("POST", "/v1/actions/send", {.hang_up = true});
    FakeExchange& got = Serve("POST", "/v1/actions/send", "{}");
    EXPECT_EQ(got.res.status, 502);
    auto calls = observer->Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Only the prefix is fixed; the rest depends on the network error. The observed text is then
    // used to build the expected document and log attribute, which shows that app, observer and
    // log were all given the same error.
    const std::string err = calls[1].error;
    EXPECT_TRUE(err.starts_with("apprund: upstream request transport error: ")) << err;
    EXPECT_EQ(err.find(std::to_string(platform.port())), std::string::npos)
        << "the platform's address is scrubbed: " << err;
    EXPECT_EQ(got.res.body,
              doc(kPlatform, kPlatformTitle, 502, jsonText(err), "platform_unreachable"));
    EXPECT_EQ(calls[1].body, got.res.body);
    auto records = log->WithMessage("apprund: udsproxy(http) upstream call failed");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, base::LogLevel::kWarn);
    ASSERT_EQ(records[0].attrs.size(), 4u);
    // A failed call has no status to log, so duration_ms moves up to the third place; in the
    // record of a completed call it is the fourth.
    EXPECT_EQ(records[0].attrs[2].key, "duration_ms");
    EXPECT_EQ(AttrText(records[0], "action"), "send");
    EXPECT_EQ(AttrText(records[0], "error"), err);
  }
}

TEST_F(ServeHTTPTest, ExchangeRegistryPicksTheCredential) {
  auto reg = std::make_shared<exchangeRegistry>();
  reg->put("xh_live", {.invocationID = "inv", .tap = "tap_x",
                       .deadline = std::chrono::system_clock::now() + 1h});
  // Its deadline passed a second ago, so the handle is present in the registry and must still not
  // resolve.
  reg->put("xh_old", {.invocationID = "inv", .tap = "tap_y",
                      .deadline = std::chrono::system_clock::now() - 1s});
  // A proxy with a registry reads X-Korvel-Exchange. The session credential is still set on p, but
  // it must not serve as a fallback when the handle is missing or does not resolve.
  p.exchanges = reg;
  platform.On("POST", "/v1/query", {.status = 200, .body = "{}"});
  // The same document for all three cases; whether the handle was missing or unresolvable shows in
  // the log alone. The escaped bytes are the UTF-8 form of an em dash, which stands unescaped in
  // the document.
  const std::string refused =
      doc(kAppUsage, kUsageTitle, 403,
          "apprund: no exchange context: governed calls are only served inside a dispatched "
          "exchange \xE2\x80\x94 present the exchange handle minted for the exchange this call "
          "belongs to",
          "no_exchange_context");
  struct Case {
    std::string handle, log;
  };
  for (const Case& c : {Case{"", "apprund: udsproxy(http) refused request with no exchange handle"},
                        Case{"xh_old", "apprund: udsproxy(http) refused request with an unresolvable exchange handle"},
                        Case{"xh_nope", "apprund: udsproxy(http) refused request with an unresolvable exchange handle"}}) {
    SCOPED_TRACE(c.handle);
    log->Clear();
    // Built by hand because Serve sets just the Authorization header and runs the request at once,
    // leaving no moment to add the handle.
    ex = std::make_unique<FakeExchange>("POST", "/v1/query", "{}");
    ex->Set("Authorization", "Bearer " + std::string(kFacePeerToken));
    if (!c.handle.empty()) ex->Set("X-Korvel-Exchange", c.handle);
    serve(*ex);
    EXPECT_EQ(ex->res.status, 403);
    EXPECT_EQ(ex->res.body, refused);
    auto records = log->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, c.log);
    EXPECT_EQ(AttrText(records[0], "verb"), "query");
  }
  EXPECT_TRUE(platform.Received().empty());

  ex = std::make_unique<FakeExchange>("POST", "/v1/query", "{}");
  ex->Set("Authorization", "Bearer " + std::string(kFacePeerToken));
  ex->Set("X-Korvel-Exchange", "xh_live");
  serve(*ex);
  EXPECT_EQ(ex->res.status, 200);
  ASSERT_EQ(platform.Received().size(), 1u);
  // The exchange's own credential, tap_x, goes upstream instead of the session's.
  EXPECT_EQ(platform.Received()[0].Header("Authorization"), "Bearer tap_x");
}

TEST_F(ServeHTTPTest, SheddingWrapper) {
  int completions = 0;
  testLoop loop(p);
  // httpFace keeps a reference to the environment, so the loop that owns it must outlive the face.
  // Both requests go through this one face and gate.
  httpFace face(loop.env(), [&completions] { ++completions; });

  // Admitted: served, the gate left, completion called.
  platform.On("POST", "/v1/query", {.status = 200, .body = "{}"});
  FakeExchange admitted("POST", "/v1/query", "{}");
  admitted.Set("Authorization", "Bearer " + std::string(kFacePeerToken));
  loop.run(face.serve(admitted));
  EXPECT_EQ(admitted.res.status, 200);
  EXPECT_EQ(admitted.sends, 1) << "the answer is out before the gate is left";
  EXPECT_EQ(completions, 1);
  // This line also prepares the second half: after waitOut the gate admits nobody, and no other
  // step closes it before the late request. Moving it would change what the checks below see.
  EXPECT_TRUE(p.localDrain->waitOut()->Fired()) << "the gate was left";

  // After the gate closed: shed before dispatch.
  size_t observed = observer->Calls().size();
  log->Clear();
  // Route, token and body are all valid, so nothing but the closed gate can be the reason for the
  // refusal.
  FakeExchange late("POST", "/v1/query", "{}");
  late.Set("Authorization", "Bearer " + std::string(kFacePeerToken));
  loop.run(face.serve(late));
  EXPECT_EQ(late.res.status, 503);
  EXPECT_EQ(late.res.Header("Connection"), "close");
  EXPECT_EQ(late.res.body,
            doc(kPlatform, kPlatformTitle, 503,
                "the local governed proxy is shutting down; this exchange arrived after shutdown "
                "drained and was shed before dispatch",
                ""));
  // Completion is reported for a shed request as well, so the count goes up although nothing was
  // served.
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(observer->Calls().size(), observed) << "a shed request is not observed";
  EXPECT_EQ(log->Count(), 0u);
  EXPECT_EQ(platform.Received().size(), 1u);
}

// A platform that echoes the credential in its error body: the app and the
// console see "[REDACTED]" in its place, and the rest of the text as sent.
TEST_F(ServeHTTPTest, CredentialEchoedByThePlatformNeverReachesTheApp) {
  // The proxy sends "Bearer kds_session", so the message repeats the whole header value, while
  // substr(7) cuts "Bearer " off and puts the bare credential into requestId. Both fields have to
  // be redacted.
  platform.SetHandler([](const testing::ReceivedRequest& r) {
    return Answer{.status = 403,
                  .body = R"({"code":"key_revoked","message":"credential )" +
                          r.Header("Authorization") + R"( revoked; ask p.example","requestId":")" +
                          r.Header("Authorization").substr(7) + R"("})"};
  });
  FakeExchange& got = Serve("POST", "/v1/actions/send", "{}");
  EXPECT_EQ(got.res.status, 403);
  EXPECT_EQ(got.res.body,
            doc(kPolicy, kPolicyTitle, 403, "credential Bearer [REDACTED] revoked; ask p.example",
                "key_revoked", R"(,"requestId":"[REDACTED]")"));
  EXPECT_EQ(got.res.body.find(kSession), std::string::npos);
  auto calls = observer->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, got.res.body);
}

// An app that hangs up while its call waits on the platform ends the call.
TEST_F(ServeHTTPTest, AppHangingUpCancelsItsCall) {
  // The delay is far longer than the hang-up takes to be noticed. If the cancellation did not
  // work, the call would end in 200 rather than 502.
  platform.On("POST", "/v1/query", {.status = 200, .body = "{}", .delay = 30s});
  ex = std::make_unique<FakeExchange>("POST", "/v1/query", "{}");
  ex->Set("Authorization", "Bearer " + std::string(kFacePeerToken));
  // Waits until the platform has the request, so the hang-up hits a call that is really under way
  // and not one still being set up.
  ex->HangUpWhen([this] { return !platform.Received().empty(); });
  serve(*ex);
  // The cancelled call is relayed like any other failure: a document is still written and the call
  // is still observed, even with no one left to read the answer.
  EXPECT_EQ(ex->res.status, 502);
  EXPECT_NE(ex->res.body.find(R"("code":"platform_unreachable")"), std::string::npos);
  EXPECT_NE(ex->res.body.find("context canceled"), std::string::npos) << ex->res.body;
  auto calls = observer->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].error.find("context canceled"), std::string::npos) << calls[0].error;
  EXPECT_EQ(log->WithMessage("apprund: udsproxy(http) upstream call failed").size(), 1u);
}

// ---------------------------------------------------------------------------
// Over a real socket: what the HTTP server and the face decide together.

class FaceOverSocket : public ::testing::Test {
 protected:
  FaceOverSocket() {
    opts.log = base::DiscardLogger();
    opts.socketPath = dir.Join("s/uds.sock");
    opts.upstreamBaseURL = platform.base_url();
    opts.tapCredential = std::string(kSession);
    opts.authToken = std::string(kFacePeerToken);
    opts.observer = observer;
    auto [ctx, c] = base::WithCancel(base::Context::Background());
    cancel = c;
    // ctx is captured by an initialiser because it is a structured binding. ServeLocal holds this
    // thread until the context is cancelled, so the test body runs beside it.
    thread = std::thread([this, ctx = ctx] {
      result = ServeLocal(ctx, opts);
      done.Fire();
    });
    // Waits up to 500 times 10 ms, about 5 seconds, for the socket to accept. Running out of tries
    // is not reported here; the test's own Dial then fails.
    for (int i = 0; i < 500 && !client_ready(); ++i) std::this_thread::sleep_for(10ms);
  }
  // Cancel has to come before join, which would otherwise wait for a server that has no reason to
  // stop. Joining here also ends the thread before the members it uses are destroyed.
  ~FaceOverSocket() override {
    cancel();
    thread.join();
  }
  // Connects and drops the connection without sending a request, so the probes leave no trace in
  // the observer's calls.
  bool client_ready() {
    UdsClient probe;
    return probe.Dial(opts.socketPath);
  }

  // One response: head and a Content-Length body.
  static std::string readResponse(UdsClient& c) {
    // The read may bring in part of the body along with the head. If the blank line starts at
    // offset 96 and 110 bytes have arrived, 110 - 100 = 10 body bytes are there; with a
    // Content-Length of 15, five more are read.
    std::string head = c.ReadUntil("\r\n\r\n", 10s);
    size_t at = head.find("Content-Length: ");
    if (at == std::string::npos) return head;
    size_t end = head.find("\r\n\r\n");
    size_t have = head.size() - (end + 4);
    // 16 is the length of "Content-Length: ", and stoul stops at the carriage return after the
    // digits.
    size_t want = std::stoul(head.substr(at + 16));
    return want > have ? head + c.ReadN(want - have, 10s) : head;
  }
  static std::string auth() { return "Authorization: Bearer " + std::string(kFacePeerToken) + "\r\n"; }

  TempDir dir;
  StandInPlatform platform;
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  ServeLocalOptions opts;
  base::CancelFunc cancel;
  std::thread thread;
  oneShot done;
  base::Error result;
};

TEST_F(FaceOverSocket, RefusalOrderIsRouteTokenThenSize) {
  // 2097152 is twice the limit. The length is just declared and no body follows, so each answer
  // must come from the head alone.
  const std::string huge = "Content-Length: 2097152\r\n";
  struct Case {
    std::string request;
    std::string status_line;
  };
  // The first request is wrong in method, token and size, the second in token and size, the last
  // two in size alone. The answers 405, 401 and 413 therefore show the order of the checks.
  const Case cases[] = {
      {"GET /v1/query HTTP/1.1\r\nHost: unix\r\n" + huge + "\r\n", "HTTP/1.1 405 "},
      {"POST /v1/query HTTP/1.1\r\nHost: unix\r\nAuthorization: Bearer x\r\n" + huge + "\r\n",
       "HTTP/1.1 401 "},
      {"POST /v1/query HTTP/1.1\r\nHost: unix\r\n" + auth() + huge + "\r\n", "HTTP/1.1 413 "},
      {"POST /v1/query HTTP/1.1\r\nHost: unix\r\n" + auth() + huge +
           "Expect: 100-continue\r\n\r\n",
       "HTTP/1.1 413 "},  // refused before the client is asked for the body
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    UdsClient cl;
    ASSERT_TRUE(cl.Dial(opts.socketPath));
    ASSERT_TRUE(cl.Send(c.request));
    std::string got = readResponse(cl);
    EXPECT_EQ(got.rfind(c.status_line, 0), 0u) << got;
    EXPECT_EQ(got.find("100 Continue"), std::string::npos) << got;
    // The unsent body cannot be skipped: the connection ends.
    cl.ReadToEnd(5s);
    EXPECT_TRUE(cl.closed());
  }
  EXPECT_TRUE(platform.Received().empty());
}

// A body one byte over the limit, written in full before reading, declared
// or chunked: the client still reads the 413 document (the server closes
// without resetting the connection), and the refusal is observed.
TEST_F(FaceOverSocket, OversizedBodyWrittenInFullStillGetsItsAnswer) {
  const std::string body(1048577, 'x');
  std::string chunked;
  // 1048577 is 16 times 65536 plus 1: sixteen chunks headed by "10000", the size in hex, and a
  // last one of a single byte. The zero-size chunk after the loop ends the body.
  for (size_t at = 0; at < body.size(); at += 65536) {
    size_t n = std::min<size_t>(65536, body.size() - at);
    chunked += fmt::format("{:x}\r\n", n) + body.substr(at, n) + "\r\n";
  }
  chunked += "0\r\n\r\n";
  // The first request can be refused on its declared length before any of the body is read; the
  // second has none, so the excess byte is found by reading.
  const std::string requests[] = {
      "POST /v1/query HTTP/1.1\r\nHost: unix\r\n" + auth() +
          "Content-Length: 1048577\r\n\r\n" + body,
      "POST /v1/query HTTP/1.1\r\nHost: unix\r\n" + auth() +
          "Transfer-Encoding: chunked\r\n\r\n" + chunked,
  };
  for (const std::string& request : requests) {
    UdsClient cl;
    ASSERT_TRUE(cl.Dial(opts.socketPath));
    ASSERT_TRUE(cl.Send(request)) << "the connection was reset while the body was sent";
    std::string got = readResponse(cl);
    EXPECT_EQ(got.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find(R"("code":"payload_too_large")"), std::string::npos) << got;
  }
  auto calls = observer->Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const ObservedCall& c : calls) {
    EXPECT_EQ(c.verb, "query");
    EXPECT_EQ(c.status, 0);
    EXPECT_NE(c.body.find(R"("status":413)"), std::string::npos) << c.body;
  }
  EXPECT_TRUE(platform.Received().empty());
}

TEST_F(FaceOverSocket, HttpDetails) {
  // Echoes the target and body the platform received, so the client's answer shows what was
  // forwarded.
  platform.SetHandler([](const testing::ReceivedRequest& r) {
    return Answer{.status = 200, .body = "echo:" + r.target + ":" + r.body};
  });
  {
    SCOPED_TRACE("Expect: 100-continue is answered");
    UdsClient cl;
    ASSERT_TRUE(cl.Dial(opts.socketPath));
    // Sends the head alone. The five body bytes follow once the interim response has arrived, as a
    // client that waits for permission would do.
    ASSERT_TRUE(cl.Send("POST /v1/query HTTP/1.1\r\nHost: unix\r\n" + auth() +
                        "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_EQ(cl.ReadUntil("\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(cl.Send("hello"));
    std::string got = readResponse(cl);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\necho:/v1/query:hello")) << got;
  }
  {
    SCOPED_TRACE("chunked body, then a pipelined second request; second decoding of the target");
    UdsClient cl;
    ASSERT_TRUE(cl.Dial(opts.socketPath));
    // "%253A" becomes "%3A" in the server's decoding and ":" in matchCallbackRoute's. The chunks
    // "abc" and "de" must join to "abcde", and the second request is sent in the same write, so
    // its bytes must survive the reading of the first body.
    ASSERT_TRUE(cl.Send("POST /v1/actions/ns%253Arun HTTP/1.1\r\nHost: unix\r\n" + auth() +
                        "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
                        "POST /v1/folds/f HTTP/1.1\r\nHost: unix\r\n" + auth() +
                        "Content-Length: 2\r\n\r\n{}"));
    std::string first = readResponse(cl);
    EXPECT_TRUE(first.ends_with("echo:/v1/actions/ns:run:abcde")) << first;
    std::string second = readResponse(cl);
    EXPECT_TRUE(second.ends_with("echo:/v1/folds/f:{}")) << second;
    // Both calls are recorded by now, because the relay informs the observer before it writes a
    // successful answer. The first of the two is therefore the last but one.
    auto calls = observer->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].action, "ns:run");
  }
  {
    SCOPED_TRACE("request header of nearly 1 MiB");
    std::string pad;
    // Sixteen values of 60000 bytes make 960000, a little below 1048576 even with the names and
    // the other headers added.
    for (int i = 0; i < 16; ++i)
      pad += fmt::format("X-Pad-{}: {}\r\n", i, std::string(60 * 1000, 'p'));
    UdsClient cl;
    ASSERT_TRUE(cl.Dial(opts.socketPath));
    ASSERT_TRUE(cl.Send("POST /v1/query HTTP/1.1\r\nHost: unix\r\n" + auth() + pad +
                        "Content-Length: 2\r\n\r\n{}"));
    std::string got = readResponse(cl);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.substr(0, 200);
  }
  {
    SCOPED_TRACE("malformed request");
    UdsClient cl;
    ASSERT_TRUE(cl.Dial(opts.socketPath));
    // The Host line lacks its colon, so the head cannot be parsed and the refusal is the HTTP
    // server's own.
    ASSERT_TRUE(cl.Send("POST /v1/query HTTP/1.1\r\nHost unix\r\n\r\n"));
    // Reads to the end of the stream instead of by Content-Length, since the connection must be
    // closed after this answer.
    std::string got = cl.ReadToEnd(5s);
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << got;
    EXPECT_TRUE(cl.closed());
  }
}

}  // namespace
}  // namespace korvel::apprund
