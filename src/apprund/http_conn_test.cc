// The HTTP/1.1 server side of one connection, over a socket pair with a raw
// client on the other end.
#include "apprund/http_conn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <functional>
#include <thread>

#include "apprund/accepted_socket.h"
#include "apprund/one_shot.h"
#include "testing/uds_client.h"

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using testing::UdsClient;

using handlerFn = std::function<awaitable<void>(httpExchange&)>;

struct fnHandler : httpHandler {
  handlerFn fn;
  awaitable<void> serve(httpExchange& ex) override { co_await fn(ex); }
};

// serveHTTPConn on one end of a socket pair, its loop on a thread of its
// own, and a raw client on the other end.
class ServerFixture {
 public:
  ServerFixture(handlerFn fn, std::string_view already_read = "",
                std::chrono::milliseconds header_timeout = 10s) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = std::make_unique<UdsClient>(fds[1]);
    // Taken in as the server takes an accepted connection.
    EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_FALSE(adoptAccepted(sock_, fds[0]));
    handler_.fn = std::move(fn);
    timers_.header = header_timeout;
    timers_.lingerTimeout = 2s;
    if (!already_read.empty()) {
      auto mb = buf_.prepare(already_read.size());
      std::memcpy(mb.data(), already_read.data(), already_read.size());
      buf_.commit(already_read.size());
    }
    auto task = [](ServerFixture* f) -> awaitable<void> {
      co_await asio::this_coro::throw_if_cancelled(false);
      co_await serveHTTPConn(f->sock_, f->buf_, f->timers_, f->handler_);
      f->ended.Fire();
    };
    asio::co_spawn(io_, task(this), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServerFixture() {
    asio::post(io_, [this] {
      errorCode ec;
      sock_.close(ec);
    });
    thread_.join();
  }

  // Holds the server's loop in one handler until `go` fires (or 10 s pass)
  // and for `more` after that: the server falls behind whatever the client
  // sends meanwhile. `go` must outlive the fixture.
  void Stall(oneShot& go, std::chrono::milliseconds more) {
    asio::post(io_, [&go, more] {
      go.WaitFor(10s);
      std::this_thread::sleep_for(more);
    });
  }

  std::unique_ptr<UdsClient> client;
  oneShot ended;  // the server closed the connection and returned

 private:
  asio::io_context io_{1};
  unixSocket sock_{io_};
  boost::beast::flat_buffer buf_;
  connTimers timers_;
  fnHandler handler_;
  std::thread thread_;
};

// Reads one response (header and a Content-Length body).
std::string readResponse(UdsClient& c) {
  std::string head = c.ReadUntil("\r\n\r\n", 5s);
  size_t at = head.find("Content-Length: ");
  if (at == std::string::npos) return head;
  size_t len = std::stoul(head.substr(at + 16));
  size_t have = head.size() - (head.find("\r\n\r\n") + 4);
  return len > have ? head + c.ReadN(len - have, 5s) : head;
}

std::string bodyOf(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

awaitable<std::string> readAll(httpExchange& ex) {
  std::string body;
  char buf[7];  // small, to exercise many reads
  for (;;) {
    size_t got = 0;
    if (!(co_await ex.readBody(buf, sizeof buf, &got)).ok() || got == 0) break;
    body.append(buf, got);
  }
  co_return body;
}

// Echoes method, decoded path and the whole body.
awaitable<void> echo(httpExchange& ex) {
  std::string body = co_await readAll(ex);
  ex.response().SetHeader("Content-Type", "text/plain");
  ex.response().Write(200, std::string(ex.method()) + " " + ex.path() + " [" + body + "]");
}

handlerFn answer(int status, std::string body, bool close = false) {
  return [=](httpExchange& ex) -> awaitable<void> {
    if (close) ex.response().SetHeader("Connection", "close");
    ex.response().Write(status, body);
    co_return;
  };
}

// Answers 204 and counts the requests that reached it.
handlerFn counted(std::atomic<int>& calls) {
  return [&calls](httpExchange& ex) -> awaitable<void> {
    calls++;
    ex.response().Write(204, "");
    co_return;
  };
}

TEST(HttpConn, ServesKeptAliveRequestsStartingWithTheClassifiedBytes) {
  // "PO" was read by the classifier; the rest arrives on the socket.
  ServerFixture f(echo, "PO");
  ASSERT_TRUE(f.client->Send(
      "ST /v1/actions/a%2Fb HTTP/1.1\r\nHost: unix\r\nContent-Length: 5\r\n\r\nhello"));
  std::string r1 = readResponse(*f.client);
  EXPECT_EQ(r1.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r1;
  EXPECT_NE(r1.find("Date: "), std::string::npos);
  EXPECT_EQ(r1.find("Connection: close"), std::string::npos);
  EXPECT_EQ(bodyOf(r1), "POST /v1/actions/a/b [hello]");

  // Chunked, and two requests pipelined in one write.
  ASSERT_TRUE(f.client->Send(
      "POST /q HTTP/1.1\r\nHost: unix\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n"
      "POST /r HTTP/1.1\r\nHost: unix\r\nContent-Length: 1\r\n\r\nz"));
  EXPECT_EQ(bodyOf(readResponse(*f.client)), "POST /q [abcdefg]");
  EXPECT_EQ(bodyOf(readResponse(*f.client)), "POST /r [z]");
  EXPECT_FALSE(f.client->closed());
  EXPECT_FALSE(f.ended.Fired());
}

TEST(HttpConn, ClosesWhenAskedByClientOrHandler) {
  struct Case {
    const char* name;
    std::string request;
    bool handler_closes;
  };
  for (const Case& c : {
           Case{"client", "GET / HTTP/1.1\r\nHost: u\r\nConnection: close\r\n\r\n", false},
           Case{"http/1.0", "GET / HTTP/1.0\r\n\r\n", false},
           Case{"handler", "GET / HTTP/1.1\r\nHost: u\r\n\r\n", true},
       }) {
    ServerFixture f(answer(503, "shed", c.handler_closes));
    ASSERT_TRUE(f.client->Send(c.request));
    std::string all = f.client->ReadToEnd(5s);
    EXPECT_NE(all.find(" 503 Service Unavailable\r\n"), std::string::npos) << c.name << all;
    EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << c.name << all;
    EXPECT_EQ(bodyOf(all), "shed") << c.name;
    EXPECT_TRUE(f.client->closed()) << c.name;
    EXPECT_TRUE(f.ended.WaitFor(5s)) << c.name;
  }
}

// A line break in a handler's header can start no header of its own.
TEST(HttpConn, LineBreaksInAHandlersHeadersBecomeSpaces) {
  ServerFixture f([](httpExchange& ex) -> awaitable<void> {
    ex.response().SetHeader("X-Note", "a\r\nX-Injected: 1\nb");
    ex.response().SetHeader("X-Plain", "as it is");
    ex.response().Write(200, "ok");
    co_return;
  });
  ASSERT_TRUE(f.client->Send("GET / HTTP/1.1\r\nHost: u\r\n\r\n"));
  std::string r = readResponse(*f.client);
  EXPECT_NE(r.find("\r\nX-Note: a  X-Injected: 1 b\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("\nX-Injected"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\nX-Plain: as it is\r\n"), std::string::npos) << r;
  EXPECT_EQ(bodyOf(r), "ok");
}

TEST(HttpConn, HeaderThatStallsIsCutOffAtTheTimeout) {
  std::atomic<int> calls{0};
  ServerFixture f(counted(calls), "", 200ms);
  ASSERT_TRUE(f.client->Send("POST /v1/query HTTP/1.1\r\nHost:"));
  std::string got = f.client->ReadToEnd(5s);
  EXPECT_TRUE(f.client->closed()) << "connection not cut off";
  EXPECT_EQ(got, "");
  EXPECT_EQ(calls.load(), 0);
}

// A server that has fallen behind finds bytes waiting at every read: the
// header's deadline must still end a header that is not complete by then.
TEST(HttpConn, HeaderStillArrivingAfterItsDeadlineIsCutOff) {
  std::atomic<int> calls{0};
  oneShot sent;  // outlives the fixture, whose loop waits on it
  ServerFixture f(counted(calls), "POST /v1/query HTTP/1.1\r\n", 50ms);
  f.Stall(sent, 100ms);  // the deadline passes while the rest waits unread
  std::string rest;
  for (int i = 0; i < 64; ++i) rest += "X-Pad: " + std::string(120, 'a') + "\r\n";
  rest += "Host: u\r\n\r\n";  // complete only after several reads
  ASSERT_TRUE(f.client->Send(rest));
  sent.Fire();
  EXPECT_EQ(f.client->ReadToEnd(5s), "");
  EXPECT_TRUE(f.client->closed()) << "connection not cut off";
  EXPECT_EQ(calls.load(), 0);
}

TEST(HttpConn, IdleKeptAliveConnectionHasNoDeadline) {
  ServerFixture f(answer(204, ""), "", 100ms);
  ASSERT_TRUE(f.client->Send("GET / HTTP/1.1\r\nHost: u\r\n\r\n"));
  EXPECT_NE(f.client->ReadUntil("\r\n\r\n", 5s).find(" 204 "), std::string::npos);
  // Idle for longer than the header timeout: nothing may cut it off.
  EXPECT_FALSE(f.ended.WaitFor(300ms));
  ASSERT_TRUE(f.client->Send("GET / HTTP/1.1\r\nHost: u\r\n\r\n"));
  std::string r = f.client->ReadUntil("\r\n\r\n", 5s);
  EXPECT_NE(r.find(" 204 "), std::string::npos) << r;
  EXPECT_EQ(r.find("Content-Length"), std::string::npos) << "204 carries no length";
}

// A chunk's size line cut short at the end of what was read: the server
// must wait for the rest, not spin on the bytes it has.
TEST(HttpConn, ChunkSizeLineSplitAcrossReads) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"3", "\r\nabc\r\n0\r\n\r\n"},
      {"3\r", "\nabc\r\n0\r\n\r\n"},
      {"3;ext=1\r", "\nabc\r\n0\r\n\r\n"},
      {"3\r\nabc\r\n0", "\r\n\r\n"},
  };
  for (auto [read, rest] : cases) {
    SCOPED_TRACE(std::string(read));
    ServerFixture f(echo, "POST /c HTTP/1.1\r\nHost: u\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              std::string(read));
    ASSERT_TRUE(f.client->Send(rest));
    EXPECT_EQ(bodyOf(readResponse(*f.client)), "POST /c [abc]");
  }
}

// Reads the request, then waits for the app to hang up (up to `patience`)
// and answers whether it did. `waiting` fires each time it starts to wait.
handlerFn waitForHangUp(oneShot& gone, std::chrono::milliseconds patience,
                        oneShot* waiting = nullptr) {
  return [&gone, patience, waiting](httpExchange& ex) -> awaitable<void> {
    co_await readAll(ex);
    asio::steady_timer wait(co_await asio::this_coro::executor, patience);
    bool seen = false;
    ex.onPeerGone([&] {
      seen = true;
      gone.Fire();
      wait.cancel();
    });
    if (waiting) waiting->Fire();
    co_await wait.async_wait(nothrow);
    ex.onPeerGone(nullptr);
    ex.response().Write(200, seen ? "gone" : "stayed");
  };
}

TEST(HttpConn, AnAppThatHangsUpDuringItsRequestIsNoticed) {
  for (std::string_view connection : {"keep-alive", "close"}) {
    SCOPED_TRACE(std::string(connection));
    oneShot gone;
    ServerFixture f(waitForHangUp(gone, 10s));
    ASSERT_TRUE(f.client->Send(fmt::format(
        "POST /q HTTP/1.1\r\nHost: u\r\nConnection: {}\r\nContent-Length: 2\r\n\r\n{{}}",
        connection)));
    f.client->Close();
    EXPECT_TRUE(gone.WaitFor(5s));
    EXPECT_TRUE(f.ended.WaitFor(5s));
  }
}

// A request pipelined behind the one being served, then the end of the
// stream: the first is not cancelled (its app may still read the answer),
// the second, with nothing left to read, is.
TEST(HttpConn, APipelinedRequestComesBeforeTheEndOfTheStream) {
  oneShot gone, waiting;
  ServerFixture f(waitForHangUp(gone, 500ms, &waiting));
  const std::string request = "POST /q HTTP/1.1\r\nHost: u\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_TRUE(f.client->Send(request));
  ASSERT_TRUE(waiting.WaitFor(5s));
  ASSERT_TRUE(f.client->Send(request));
  ASSERT_EQ(::shutdown(f.client->fd(), SHUT_WR), 0);
  EXPECT_EQ(bodyOf(readResponse(*f.client)), "stayed");
  EXPECT_EQ(bodyOf(readResponse(*f.client)), "gone");
  EXPECT_TRUE(f.ended.WaitFor(5s));
}

TEST(HttpConn, MalformedRequestsAreRefusedBeforeTheHandler) {
  struct Case {
    std::string request;
    std::string status;
  };
  for (const Case& c : {
           Case{"NOT A REQUEST\r\n\r\n", "400 Bad Request"},
           Case{"GET / HTTP/1.1\r\n\r\n", "400 Bad Request"},  // no Host
           Case{"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400 Bad Request"},
           Case{"GET /a%zz HTTP/1.1\r\nHost: u\r\n\r\n", "400 Bad Request"},
           Case{"GET / HTTP/1.1\r\nHost: u\r\nX: " + std::string(1100000, 'a') + "\r\n\r\n",
                "431 Request Header Fields Too Large"},
           // One field over Beast's per-field limit, well under the total.
           Case{"GET / HTTP/1.1\r\nHost: u\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
                "431 Request Header Fields Too Large"},
       }) {
    std::atomic<int> calls{0};
    ServerFixture f([&](httpExchange& ex) -> awaitable<void> {
      calls++;
      ex.response().Write(200, "");
      co_return;
    });
    f.client->Send(c.request);
    std::string got = f.client->ReadToEnd(5s);
    EXPECT_EQ(got.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << got.substr(0, 80);
    // The length tells a whole answer from one cut short.
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    EXPECT_NE(got.find("\r\nContent-Length: " + std::to_string(got.size() - end - 4) + "\r\n"),
              std::string::npos)
        << got;
    EXPECT_TRUE(f.client->closed());
    EXPECT_EQ(calls.load(), 0);
  }
}

// A body whose framing the server does not read as chunked would otherwise
// end at the header, and the request written as its body would be served.
TEST(HttpConn, ATransferCodingOtherThanChunkedIsRefused) {
  const std::string hidden = "POST /hidden HTTP/1.1\r\nHost: u\r\nContent-Length: 2\r\n\r\n{}";
  const std::string unsupported = "501 Not Implemented";
  struct Case {
    std::string coding;
    std::string status;  // the server's own answer, its body the same text
  };
  const Case cases[] = {
      {"Transfer-Encoding: gzip\r\n", unsupported},
      {"Transfer-Encoding: identity\r\n", unsupported},
      {"Transfer-Encoding: chunked, chunked\r\n", unsupported},
      {"Transfer-Encoding: chunked, gzip\r\n", unsupported},
      {"Transfer-Encoding: xchunked\r\n", unsupported},
      {"Transfer-Encoding: \r\n", unsupported},
      {"Transfer-Encoding: gzip\r\nContent-Length: 0\r\n", unsupported},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    std::atomic<int> calls{0};
    ServerFixture f(counted(calls));
    ASSERT_TRUE(f.client->Send("POST /q HTTP/1.1\r\nHost: u\r\n" + c.coding + "\r\n" + hidden));
    std::string got = f.client->ReadToEnd(5s);
    EXPECT_EQ(got.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << got.substr(0, 80);
    EXPECT_EQ(bodyOf(got), c.status == unsupported ? "Unsupported transfer encoding" : c.status);
    EXPECT_TRUE(f.client->closed());
    EXPECT_EQ(calls.load(), 0);
  }
  // The one coding read, in any letter case.
  ServerFixture f(echo);
  ASSERT_TRUE(f.client->Send(
      "POST /c HTTP/1.1\r\nHost: u\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"));
  EXPECT_EQ(bodyOf(readResponse(*f.client)), "POST /c [{}]");
}

// A chunk's size line or a trailer that never ends is not held without
// bound: the body's read fails once 64 KiB of it wait.
TEST(HttpConn, ChunkFramingWithoutEndFailsTheBodyRead) {
  const std::string endless[] = {"1;ext=" + std::string(100000, 'a'),
                                 "0\r\nX-Trailer: " + std::string(100000, 'a')};
  for (const std::string& framing : endless) {
    std::atomic<bool> failed{false};
    ServerFixture f([&](httpExchange& ex) -> awaitable<void> {
      char buf[16];
      size_t got = 0;
      base::Error err = co_await ex.readBody(buf, sizeof buf, &got);
      failed = !err.ok();
      ex.response().Write(413, "too big");
    });
    std::thread writer([&] {
      f.client->Send("POST / HTTP/1.1\r\nHost: u\r\nTransfer-Encoding: chunked\r\n\r\n" + framing);
    });
    std::string got = f.client->ReadToEnd(5s);
    writer.join();
    EXPECT_EQ(got.rfind("HTTP/1.1 413 ", 0), 0u) << got.substr(0, 80);
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got.substr(0, 200);
    EXPECT_TRUE(failed.load());
    EXPECT_TRUE(f.client->closed());
  }
}

TEST(HttpConn, RefusalOfAHeadRequestStatesItsLengthButSendsNoBody) {
  for (std::string_view request : {"HEAD / HTTP/1.1\r\n\r\n", "HEAD /a%zz HTTP/1.1\r\nHost: u\r\n\r\n"}) {
    SCOPED_TRACE(std::string(request));
    ServerFixture f(answer(200, ""));
    f.client->Send(request);
    std::string got = f.client->ReadToEnd(5s);
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("\r\nContent-Length: "), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\n")) << got;
  }
}

TEST(HttpConn, AnswersExpectContinueOnlyWhenTheBodyIsRead) {
  {
    ServerFixture f(echo);
    ASSERT_TRUE(f.client->Send(
        "POST /b HTTP/1.1\r\nHost: u\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_EQ(f.client->ReadUntil("\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(f.client->Send("ok"));
    EXPECT_EQ(bodyOf(readResponse(*f.client)), "POST /b [ok]");
  }
  {
    // The handler refuses without reading: no 100, and the connection ends
    // since the body never came.
    ServerFixture f(answer(401, "no"));
    ASSERT_TRUE(f.client->Send(
        "POST /b HTTP/1.1\r\nHost: u\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
    std::string all = f.client->ReadToEnd(5s);
    EXPECT_EQ(all.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << all;
    EXPECT_TRUE(f.client->closed());
  }
}

// Takes a body of at most 8 bytes at once when it is all there, else reads
// it; answers which way it went and the body.
awaitable<void> takesWhole(httpExchange& ex) {
  std::string body;
  base::Error err;
  const bool whole = ex.readBufferedBody(8, &body, &err);
  if (!whole) body = co_await readAll(ex);
  ex.response().Write(200, std::string(ex.method()) + (whole ? " whole" : " read") +
                               (err.ok() ? " [" : " !") + body + "]");
}

TEST(HttpConn, ABodyThatArrivedWithItsHeaderIsTakenAtOnce) {
  constexpr std::string_view kHead = "POST /t HTTP/1.1\r\nHost: u\r\n";
  struct {
    std::string sent;
    std::string rest;  // sent once the server asks for it with a 100
    std::string bodies;
  } cases[] = {
      // Two pipelined requests: the first body taken exactly, the second follows.
      {std::string(kHead) + "Content-Length: 5\r\n\r\nhello" + std::string(kHead) +
           "Content-Length: 3\r\n\r\nabc",
       "", "POST whole [hello]POST whole [abc]"},
      {std::string(kHead) + "Content-Length: 0\r\n\r\n", "", "POST whole []"},
      {"GET /t HTTP/1.1\r\nHost: u\r\n\r\n", "", "GET whole []"},
      {std::string(kHead) + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "",
       "POST read [hello]"},
      {std::string(kHead) + "Content-Length: 9\r\n\r\n123456789", "", "POST read [123456789]"},
      {std::string(kHead) + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\nhel", "lo",
       "POST read [hello]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    ServerFixture f(takesWhole);
    ASSERT_TRUE(f.client->Send(c.sent));
    if (!c.rest.empty()) {
      EXPECT_EQ(f.client->ReadUntil("\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
      ASSERT_TRUE(f.client->Send(c.rest));
    }
    std::string got;
    while (got.size() < c.bodies.size()) {
      std::string one = bodyOf(readResponse(*f.client));
      if (one.empty()) break;
      got += one;
    }
    EXPECT_EQ(got, c.bodies);
  }
}

TEST(HttpConn, UnreadBodyIsSkippedWhenSmallAndEndsTheConnectionWhenLarge) {
  ServerFixture small(answer(413, "too big"));
  ASSERT_TRUE(small.client->Send("POST / HTTP/1.1\r\nHost: u\r\nContent-Length: 3\r\n\r\nabc"
                                 "GET / HTTP/1.1\r\nHost: u\r\n\r\n"));
  EXPECT_NE(readResponse(*small.client).find(" 413 "), std::string::npos);
  EXPECT_NE(readResponse(*small.client).find(" 413 "), std::string::npos)
      << "the pipelined request after the skipped body was not served";

  ServerFixture large(answer(413, "too big"));
  ASSERT_TRUE(large.client->Send("POST / HTTP/1.1\r\nHost: u\r\nContent-Length: 2000000\r\n\r\n"));
  std::string all = large.client->ReadToEnd(5s);
  EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << all;
  EXPECT_TRUE(large.client->closed());
}

// A client that writes its whole request before reading still reads the
// answer: the server stops writing, then drops what still arrives, instead
// of closing with bytes unread (which would reset the connection).
TEST(HttpConn, ClientThatWritesItsWholeBodyFirstReadsTheAnswer) {
  ServerFixture f(answer(413, "too big"));
  const std::string body(1048577, 'x');
  std::atomic<bool> sent{false};
  std::thread writer([&] {
    sent = f.client->Send("POST / HTTP/1.1\r\nHost: u\r\nContent-Length: 1048577\r\n\r\n" + body);
  });
  writer.join();
  EXPECT_TRUE(sent.load()) << "the server reset the connection while the body was sent";
  std::string all = f.client->ReadToEnd(5s);
  EXPECT_EQ(all.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << all.substr(0, 80);
  EXPECT_EQ(bodyOf(all), "too big");
}

TEST(HttpConn, ClosingTheSocketEndsAStuckBodyRead) {
  std::atomic<bool> body_failed{false};
  oneShot entered;
  auto f = std::make_unique<ServerFixture>([&](httpExchange& ex) -> awaitable<void> {
    entered.Fire();
    char buf[16];
    size_t got = 0;
    // The body never comes; closing the connection must end this read.
    base::Error err = co_await ex.readBody(buf, sizeof buf, &got);
    body_failed = !err.ok();
  });
  ASSERT_TRUE(f->client->Send("POST / HTTP/1.1\r\nHost: u\r\nContent-Length: 10\r\n\r\n"));
  ASSERT_TRUE(entered.WaitFor(5s));
  f.reset();  // closes the server's end and joins its loop
  EXPECT_TRUE(body_failed.load());
}

}  // namespace
}  // namespace korvel::apprund
