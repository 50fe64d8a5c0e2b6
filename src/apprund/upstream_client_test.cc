// The proxy's own HTTP/1.1 client: HTTPS with verification, the proxy
// variables, kept-alive connections and their limits.
#include "apprund/upstream_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "apprund/one_shot.h"
#include "apprund/serve_local.h"
#include "apprund/test_loop.h"
#include "base/http_client.h"
#include "testing/env_var.h"
#include "testing/stand_in_platform.h"
#include "testing/temp_dir.h"

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::EnvVar;
using testing::StandInPlatform;

struct reply {
  base::Error err;
  int status = 0;
  std::string body;
};

const httpCall::headerField kJSONType[] = {{"Content-Type", "application/json"}};

awaitable<reply> post(upstreamClient& client, std::string url, std::string body = "{}",
                      std::span<const httpCall::headerField> headers = kJSONType) {
  httpCall call(client);
  reply r;
  r.err = co_await call.start("POST", url, headers, body);
  if (!r.err.ok()) co_return r;
  r.status = call.status();
  char buf[4096];
  for (;;) {
    size_t got = 0;
    r.err = co_await call.readSome(buf, sizeof buf, &got);
    if (!r.err.ok() || got == 0) break;
    r.body.append(buf, got);
  }
  co_return r;
}

// A client on a private loop, with the proxy variables of the environment
// as they are when it is made.
struct clientFixture {
  explicit clientFixture(upstreamClient::Options o = {}) {
    p.client = o;
    loop = std::make_unique<testLoop>(p);
  }
  reply call(const std::string& url) { return loop->run(post(loop->client(), url)); }
  proxy p;
  std::unique_ptr<testLoop> loop;
};

// A small HTTP proxy on loopback: CONNECT tunnels to `backendPort` whatever
// the target; any other request is answered "via proxy" itself. Records the
// request line of every connection.
class testProxy {
 public:
  explicit testProxy(uint16_t backendPort) : backend_(backendPort) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(lfd_, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(::pipe(stop_), 0);
    accept_ = std::thread([this] { acceptLoop(); });
  }
  ~testProxy() {
    ::close(stop_[1]);
    accept_.join();
    for (auto& t : conns_) t.join();
    ::close(stop_[0]);
    ::close(lfd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      pollfd p[2] = {{lfd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0 || p[1].revents) return;
      int c = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) conns_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      lines_.push_back(head.substr(0, head.find("\r\n")));
    }
    if (!head.starts_with("CONNECT ")) {
      static constexpr std::string_view kAnswer =
          "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy";
      (void)!::write(c, kAnswer.data(), kAnswer.size());
      ::close(c);
      return;
    }
    int b = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(backend_);
    if (::connect(b, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      static constexpr std::string_view kOK = "HTTP/1.1 200 Connection established\r\n\r\n";
      (void)!::write(c, kOK.data(), kOK.size());
      for (;;) {  // pipe both ways until either side or the test ends
        pollfd p[3] = {{c, POLLIN, 0}, {b, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 3, -1) <= 0 || p[2].revents) break;
        int from = p[0].revents ? c : b, to = from == c ? b : c;
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0 || ::write(to, buf, static_cast<size_t>(n)) != n) break;
      }
    }
    ::close(b);
    ::close(c);
  }

  uint16_t backend_;
  uint16_t port_ = 0;
  int lfd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread accept_;
  std::vector<std::thread> conns_;  // touched by the accept thread, then the destructor
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The proxy variables cleared for a test, whatever the machine sets.
struct noProxyEnv {
  EnvVar a{"HTTPS_PROXY", nullptr}, b{"https_proxy", nullptr}, c{"HTTP_PROXY", nullptr},
      d{"http_proxy", nullptr}, e{"NO_PROXY", nullptr}, f{"no_proxy", nullptr};
};

// A socket listening on a free loopback port; *url is "http://127.0.0.1:<port>/c".
int listenLoopback(std::string* url) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd, 4), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  *url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/c";
  return fd;
}

