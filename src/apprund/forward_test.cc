#include "apprund/forward.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "apprund/exchange.h"
#include "apprund/serve_local.h"
#include "apprund/test_loop.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"
#include "testing/closed_port.h"
#include "testing/recording_logger.h"
#include "testing/stand_in_platform.h"
#include "testing/temp_dir.h"
#include "testing/uds_client.h"

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using brokeruds::Request;
using brokeruds::Response;
using testing::Answer;
using testing::AttrText;
using testing::RecordingLogger;
using testing::StandInPlatform;

constexpr char kPeerToken[] = "peer-token-0123456789";
constexpr char kTap[] = "tap_session_credential";

Request actionCall(std::string verb = "action", std::string action = "ns:run.now") {
  Request r;
  r.Kind = "action";
  r.Verb = std::move(verb);
  r.Action = std::move(action);
  r.AuthToken = kPeerToken;
  return r;
}

Response refused(std::string error, std::string outcome = "") {
  Response r;
  r.Outcome = std::move(outcome);
  r.Error = std::move(error);
  return r;
}

// A proxy record pointed at the stand-in platform, logging to `log`.
proxy proxyFor(const StandInPlatform& platform, std::shared_ptr<RecordingLogger> log) {
  ServeLocalOptions opts;
  opts.log = std::move(log);
  opts.upstreamBaseURL = platform.base_url();
  opts.tapCredential = kTap;
  opts.authToken = kPeerToken;
  return *newProxy(opts);
}

Response forward(const proxy& p, const Request& req) {
  testLoop loop(p);
  return loop.run(handleRequest(loop.env(), req));
}

std::string framed(std::string_view body) {
  auto n = static_cast<uint32_t>(body.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         std::string(body);
}

// ServeLocal on a private socket, on a thread of its own, until destroyed.
class ServingProxy {
 public:
  ServingProxy(const StandInPlatform& platform, std::shared_ptr<base::Logger> log) {
    ServeLocalOptions opts;
    opts.log = std::move(log);
    opts.socketPath = dir_.Join("proxy.sock");
    opts.upstreamBaseURL = platform.base_url();
    opts.tapCredential = kTap;
    opts.authToken = kPeerToken;
    socket_ = opts.socketPath;
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel_ = cancel;
    thread_ = std::thread([this, ctx = ctx, opts] { result_ = ServeLocal(ctx, opts); });
  }
  ~ServingProxy() {
    cancel_();
    thread_.join();
    EXPECT_TRUE(result_.ok()) << result_.message();
  }

  // Sends one request frame and returns the answer's body ("" when none).
  std::string Call(std::string_view body) {
    testing::UdsClient c;
    bool dialed = false;
    for (int i = 0; i < 500 && !(dialed = c.Dial(socket_)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(dialed);
    EXPECT_TRUE(c.Send(framed(body)));
    std::string head = c.ReadN(4, 10s);
    if (head.size() < 4) return "";
    uint32_t n = 0;
    for (char b : head) n = n << 8 | static_cast<unsigned char>(b);
    return c.ReadN(n, 10s);
  }

 private:
  testing::TempDir dir_;
  std::string socket_;
  base::CancelFunc cancel_;
  std::thread thread_;
  base::Error result_;
};

// Header names that the client adds by itself and the test ignores.
std::set<std::string> headerNames(const testing::ReceivedRequest& r) {
  std::set<std::string> names;
  for (const auto& [k, v] : r.headers) {
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower != "host" && lower != "content-length" && lower != "user-agent") names.insert(lower);
  }
  return names;
}

TEST(ForwardOverSocket, ActionCallReachesThePlatformAndItsAnswerComesBack) {
  StandInPlatform platform;
  platform.On("POST", "/v1/actions/ns:run.now", {.status = 200, .body = R"({ "done": true })"});
  auto log = std::make_shared<RecordingLogger>();
  std::string answer;
  {
    ServingProxy srv(platform, log);
    // Fields that are carried but never forwarded ride along; without a
    // registry any exchange handle is ignored.
    answer = srv.Call(
        R"({"kind":"action","verb":"action","action":"ns:run.now","params_json":{"a": [1, 2]},)"
        R"("auth_token":"peer-token-0123456789","traceparent":"00-abc-def-01",)"
        R"("run_id":"run-1","exchange_handle":"xh-anything"})");
  }
  EXPECT_EQ(answer, R"({"summary":{"done":true},"outcome":"ok"})");

  auto got = platform.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/v1/actions/ns:run.now");
  EXPECT_EQ(got[0].body, R"({"a": [1, 2]})");  // the raw params, byte for byte
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer tap_session_credential");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(headerNames(got[0]), (std::set<std::string>{"authorization", "content-type"}));

  auto done = log->WithMessage("apprund: udsproxy upstream call completed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].level, base::LogLevel::kInfo);
  std::vector<std::string> keys;
  for (const auto& a : done[0].attrs) keys.push_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"verb", "action", "status", "duration_ms"}));
  EXPECT_EQ(AttrText(done[0], "verb"), "action");
  EXPECT_EQ(AttrText(done[0], "action"), "ns:run.now");
  EXPECT_EQ(AttrText(done[0], "status"), "200");
}

