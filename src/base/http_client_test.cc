/*
 * Runs Client::Do against small in-process HTTP servers, on TCP or an AF_UNIX socket, and checks
 * both ends of the exchange: what the handler received (Requests, Accepted) and what came back in
 * Response and Error. Handlers build an answer from fields or, where the reply must be malformed
 * or cut short, hand over raw bytes. Several tests compare whole error messages, so a change of
 * wording in Do or describe shows up here. The proxy tests set process-wide environment variables
 * through EnvVar, since the client reads its proxy settings from the environment.
 */
#include "base/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/context.h"
#include "base/quote.h"
#include "testing/closed_port.h"
#include "testing/env_var.h"
#include "testing/eventually.h"
#include "testing/mini_http_server.h"
#include "testing/temp_dir.h"

namespace korvel::base::http {
namespace {

using korvel::testing::ClosedPort;
using korvel::testing::EnvVar;
using korvel::testing::Eventually;
using korvel::testing::MiniHttpServer;
using korvel::testing::MiniRequest;
using korvel::testing::MiniResponse;
using korvel::testing::TempDir;

// The body reflects the request as "<method> <target> <body>", so one string comparison covers all
// three. A request without a body still leaves the second separator: GET /readyz gives "GET
// /readyz " with a trailing space.
MiniResponse echo(const MiniRequest& r) {
  return MiniResponse{.status = 201,
                      .headers = {{"X-Document-Id", "doc-7"}, {"Retry-After", "3"}},
                      .body = r.method + " " + r.target + " " + r.body};
}

TEST(HttpClient, SendsExactlyTheGivenHeadersAndReadsTheAnswer) {
  auto srv = MiniHttpServer::Tcp(echo);
  Client c;
  Request req;
  req.method = "POST";
  req.url = srv->Url() + "/v1/query?x=1";
  req.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
  req.body = std::string(70000, 'a');  // large enough for curl to want 100-continue
  Response resp;
  ASSERT_TRUE(c.Do(Context::Background(), req, &resp).ok());
  EXPECT_EQ(resp.status, 201);
  // Three spellings exercise Response::Header: the lookup folds case, and a missing name gives ""
  // just as an empty value would.
  EXPECT_EQ(resp.Header("x-document-id"), "doc-7");
  EXPECT_EQ(resp.Header("RETRY-AFTER"), "3");
  EXPECT_EQ(resp.Header("missing"), "");
  EXPECT_EQ(resp.body, "POST /v1/query?x=1 " + *req.body);

  MiniRequest got = srv->Requests().at(0);
  EXPECT_EQ(got.Header("Content-Length"), "70000");
  EXPECT_EQ(got.Header("Authorization"), "Bearer t");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  // Do removes Expect and Accept with "Name:" entries in the header list. Transfer-Encoding stays
  // away because the body's size is given up front, and libcurl sends no User-Agent unless one is
  // set.
  for (const char* absent : {"Transfer-Encoding", "Expect", "Accept", "User-Agent"})
    EXPECT_FALSE(got.HasHeader(absent)) << absent;
}

// Rests on CURLOPT_PATH_AS_IS. Without it curl resolves dot segments before sending, so
// "/invoke/../readyz" would arrive as "/readyz".
TEST(HttpClient, SendsThePathAsWritten) {
  auto srv = MiniHttpServer::Tcp(echo);
  Client c;
  const std::string paths[] = {"/invoke/../readyz", "/invoke/a/./b", "/invoke/./", "/x/.."};
  for (const std::string& path : paths) {
    Response resp;
    ASSERT_TRUE(c.Do(Context::Background(), {.method = "POST", .url = srv->Url() + path, .body = "{}"},
                     &resp)
                    .ok());
    EXPECT_EQ(resp.body, "POST " + path + " {}");
  }
}

// For a body passed through CURLOPT_POSTFIELDS curl adds a form Content-Type by itself; Do's
// "Content-Type:" entry takes it out when the caller named none.
TEST(HttpClient, PostWithoutContentTypeSendsNoFormType) {
  auto srv = MiniHttpServer::Tcp(echo);
  Client c;
  Response resp;
  ASSERT_TRUE(c.Do(Context::Background(),
                   {.method = "POST", .url = srv->Url() + "/p", .body = "{}"}, &resp)
                  .ok());
  EXPECT_FALSE(srv->Requests().at(0).HasHeader("Content-Type"));
}

TEST(HttpClient, UnixSocketIgnoresTheUrlHost) {
  TempDir dir;
  std::string path = dir.Join("app.sock");
  auto srv = MiniHttpServer::Unix(path, echo);
  Client c;
  Response resp;
  ASSERT_TRUE(c.Do(Context::Background(),
                   {.url = "http://unix/readyz", .unix_socket = path}, &resp)
                  .ok());
  EXPECT_EQ(resp.status, 201);
  EXPECT_EQ(resp.body, "GET /readyz ");
  // The URL's host is never resolved here, but it still supplies the Host header.
  EXPECT_EQ(srv->Requests().at(0).Header("Host"), "unix");
}

TEST(HttpClient, BodyCapKeepsOneByteMoreThanTheCap) {
  struct Case {
    size_t body;
    int64_t cap;
    bool sink;
    size_t want_kept;
    bool want_over;
  };
  // With cap 5, onWrite starts with room for 5 + 1 = 6 bytes. A 5-byte body stays below that and
  // passes whole; a 6-byte body fills it, so 6 bytes are kept and over_cap is set. Cap 0 still
  // keeps one byte as proof of the overrun, and -1 skips the check. The sink rows expect the same
  // bound on the total over all chunks, not on each chunk.
  const Case cases[] = {
      {5, 5, false, 5, false},         {6, 5, false, 6, true},
      {500000, 5, false, 6, true},     {0, 0, false, 0, false},
      {1, 0, false, 1, true},          {500000, -1, false, 500000, false},
      {500000, 1000, true, 1001, true}, {1000, 1000, true, 1000, false},
  };
  for (const Case& tc : cases) {
    auto srv = MiniHttpServer::Tcp(
        [&](const MiniRequest&) { return MiniResponse{.body = std::string(tc.body, 'x')}; });
    Client c;
    Request req{.url = srv->Url() + "/b", .body_cap = tc.cap};
    std::string sunk;
    if (tc.sink)
      req.body_sink = [&](std::string_view chunk) {
        sunk.append(chunk);
        return Error();
      };
    Response resp;
    Error err = c.Do(Context::Background(), req, &resp);
    SCOPED_TRACE(::testing::Message() << "body " << tc.body << " cap " << tc.cap);
    // Stopping at the cap makes curl report a write error, which Do turns into success because
    // cap_hit is set.
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ((tc.sink ? sunk : resp.body).size(), tc.want_kept);
    EXPECT_EQ(resp.over_cap, tc.want_over);
    EXPECT_EQ(resp.status, 200);
  }
}

// The body must not be empty, or the sink would not be called at all. SameAs checks that Do hands
// back the sink's error without wrapping it in ErrBodyRead or adding the request's name.
TEST(HttpClient, SinkErrorIsReturnedAsItIs) {
  auto srv = MiniHttpServer::Tcp([](const MiniRequest&) { return MiniResponse{.body = "abc"}; });
  const Error stop = NewError("sink full");
  Client c;
  Request req{.url = srv->Url() + "/"};
  req.body_sink = [&](std::string_view) { return stop; };
  Response resp;
  EXPECT_TRUE(c.Do(Context::Background(), req, &resp).SameAs(stop));
}

TEST(HttpClient, ContextEndsAWaitAtOnce) {
  std::atomic<int> arrived{0};
  // Declared before it is assigned because the handler captures srv by reference to wait on the
  // server it belongs to.
  std::unique_ptr<MiniHttpServer> srv;
  srv = MiniHttpServer::Tcp([&](const MiniRequest&) {
    arrived++;
    srv->WaitStopping(std::chrono::seconds(30));
    return MiniResponse{};
  });
  Client c;
  // Cancelled from another thread once the request is at the server, while
  // the client waits for the headers. A cancel that the client missed would
  // end in the server's answer after 30 s, not in this error.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&, cancel = cancel] {
    // EXPECT rather than ASSERT, so that cancel() still runs if the request was not seen; leaving
    // early would keep Do waiting for the server's answer.
    EXPECT_TRUE(Eventually([&] { return arrived.load() == 1; }));
    cancel();
  });
  Response resp;
  Error err = c.Do(ctx, {.url = srv->Url() + "/hang"}, &resp);
  // Joined before the checks: destroying a thread that is still joinable terminates the process.
  canceller.join();
  // One error matches both sentinels, since Do wraps the context's error together with the phase
  // it cut short. No header had arrived, so that phase is ErrTransport.
  EXPECT_TRUE(Is(err, ErrCanceled)) << err.message();
  EXPECT_TRUE(Is(err, ErrTransport));
  EXPECT_EQ(err.message(), "Get \"" + srv->Url() + "/hang\": context canceled");
  // onPrereq sets this once the connection is ready and before the request goes out, so it stays
  // true although the exchange failed.
  EXPECT_TRUE(resp.connected);