// Reads one call from `fd`, up to its "{}" body; false at the end of the
// stream.
bool readCall(int fd) {
  std::string req;
  char buf[1024];
  while (req.find("\r\n\r\n{}") == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    req.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// A platform on a loopback port written by hand: it takes one call (up to
// its "{}" body), lets `answer` write to the connection, and closes it.
class rawPlatform {
 public:
  explicit rawPlatform(std::function<void(int fd)> answer) {
    lfd_ = listenLoopback(&url_);
    thread_ = std::thread([this, answer = std::move(answer)] {
      int c = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      readCall(c);
      answer(c);
      ::close(c);
    });
  }
  ~rawPlatform() {
    thread_.join();
    ::close(lfd_);
  }
  const std::string& url() const { return url_; }

 private:
  int lfd_ = -1;
  std::string url_;
  std::thread thread_;
};

void writeAllTo(int fd, std::string_view bytes) { (void)!::write(fd, bytes.data(), bytes.size()); }

// Reads the body of a started call into r.body, in small reads.
awaitable<void> readBodyOf(httpCall& call, reply& r) {
  char buf[64];
  for (size_t got = 1; r.err.ok() && got > 0;) {
    r.err = co_await call.readSome(buf, sizeof buf, &got);
    r.body.append(buf, got);
  }
}

TEST(UpstreamClient, HttpsVerifiesTheCertificateAgainstTheTrustStore) {
  noProxyEnv clean;
  StandInPlatform platform({.tls = true});
  platform.On("POST", "/v1/query", {.status = 200, .body = R"({"tls":true})"});
  {
    EnvVar trust("SSL_CERT_FILE", platform.ca_file());
    clientFixture f;
    reply r = f.call(platform.base_url() + "/v1/query");
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"tls":true})");
  }
  {
    // A trust store without the test CA: refused before anything is sent.
    testing::TempDir dir;
    std::string empty = dir.Join("other.pem");
    std::ofstream(empty) << "";
    EnvVar trust("SSL_CERT_FILE", empty);
    EnvVar noDir("SSL_CERT_DIR", dir.path());
    clientFixture f;
    reply r = f.call(platform.base_url() + "/v1/query");
    EXPECT_EQ(r.err.message(), "Post \"" + platform.base_url() +
                                   "/v1/query\": tls: failed to verify certificate: x509: "
                                   "certificate signed by unknown authority");
    EXPECT_TRUE(base::Is(r.err, base::http::ErrTransport));
  }
  EXPECT_EQ(platform.Received().size(), 1u);
}

TEST(UpstreamClient, HttpsThroughTheProxyOfTheEnvironment) {
  noProxyEnv clean;
  StandInPlatform platform({.tls = true});
  platform.On("POST", "/v1/query", {.status = 200, .body = "{}"});
  testProxy via(platform.port());
  EnvVar trust("SSL_CERT_FILE", platform.ca_file());
  EnvVar proxyVar("HTTPS_PROXY", via.url());
  const std::string port = std::to_string(platform.port());

  // "localhost" is named by the certificate, but as loopback it never goes
  // through a proxy.
  {
    clientFixture f;
    reply r = f.call("https://localhost:" + port + "/v1/query");
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_TRUE(via.lines().empty()) << via.lines()[0];
  }
  // A name that only the proxy can reach: tunnelled, and the certificate is
  // checked against that name, which it does not carry.
  {
    clientFixture f;
    reply r = f.call("https://platform.test:" + port + "/v1/query");
    ASSERT_EQ(via.lines().size(), 1u);
    EXPECT_EQ(via.lines()[0], "CONNECT platform.test:" + port + " HTTP/1.1");
    EXPECT_EQ(r.err.message(), "Post \"https://platform.test:" + port +
                                   "/v1/query\": tls: failed to verify certificate: x509: "
                                   "certificate is not valid for platform.test");
  }
  // NO_PROXY names it: dialled directly, so the name does not resolve.
  {
    EnvVar exempt("NO_PROXY", "example.com,.test");
    clientFixture f;
    reply r = f.call("https://platform.test:" + port + "/v1/query");
    EXPECT_EQ(r.err.message(), "Post \"https://platform.test:" + port +
                                   "/v1/query\": dial tcp: lookup platform.test: no such host");
    EXPECT_EQ(via.lines().size(), 1u);
  }
  EXPECT_EQ(platform.Received().size(), 1u);
}