TEST(ForwardOverSocket, RefusalComesBackAsAFrame) {
  StandInPlatform platform;
  auto log = std::make_shared<RecordingLogger>();
  std::string answer;
  {
    ServingProxy srv(platform, log);
    answer = srv.Call(R"({"kind":"action","verb":"action","action":"x","auth_token":"nope"})");
  }
  EXPECT_EQ(answer, R"({"error":"apprund: udsproxy: invalid or missing auth token"})");
  EXPECT_TRUE(platform.Received().empty());
}

// Every refusal made before the upstream call: no request reaches the
// platform, and only the token refusal is logged.
TEST(HandleRequest, RefusalsBeforeTheCall) {
  const std::string kBadToken = "apprund: udsproxy: invalid or missing auth token";
  struct Case {
    const char* name;
    std::string configuredToken;
    Request req;
    Response want;
    bool logsTokenRefusal;
  };
  auto with = [](Request r, auto&& change) {
    change(r);
    return r;
  };
  std::vector<Case> cases = {
      {"no token configured, none presented", "",
       with(actionCall(), [](Request& r) { r.AuthToken = ""; }), refused(kBadToken), true},
      {"no token configured, one presented", "", actionCall(), refused(kBadToken), true},
      {"last byte differs", kPeerToken,
       with(actionCall(), [](Request& r) { r.AuthToken.back() ^= 1; }), refused(kBadToken), true},
      {"one byte longer", kPeerToken,
       with(actionCall(), [](Request& r) { r.AuthToken += "x"; }), refused(kBadToken), true},
      {"empty kind", kPeerToken, with(actionCall(), [](Request& r) { r.Kind = ""; }),
       refused("apprund: udsproxy only accepts KindAction requests"), false},
      {"file kind", kPeerToken, with(actionCall(), [](Request& r) { r.Kind = "file"; }),
       refused("apprund: udsproxy only accepts KindAction requests"), false},
      {"query without action", kPeerToken, actionCall("query", ""),
       refused("apprund: invalid request: brokeruds: request Action is required for "
               "action-kind requests"),
       false},
      {"action with a slash", kPeerToken, actionCall("action", "a/b"),
       refused("apprund: invalid request: brokeruds: request Action contains characters "
               "outside the allowed charset"),
       false},
      {"unknown verb", kPeerToken, actionCall("delete", "x"),
       refused(R"(apprund: unsupported verb "delete")"), false},
      {"read-back without a file scope", kPeerToken,
       with(actionCall("query", "q"),
            [](Request& r) {
              r.ParamsJSON = R"({"verb":"read_document_bytes","targetPath":"/tmp/x"})";
            }),
       refused("apprund: read_document_bytes requires a per-invocation file scope; none is "
               "configured for this invocation"),
       false},
  };
  StandInPlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<RecordingLogger>();
    proxy p = proxyFor(platform, log);
    p.authToken = c.configuredToken;
    EXPECT_EQ(forward(p, c.req), c.want);
    auto recs = log->Records();
    if (c.logsTokenRefusal) {
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].level, base::LogLevel::kWarn);
      EXPECT_EQ(recs[0].message,
                "apprund: udsproxy rejected connection with invalid peer-auth token");
      EXPECT_TRUE(recs[0].attrs.empty());
    } else {
      EXPECT_TRUE(recs.empty());
    }
  }
  EXPECT_TRUE(platform.Received().empty());
}