  // A deadline likewise (whether it passes before or after the request
  // reaches the server, the error is the same).
  auto [dctx, dcancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  // The deadline may already have passed when Do checks the context on entry, or may pass inside
  // its poll loop; both places build the same message. Do also resets resp, so nothing of the
  // first call remains in it.
  err = c.Do(dctx, {.method = "POST", .url = srv->Url() + "/hang", .body = "{}"}, &resp);
  dcancel();
  EXPECT_TRUE(Is(err, ErrDeadlineExceeded));
  EXPECT_EQ(err.message(), "Post \"" + srv->Url() + "/hang\": context deadline exceeded");
  srv->Stop();
}

TEST(HttpClient, ReusesConnectionsUnlessAskedForFreshOnes) {
  auto srv = MiniHttpServer::Tcp(echo);
  Client c;
  Response resp;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(c.Do(Context::Background(), {.url = srv->Url() + "/a"}, &resp).ok());
  // Calls made one after another take the same idle pair from the pool, and the open connection
  // lives in that pair's multi handle.
  EXPECT_EQ(srv->Accepted(), 1);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(c.Do(Context::Background(),
                     {.url = srv->Url() + "/a", .fresh_connection = true}, &resp)
                    .ok());
  // The 1 connection from before plus 3 fresh ones.
  EXPECT_EQ(srv->Accepted(), 4);
}

TEST(HttpClient, ConcurrentCallsShareOneClient) {
  auto srv = MiniHttpServer::Tcp(echo);
  Client c;
  constexpr int kThreads = 4, kCalls = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        Response resp;
        // Each call's body is unique, such as "2-17", so an answer delivered to the wrong thread
        // fails the comparison.
        std::string body = std::to_string(t) + "-" + std::to_string(i);
        Error err = c.Do(Context::Background(),
                         {.method = "POST", .url = srv->Url() + "/c", .body = body}, &resp);
        if (err.ok() && resp.body == "POST /c " + body) good++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
  // The pool makes a new pair only when none is idle, and a thread holds one pair at a time, so 4
  // threads need at most 4 connections for their 100 calls.
  EXPECT_LE(srv->Accepted(), kThreads);  // pooled connections were reused
}

TEST(HttpClient, RedirectsOnlyWhenAskedAndOverTheSameSocket) {
  TempDir dir;
  std::string path = dir.Join("app.sock");
  auto srv = MiniHttpServer::Unix(path, [](const MiniRequest& r) {
    if (r.target == "/invoke/a")
      return MiniResponse{.status = 307, .headers = {{"Location", "http://elsewhere:9/invoke/b"}}};
    return MiniResponse{.body = "at " + r.target + " with " + r.body};
  });
  Client c;
  Request req{.method = "POST", .url = "http://unix/invoke/a", .body = "{\"k\":1}",
              .unix_socket = path};
  Response resp;
  ASSERT_TRUE(c.Do(Context::Background(), req, &resp).ok());
  EXPECT_EQ(resp.status, 307);
  EXPECT_EQ(resp.Header("Location"), "http://elsewhere:9/invoke/b");

  req.follow_redirects = true;
  ASSERT_TRUE(c.Do(Context::Background(), req, &resp).ok());
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "at /invoke/b with {\"k\":1}");
  EXPECT_EQ(resp.Header("Location"), "");  // headers of the final answer only
  // One request from the first call, and two from the second: the original and the followed hop.
  EXPECT_EQ(srv->Requests().size(), 3u);
}