TEST(UpstreamClient, PlainHttpThroughAProxyUsesTheAbsoluteForm) {
  noProxyEnv clean;
  testProxy via(1);
  EnvVar proxyVar("http_proxy", via.url());
  clientFixture f;
  reply r = f.call("http://platform.test:8080/v1/query?x=1");
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.body, "via proxy");
  ASSERT_EQ(via.lines().size(), 1u);
  EXPECT_EQ(via.lines()[0], "POST http://platform.test:8080/v1/query?x=1 HTTP/1.1");
}

// A call ended by its canceller once its answer was read (the app went
// away as the last bytes came in) has lost its connection: it must not be
// handed to the next call.
TEST(UpstreamClient, ACallCutAfterItsAnswerGivesNoConnectionBack) {
  noProxyEnv clean;
  StandInPlatform platform;
  platform.On("POST", "/a", {.status = 200, .body = "a"});
  clientFixture f;
  const std::string url = platform.base_url() + "/a";
  auto cutAfterAnswer = [&]() -> awaitable<size_t> {
    callCanceller cut;
    httpCall call(f.loop->client(), &cut);
    const httpCall::headerField headers[] = {{"Content-Type", "application/json"}};
    EXPECT_TRUE((co_await call.start("POST", url, headers, "{}")).ok());
    char buf[64];
    size_t got = 0;
    EXPECT_TRUE((co_await call.readSome(buf, sizeof buf, &got)).ok());
    EXPECT_EQ(got, 1u);
    cut.cancel();
    co_await call.readSome(buf, sizeof buf, &got);
    co_return f.loop->client().idleCount();
  };
  EXPECT_EQ(f.loop->run(cutAfterAnswer()), 0u);
  reply next = f.call(url);
  ASSERT_TRUE(next.err.ok()) << next.err.message();
  EXPECT_EQ(next.body, "a");
}

TEST(UpstreamClient, KeptAliveConnectionsAreReusedAndAPlatformCloseIsNoticed) {
  noProxyEnv clean;
  StandInPlatform platform;
  platform.On("POST", "/a", {.status = 200, .body = "a"});
  platform.On("POST", "/closing", {.status = 200, .body = "c", .close_after = true});
  clientFixture f;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.call(platform.base_url() + "/a").err.ok());
  EXPECT_EQ(platform.Accepted(), 1u) << "one connection serves calls one after another";

  // The platform closes a kept-alive connection after answering: the pool
  // lets it go at once, and the next call dials afresh.
  ASSERT_TRUE(f.call(platform.base_url() + "/closing").err.ok());
  for (int i = 0; i < 1000 && f.loop->client().idleCount() > 0; ++i)
    f.loop->io().run_one_for(5ms);
  EXPECT_EQ(f.loop->client().idleCount(), 0u);
  reply next = f.call(platform.base_url() + "/a");
  ASSERT_TRUE(next.err.ok()) << next.err.message();
  EXPECT_EQ(next.body, "a");
  EXPECT_EQ(platform.Accepted(), 2u);
  EXPECT_EQ(platform.Received().size(), 5u) << "a call is never sent twice";
}