TEST(HandleRequest, ExchangeRegistryDecidesTheCredential) {
  StandInPlatform platform;
  platform.On("POST", "/v1/query", {.status = 200, .body = "{}"});
  auto log = std::make_shared<RecordingLogger>();
  proxy p = proxyFor(platform, log);
  auto now = std::chrono::system_clock::now();
  p.exchanges = std::make_shared<exchangeRegistry>([now] { return now; });
  p.exchanges->put("live", {.invocationID = "inv", .tap = "tap_exchange", .deadline = now + 1s});
  p.exchanges->put("ends-now", {.invocationID = "inv", .tap = "tap_old", .deadline = now});

  const std::string kNoContext =
      "apprund: no exchange context: governed calls are only served inside a dispatched "
      "exchange \xE2\x80\x94 present the exchange handle minted for the exchange this call "
      "belongs to";
  struct Case {
    std::string handle;
    std::string logged;
  };
  for (const Case& c : std::vector<Case>{
           {"", "apprund: udsproxy refused request with no exchange handle"},
           {"unknown", "apprund: udsproxy refused request with an unresolvable exchange handle"},
           {"ends-now", "apprund: udsproxy refused request with an unresolvable exchange handle"},
       }) {
    SCOPED_TRACE(c.handle);
    log->Clear();
    Request r = actionCall("query", "q");
    r.ExchangeHandle = c.handle;
    EXPECT_EQ(forward(p, r),
              refused(kNoContext, "no_exchange_context"));
    auto recs = log->Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].level, base::LogLevel::kWarn);
    EXPECT_EQ(recs[0].message, c.logged);
    ASSERT_EQ(recs[0].attrs.size(), 2u);
    EXPECT_EQ(recs[0].attrs[0].key, "verb");
    EXPECT_EQ(AttrText(recs[0], "verb"), "query");
    EXPECT_EQ(recs[0].attrs[1].key, "action");
    EXPECT_EQ(AttrText(recs[0], "action"), "q");
  }
  EXPECT_TRUE(platform.Received().empty());

  Request r = actionCall("query", "q");
  r.ExchangeHandle = "live";
  EXPECT_EQ(forward(p, r).Outcome, "ok");
  auto got = platform.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer tap_exchange");
}

TEST(HandleRequest, PlatformAnswersMapOntoTheResponse) {
  struct Case {
    const char* name;
    Answer answer;
    Response want;
  };
  Response quota = refused("monthly quota reached", "quota_limit_reached");
  quota.Bound = 100;
  quota.Counted = 100;
  Response zeroBound = refused("", "over");
  zeroBound.Bound = 0;
  Response ok204;
  ok204.Outcome = "ok";
  std::vector<Case> cases = {
      {"204 without a body", {.status = 204}, ok204},
      {"429 with a quota body",
       {.status = 429,
        .headers = {{"Retry-After", "30"}},
        .body = R"({"code":"quota_limit_reached","message":"monthly quota reached",)"
                R"("bound":100,"counted":100,"requestId":"r1","quotaKey":"k"})"},
       quota},
      {"code with a zero bound and no message",
       {.status = 403, .body = R"({"CODE":"over","Bound":0})"},
       zeroBound},
      {"500 with HTML", {.status = 500, .body = "<html>oops</html>"},
       refused("apprund: upstream returned status 500")},
      {"400 with an empty code", {.status = 400, .body = R"({"code":"","message":"m"})"},
       refused("apprund: upstream returned status 400")},
      {"fractional bound", {.status = 429, .body = R"({"code":"q","bound":1.5})"},
       refused("apprund: upstream returned status 429")},
      {"302 is not followed",
       {.status = 302, .headers = {{"Location", "/v1/elsewhere"}}, .body = ""},
       refused("apprund: upstream returned status 302")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPlatform platform;
    platform.On("POST", "/v1/synthesize", c.answer);
    platform.On("POST", "/v1/elsewhere", {.status = 200, .body = "{}"});
    auto log = std::make_shared<RecordingLogger>();
    proxy p = proxyFor(platform, log);
    EXPECT_EQ(forward(p, actionCall("synthesize", "s")),
              c.want);
    EXPECT_EQ(platform.Received().size(), 1u);
    auto recs = log->WithMessage("apprund: udsproxy upstream call completed");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(AttrText(recs[0], "status"), std::to_string(c.answer.status));
  }
}

TEST(HandleRequest, EmptyParamsGoAsAPostWithoutBody) {
  StandInPlatform platform;
  platform.On("POST", "/v1/folds/ns:run.now", {.status = 200, .body = ""});
  proxy p = proxyFor(platform, std::make_shared<RecordingLogger>());
  Response ok;
  ok.Outcome = "ok";
  EXPECT_EQ(forward(p, actionCall("fold_write")), ok);
  auto got = platform.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, "");
  EXPECT_TRUE(got[0].Header("Content-Length").empty() || got[0].Header("Content-Length") == "0");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
}