// Each 302 has a complete header, so headers_done is true when curl gives up. Do exempts
// CURLE_TOO_MANY_REDIRECTS from the ErrBodyRead branch; otherwise this would look like a failure
// while reading a body.
TEST(HttpClient, ARedirectLoopIsATransportFailure) {
  TempDir dir;
  std::string path = dir.Join("app.sock");
  auto srv = MiniHttpServer::Unix(path, [](const MiniRequest&) {
    return MiniResponse{.status = 302, .headers = {{"Location", "/elsewhere"}}};
  });
  Client c;
  Response resp;
  Error err = c.Do(Context::Background(),
                   {.method = "POST", .url = "http://unix/invoke/a", .body = "{}",
                    .unix_socket = path, .follow_redirects = true},
                   &resp);
  EXPECT_TRUE(Is(err, ErrTransport));
  EXPECT_FALSE(Is(err, ErrBodyRead));
  EXPECT_EQ(err.message(), "Post \"http://unix/invoke/a\": stopped after 10 redirects");
}

// A control byte in a value would let the value write header lines of
// its own: such a request is refused before anything is sent.
TEST(HttpClient, RefusesAHeaderValueWithAControlByte) {
  auto srv = MiniHttpServer::Tcp(echo);
  Client c;
  const std::string url = srv->Url() + "/v1/query";
  using namespace std::string_literals;
  // The s suffix matters for the last entry: a std::string literal keeps the embedded NUL and the
  // "b" after it, where a plain C string would end at "a".
  for (const std::string& token : {"a\r\nX-Evil: 1"s, "a\nb"s, "a\x01"s, "a\x7f"s, "a\0b"s}) {
    SCOPED_TRACE(Quote(token));
    Response resp;
    Error err = c.Do(Context::Background(),
                     {.method = "POST", .url = url,
                      .headers = {{"Authorization", "Bearer " + token}}, .body = "{}"},
                     &resp);
    EXPECT_TRUE(Is(err, ErrTransport));
    // The message names the header but not its value, so a rejected token does not end up in error
    // text.
    EXPECT_EQ(err.message(),
              "Post \"" + url + "\": net/http: invalid header field value for \"Authorization\"");
  }
  EXPECT_TRUE(srv->Requests().empty());
  Response resp;  // a tab is allowed
  ASSERT_TRUE(c.Do(Context::Background(),
                   {.method = "POST", .url = url, .headers = {{"X-T", "a\tb"}}, .body = "{}"},
                   &resp)
                  .ok());
  EXPECT_EQ(srv->Requests().at(0).Header("X-T"), "a\tb");
}