// The platform sends an answer nobody asked for on a kept-alive connection
// while it waits in the pool: the next call gets its own answer, not that.
TEST(UpstreamClient, AnAnswerSentUnaskedIsNotTheNextCallsAnswer) {
  noProxyEnv clean;
  std::string url;
  const int lfd = listenLoopback(&url);
  auto answer = [](int fd, std::string_view body) {
    writeAllTo(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + std::string(body));
  };
  oneShot firstDone, strayWritten;
  std::thread platform([&] {
    const int first = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    readCall(first);
    answer(first, "first");
    firstDone.WaitFor(10s);
    answer(first, "stray");
    strayWritten.Fire();
    // The next call, on the same connection or on a new one.
    pollfd fds[2] = {{first, POLLIN, 0}, {lfd, POLLIN, 0}};
    ::poll(fds, 2, 10000);
    int next = first;
    if (!(fds[0].revents & POLLIN) || !readCall(first)) {
      next = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      readCall(next);
    }
    answer(next, "second");
    if (next != first) ::close(next);
    ::close(first);
  });
  clientFixture f;
  reply r = f.call(url);
  EXPECT_EQ(r.body, "first");
  firstDone.Fire();
  ASSERT_TRUE(strayWritten.WaitFor(10s));
  r = f.call(url);
  EXPECT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.body, "second");
  platform.join();
  ::close(lfd);
}

// A chunked answer whose chunk size line is cut at the end of what the
// client has read: reading the body waits for the rest instead of spinning
// on the bytes it holds. The platform sends the rest only once the call has
// its header, so the cut is in the client's buffer when the body is read.
TEST(UpstreamClient, ChunkSizeLineCutAtTheEndOfARead) {
  noProxyEnv clean;
  oneShot headerSeen;
  clientFixture f;
  reply r;
  {
    rawPlatform platform([&](int c) {
      writeAllTo(c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r");
      headerSeen.WaitFor(10s);
      writeAllTo(c, "\nabc\r\n0\r\n\r\n");
    });
    auto task = [&]() -> awaitable<reply> {
      httpCall call(f.loop->client());
      reply got;
      got.err = co_await call.start("POST", platform.url(), {}, "{}");
      headerSeen.Fire();
      co_await readBodyOf(call, got);
      co_return got;
    };
    r = f.loop->run(task());
  }
  EXPECT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.body, "abc");
}