TEST(HandleRequest, UpstreamBodyOverOneMebibyteIsAFailedCall) {
  StandInPlatform platform;
  std::string big = "\"" + std::string(1048575, 'a');  // 1,048,576 bytes, not JSON
  platform.On("POST", "/v1/query", {.status = 200, .body = big + "\""});  // one byte more
  auto log = std::make_shared<RecordingLogger>();
  proxy p = proxyFor(platform, log);
  EXPECT_EQ(forward(p, actionCall("query", "q")),
            refused("apprund: upstream call failed: apprund: upstream response exceeded max size"));
  auto recs = log->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, base::LogLevel::kWarn);
  EXPECT_EQ(recs[0].message, "apprund: udsproxy upstream call failed");
  std::vector<std::string> keys;
  for (const auto& a : recs[0].attrs) keys.push_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"verb", "action", "duration_ms", "error"}));
  EXPECT_EQ(AttrText(recs[0], "error"), "apprund: upstream response exceeded max size");
}

TEST(HandleRequest, TransportFailureHidesThePlatformHost) {
  StandInPlatform platform;
  proxy p = proxyFor(platform, std::make_shared<RecordingLogger>());
  testing::ClosedPort refusing;
  std::string host = "127.0.0.1:" + std::to_string(refusing.port());
  p.upstreamBaseURL = "http://" + host;
  Response r = forward(p, actionCall());
  EXPECT_EQ(r.Outcome, "");
  EXPECT_TRUE(r.Error.starts_with("apprund: upstream call failed: apprund: upstream request "
                                  "transport error: "))
      << r.Error;
  EXPECT_NE(r.Error.find("<redacted-host>"), std::string::npos) << r.Error;
  EXPECT_EQ(r.Error.find(host), std::string::npos) << r.Error;
  EXPECT_NE(r.Error.find("connection refused"), std::string::npos) << r.Error;
}

TEST(HandleRequest, CancellationEndsAWaitingCall) {
  StandInPlatform platform;
  platform.On("POST", "/v1/query", {.status = 200, .body = "{}", .delay = 30s});
  auto log = std::make_shared<RecordingLogger>();
  proxy p = proxyFor(platform, log);
  testLoop loop(p);
  // Cancelled once the platform holds the call, as the end of serving does.
  Response r = loop.run(handleRequest(loop.env(), actionCall("query", "q")),
                        [&] { return !platform.Received().empty(); });
  EXPECT_TRUE(r.Error.starts_with("apprund: upstream call failed: ")) << r.Error;
  EXPECT_NE(r.Error.find("context canceled"), std::string::npos) << r.Error;
  EXPECT_EQ(log->WithMessage("apprund: udsproxy upstream call failed").size(), 1u);
}

// A platform that echoes the request's Authorization header in its error
// message must not hand the credential to the app: each credential the
// proxy presents is replaced, nothing else changes.
TEST(HandleRequest, CredentialEchoedByThePlatformNeverReachesTheApp) {
  StandInPlatform platform;
  platform.SetHandler([](const testing::ReceivedRequest& r) {
    return Answer{.status = 403,
                  .body = R"({"code":"key_revoked","message":"credential )" +
                          r.Header("Authorization") +
                          R"( revoked; see https://p.example/x?token=other","requestId":"r-1"})"};
  });
  auto log = std::make_shared<RecordingLogger>();
  proxy p = proxyFor(platform, log);
  EXPECT_EQ(forward(p, actionCall()),
            refused("credential Bearer [REDACTED] revoked; see https://p.example/x?token=other",
                    "key_revoked"));

  // With an exchange's credential in use, that one is replaced too.
  auto now = std::chrono::system_clock::now();
  p.exchanges = std::make_shared<exchangeRegistry>([now] { return now; });
  p.exchanges->put("xh", {.invocationID = "inv", .tap = "tap_exchange_secret", .deadline = now + 1s});
  Request r = actionCall();
  r.ExchangeHandle = "xh";
  Response got = forward(p, r);
  EXPECT_EQ(got.Error,
            "credential Bearer [REDACTED] revoked; see https://p.example/x?token=other");
  EXPECT_EQ(got.Error.find("tap_exchange_secret"), std::string::npos);
}

}  // namespace
}  // namespace korvel::apprund