TEST(HttpClient, TransportErrorsReadLikeTheSystem) {
  Client c;
  Response resp;
  ClosedPort nobody;
  const std::string url = nobody.Url() + "/v1/query";
  Error err = c.Do(Context::Background(), {.method = "POST", .url = url, .body = "{}"}, &resp);
  EXPECT_TRUE(Is(err, ErrTransport));
  EXPECT_EQ(err.message(), "Post \"" + url + "\": dial tcp 127.0.0.1:" +
                               std::to_string(nobody.port()) + ": connect: connection refused");
  // The connection never came up, so onPrereq did not run.
  EXPECT_FALSE(resp.connected);

  TempDir dir;
  std::string path = dir.Join("none.sock");
  err = c.Do(Context::Background(), {.url = "http://unix/readyz", .unix_socket = path}, &resp);
  EXPECT_TRUE(Is(err, ErrTransport));
  // The reason comes from the errno curl recorded. Do falls back to "connection refused" only when
  // there is none, so this text also shows that the errno got through.
  EXPECT_EQ(err.message(), "Get \"http://unix/readyz\": dial unix " + path +
                               ": connect: no such file or directory");
}

TEST(HttpClient, TruncatedBodyIsABodyReadErrorWithTheStatus) {
  auto srv = MiniHttpServer::Tcp([](const MiniRequest&) {
    // Promises 10 bytes and delivers 3. The header is complete by then, which puts the failure in
    // the body phase and leaves the status readable.
    return MiniResponse{.raw = "HTTP/1.1 202 Accepted\r\nContent-Length: 10\r\n\r\nabc"};
  });
  Client c;
  Response resp;
  Error err = c.Do(Context::Background(), {.url = srv->Url() + "/t"}, &resp);
  EXPECT_TRUE(Is(err, ErrBodyRead));
  EXPECT_FALSE(Is(err, ErrTransport));
  EXPECT_EQ(resp.status, 202);

  // No answer at all is a transport error.
  auto mute = MiniHttpServer::Tcp([](const MiniRequest&) { return MiniResponse{.raw = " "}; });
  err = c.Do(Context::Background(), {.url = mute->Url() + "/t"}, &resp);
  // No status line was accepted, so headers_done is false and the failure counts as transport,
  // whichever code curl picks for a lone space.
  EXPECT_TRUE(Is(err, ErrTransport)) << err.message();
}