// A body that came with the answer's header is taken in one step; one that
// is still coming, chunked or longer than asked for is left for readSome,
// nothing of it taken.
TEST(UpstreamClient, ABodyThatArrivedWithTheHeaderIsTakenAtOnce) {
  noProxyEnv clean;
  struct {
    std::string first, later;  // `later` once the call has its header
    size_t most;
    bool whole;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "", 16, true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "", 4, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "", 16,
       false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", "lo", 16, false},
      {"HTTP/1.1 204 No Content\r\n\r\n", "", 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    oneShot headerSeen;
    clientFixture f;
    reply r;
    bool whole = false;
    {
      rawPlatform platform([&](int fd) {
        writeAllTo(fd, c.first);
        if (c.later.empty()) return;
        headerSeen.WaitFor(10s);
        writeAllTo(fd, c.later);
      });
      auto task = [&]() -> awaitable<reply> {
        httpCall call(f.loop->client());
        reply got;
        got.err = co_await call.start("POST", platform.url(), {}, "{}");
        if (got.err.ok()) whole = call.readBufferedBody(c.most, &got.body, &got.err);
        headerSeen.Fire();
        if (got.err.ok() && !whole) co_await readBodyOf(call, got);
        co_return got;
      };
      r = f.loop->run(task());
    }
    EXPECT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(r.body, c.first.starts_with("HTTP/1.1 204") ? "" : "hello");
  }
}

// One field of an answer may be as long as the whole header allows.
TEST(UpstreamClient, AnAnswerWithAFieldOverSixtyFourKiB) {
  noProxyEnv clean;
  const std::string big(70000, 'a');
  clientFixture f;
  size_t bigSeen = 0;
  std::string retryAfter;
  reply r;
  {
    rawPlatform platform([&](int c) {
      writeAllTo(c, "HTTP/1.1 429 Too Many Requests\r\nX-Big: " + big +
                        "\r\nRetry-After: 3\r\nContent-Length: 2\r\n\r\n{}");
    });
    auto task = [&]() -> awaitable<reply> {
      httpCall call(f.loop->client());
      reply got;
      got.err = co_await call.start("POST", platform.url(), {}, "{}");
      got.status = call.status();
      bigSeen = call.header("x-big").size();
      retryAfter = std::string(call.header("Retry-After"));
      co_await readBodyOf(call, got);
      co_return got;
    };
    r = f.loop->run(task());
  }
  EXPECT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(bigSeen, big.size());
  EXPECT_EQ(retryAfter, "3");
  EXPECT_EQ(r.body, "{}");
}

TEST(UpstreamClient, IdleConnectionsAreBoundedAndExpire) {
  noProxyEnv clean;
  StandInPlatform platform;
  // Every answer waits until five calls are in: five connections at once.
  std::atomic<int> arrived{0};
  oneShot all;
  platform.SetHandler([&](const testing::ReceivedRequest&) {
    if (++arrived == 5) all.Fire();
    all.WaitFor(10s);
    return Answer{.status = 200, .body = "{}"};
  });
  clientFixture f({.maxIdlePerOrigin = 2, .idleTimeout = 200ms});
  std::vector<reply> replies(5);
  auto burst = [&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    int done = 0;
    asio::steady_timer finished(ex, asio::steady_timer::time_point::max());
    for (int i = 0; i < 5; ++i)
      asio::co_spawn(ex, post(f.loop->client(), platform.base_url() + "/x"),
                     [&, i](std::exception_ptr, reply r) {
                       replies[i] = std::move(r);
                       if (++done == 5) finished.cancel();
                     });
    co_await finished.async_wait(nothrow);
  };
  f.loop->run(burst());
  for (const reply& r : replies) EXPECT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(platform.Accepted(), 5u);
  EXPECT_EQ(f.loop->client().idleCount(), 2u) << "at most the idle bound is kept";
  for (int i = 0; i < 1000 && f.loop->client().idleCount() > 0; ++i)
    f.loop->io().run_one_for(5ms);
  EXPECT_EQ(f.loop->client().idleCount(), 0u) << "idle connections outlived the idle timeout";
}

TEST(UpstreamClient, TransportFailuresAreWordedLikeTheSystemSaysThem) {
  noProxyEnv clean;
  // Bound but not listening: connections are refused, and no other test
  // can take the port meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  clientFixture f;
  reply r = f.call("http://" + where + "/v1/query");
  EXPECT_EQ(r.err.message(),
            "Post \"http://" + where + "/v1/query\": dial tcp " + where + ": connect: connection refused");
  ::close(fd);

  StandInPlatform platform;
  platform.On("POST", "/short", {.status = 200, .body = "{\"par", .content_length = size_t{100}});
  platform.On("POST", "/gone", {.status = 200, .hang_up = true});
  r = f.call(platform.base_url() + "/short");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.err.message(), "unexpected EOF");
  EXPECT_TRUE(base::Is(r.err, base::http::ErrBodyRead));
  r = f.call(platform.base_url() + "/gone");
  EXPECT_EQ(r.err.message(), "Post \"" + platform.base_url() + "/gone\": EOF");
  EXPECT_TRUE(base::Is(r.err, base::http::ErrTransport));

  // A credential with a line break would write a header line of its own:
  // the call is refused before anything is sent.
  const size_t before = platform.Received().size();
  const httpCall::headerField forged[] = {{"Authorization", "Bearer t\r\nX-Forged: 1"}};
  r = f.loop->run(post(f.loop->client(), platform.base_url() + "/short", "{}", forged));
  EXPECT_EQ(r.err.message(),
            "Post \"" + platform.base_url() +
                "/short\": net/http: invalid header field value for \"Authorization\"");
  EXPECT_TRUE(base::Is(r.err, base::http::ErrTransport));
  EXPECT_EQ(platform.Received().size(), before);
}

}  // namespace
}  // namespace korvel::apprund