// Two paths lead to this error: onHeader rejects a code that is not three digits, and Do
// translates curl's own refusal. "099" depends on the second, because statusCode would accept it
// as three digits.
TEST(HttpClient, MalformedStatusCodeIsNoAnswer) {
  // curl refuses some of these itself and reads others, "HTTP/2" followed by
  // digits among them, as a status of any size.
  for (std::string raw : {"HTTP/22222222 OK\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/2222Location: x\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/1.1 2222 X\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/1.1 20x OK\r\nContent-Length: 0\r\n\r\n"}) {
    auto srv = MiniHttpServer::Tcp([&](const MiniRequest&) { return MiniResponse{.raw = raw}; });
    Client c;
    Response resp;
    Error err = c.Do(Context::Background(), {.url = srv->Url() + "/t"}, &resp);
    EXPECT_TRUE(Is(err, ErrTransport)) << raw << ": " << err.message();
    // Only the common part is matched: the code is quoted after it when onHeader saw the line, and
    // is absent when curl refused it first.
    EXPECT_NE(err.message().find(": malformed HTTP status code"), std::string::npos)
        << raw << ": " << err.message();
    EXPECT_EQ(resp.status, 0) << raw;
  }
  auto srv = MiniHttpServer::Tcp([](const MiniRequest&) {
    // A status line may lack a reason: with no second space, statusCode takes the rest of the
    // trimmed line, "299".
    return MiniResponse{.raw = "HTTP/1.1 299\r\nContent-Length: 2\r\n\r\nok"};
  });
  Client c;
  Response resp;
  ASSERT_TRUE(c.Do(Context::Background(), {.url = srv->Url() + "/t"}, &resp).ok());
  EXPECT_EQ(resp.status, 299);
  EXPECT_EQ(resp.body, "ok");
}

TEST(HttpClient, ProxyOnlyWhenAskedAndNeverForLoopback) {
  auto target = MiniHttpServer::Tcp(echo);
  auto proxy = MiniHttpServer::Tcp([](const MiniRequest& r) {
    return MiniResponse{.body = "via proxy " + r.target};
  });
  EnvVar http_proxy("http_proxy", proxy->Url());
  // Clears the other proxy variables, so settings of the machine running the test cannot change
  // the route; an inherited no_proxy could send the last request past the proxy.
  EnvVar no_proxy("no_proxy", nullptr), no_proxy_upper("NO_PROXY", nullptr);
  EnvVar all_proxy("all_proxy", nullptr), all_proxy_upper("ALL_PROXY", nullptr);
  Client c;
  Response resp;
  // Without use_proxy_env an empty CURLOPT_PROXY turns the variables off; with it, the loopback
  // entries Do appends to the no-proxy list keep this target direct.
  for (bool use : {false, true}) {
    ASSERT_TRUE(c.Do(Context::Background(),
                     {.url = target->Url() + "/direct", .use_proxy_env = use}, &resp)
                    .ok());
    EXPECT_EQ(resp.body, "GET /direct ");
  }
  // Names under .invalid do not resolve, so an answer can only come through the proxy. A plain
  // HTTP proxy receives the absolute URL as the request target.
  ASSERT_TRUE(c.Do(Context::Background(),
                   {.url = "http://platform.example.invalid/x", .use_proxy_env = true}, &resp)
                  .ok());
  EXPECT_EQ(resp.body, "via proxy http://platform.example.invalid/x");
  EXPECT_EQ(proxy->Requests().size(), 1u);
}

// A proxy that refuses the tunnel: the request failed to reach the origin
// (the proxy's answer is not the origin's, nor a body cut short).
TEST(HttpClient, ARefusedTunnelIsATransportFailure) {
  auto proxy = MiniHttpServer::Tcp([](const MiniRequest&) {
    return MiniResponse{.status = 502, .body = "no"};
  });
  EnvVar https_proxy("https_proxy", proxy->Url()), https_proxy_upper("HTTPS_PROXY", nullptr);
  EnvVar no_proxy("no_proxy", nullptr), no_proxy_upper("NO_PROXY", nullptr);
  Client c;
  Response resp;
  const std::string url = "https://platform.example.invalid/x";
  Error err = c.Do(Context::Background(),
                   {.method = "POST", .url = url, .body = "{}", .use_proxy_env = true}, &resp);
  // CURLOPT_SUPPRESS_CONNECT_HEADERS keeps the proxy's 502 away from onHeader. Had it been
  // recorded, headers_done would be true and the error would become ErrBodyRead.
  EXPECT_TRUE(Is(err, ErrTransport));
  EXPECT_FALSE(Is(err, ErrBodyRead));
  // rfind from position 0 is a prefix test, leaving the rest of curl's wording open. "CONNECT"
  // keeps its capitals because describe lowers the first letter only when the second is not upper
  // case.
  EXPECT_EQ(err.message().rfind("Post \"" + url + "\": CONNECT tunnel failed", 0), 0u)
      << err.message();
  // ASSERT, because the next line indexes the first request.
  ASSERT_EQ(proxy->Requests().size(), 1u);
  EXPECT_EQ(proxy->Requests()[0].method, "CONNECT");
}

}  // namespace
}  // namespace korvel::base::http
