/*
 * Tests the one-connection HTTP server over a real socket pair: raw request bytes go in at one end
 * and the response text is checked at the other. A fixture runs the server on its own thread, then
 * closes and joins it when the test's scope ends. Handlers run on that thread, so results they
 * share with the test are atomics, read after the client has seen the response or the thread was
 * joined. Client reads are given a limit of five seconds.
 */
#include "apprund/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "apprund/one_shot.h"
#include "testing/uds_client.h"

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using testing::UdsClient;

// A server on one end of a socket pair, serving on its own thread, and a raw
// client on the other end.
class ServerFixture {
 public:
  ServerFixture(httpHandler handler, std::string_view already_read = "",
                std::chrono::milliseconds header_timeout = 10s) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = std::make_unique<UdsClient>(fds[1]);
    httpServerOptions opts;
    opts.headerTimeout = header_timeout;
    // Runs on the server's thread and touches the fixture, so the thread must be joined before the
    // fixture goes away.
    opts.onClosed = [this] { closed_calls.fetch_add(1); };
    server = std::make_shared<httpConnServer>(std::make_shared<unixConn>(fds[0]), already_read,
                                              std::move(opts), std::move(handler));
    // The thread holds its own reference, which keeps the server alive until Serve returns.
    thread = std::thread([s = server] { s->Serve(); });
  }
  ~ServerFixture() {
    // Without the Close, a server idling between requests has no deadline and the join would not
    // return.
    server->Close();
    thread.join();
  }

  std::unique_ptr<UdsClient> client;
  std::shared_ptr<httpConnServer> server;
  std::thread thread;
  std::atomic<int> closed_calls{0};
};

// Reads one response (header and a Content-Length body).
std::string readResponse(UdsClient& c) {
  // A head without a length, such as that of a 204, is returned alone. Otherwise 16 skips
  // "Content-Length: ", stoul stops at the line's CR, and exactly the body is asked for, leaving a
  // following response for the next call.
  std::string head = c.ReadUntil("\r\n\r\n", 5s);
  size_t at = head.find("Content-Length: ");
  if (at == std::string::npos) return head;
  size_t len = std::stoul(head.substr(at + 16));
  return head + c.ReadN(len, 5s);
}

std::string bodyOf(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

// Echoes method, decoded path and the whole body.
void echo(httpExchange& ex) {
  std::string body;
  char buf[7];  // small, to exercise many reads
  // A read error ends the loop just as the end of the body does, and the response then shows what
  // had arrived.
  size_t got = 0;
  while (ex.ReadBody(buf, sizeof buf, &got).ok() && got > 0) body.append(buf, got);
  ex.SetHeader("Content-Type", "text/plain");
  ex.Write(200, std::string(ex.method()) + " " + ex.path() + " [" + body + "]");
}

TEST(HttpServer, ServesKeptAliveRequestsStartingWithTheClassifiedBytes) {
  // "PO" was read by the classifier; the rest arrives on the socket.
  ServerFixture f(echo, "PO");
  ASSERT_TRUE(f.client->Send(
      "ST /v1/actions/a%2Fb HTTP/1.1\r\nHost: unix\r\nContent-Length: 5\r\n\r\nhello"));
  std::string r1 = readResponse(*f.client);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(r1.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r1;
  EXPECT_NE(r1.find("Date: "), std::string::npos);
  EXPECT_EQ(r1.find("Connection: close"), std::string::npos);
  EXPECT_EQ(bodyOf(r1), "POST /v1/actions/a/b [hello]");

  // The chunks of 3 and 4 bytes must reach the handler as "abcdefg", without their framing. Using
  // the same connection also shows that the first body was consumed to its exact end.
  ASSERT_TRUE(f.client->Send(
      "POST /q HTTP/1.1\r\nHost: unix\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n"));
  EXPECT_EQ(bodyOf(readResponse(*f.client)), "POST /q [abcdefg]");
  EXPECT_FALSE(f.client->closed());
  EXPECT_EQ(f.closed_calls.load(), 0);
}

TEST(HttpServer, ClosesWhenAskedByClientOrHandler) {
  struct Case {
    const char* name;
    std::string request;
    bool handler_closes;
  };
  // The 1.0 request carries no Connection header and closes by that version's default; it also
  // needs no Host. In the last case only the handler's header asks for the close.
  for (const Case& c : {
           Case{"client", "GET / HTTP/1.1\r\nHost: u\r\nConnection: close\r\n\r\n", false},
           Case{"http/1.0", "GET / HTTP/1.0\r\n\r\n", false},
           Case{"handler", "GET / HTTP/1.1\r\nHost: u\r\n\r\n", true},
       }) {
    bool closes = c.handler_closes;
    ServerFixture f([closes](httpExchange& ex) {
      if (closes) ex.SetHeader("Connection", "close");
      ex.Write(503, "shed");
    });
    ASSERT_TRUE(f.client->Send(c.request));
    std::string all = f.client->ReadToEnd(5s);
    EXPECT_NE(all.find(" 503 Service Unavailable\r\n"), std::string::npos) << c.name << all;
    EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << c.name << all;
    EXPECT_EQ(bodyOf(all), "shed") << c.name;
    EXPECT_TRUE(f.client->closed()) << c.name;
    // The client can see the connection end before onClosed has run, so the count is read only
    // after the join.
    f.thread.join();
    // The fixture's destructor joins again, which throws on a thread already joined; an empty one
    // takes its place.
    f.thread = std::thread([] {});
    EXPECT_EQ(f.closed_calls.load(), 1) << c.name;
  }
}

TEST(HttpServer, HeaderThatStallsIsCutOffAtTheTimeout) {
  // Declared before the fixture, so it outlives the server thread that counts in it.
  std::atomic<int> calls{0};
  ServerFixture f([&](httpExchange& ex) { calls++; ex.Write(200, ""); }, "", 200ms);
  // The header breaks off inside the Host field, so the parser waits for the rest until the 200 ms
  // are over. A timeout gets no answer, hence the empty text expected below.
  ASSERT_TRUE(f.client->Send("POST /v1/query HTTP/1.1\r\nHost:"));
  std::string got = f.client->ReadToEnd(5s);
  EXPECT_TRUE(f.client->closed()) << "connection not cut off";
  EXPECT_EQ(got, "");
  EXPECT_EQ(calls.load(), 0);
}

TEST(HttpServer, IdleKeptAliveConnectionHasNoDeadline) {
  ServerFixture f([](httpExchange& ex) { ex.Write(204, ""); }, "", 100ms);
  ASSERT_TRUE(f.client->Send("GET / HTTP/1.1\r\nHost: u\r\n\r\n"));
  EXPECT_NE(f.client->ReadUntil("\r\n\r\n", 5s).find(" 204 "), std::string::npos);
  std::this_thread::sleep_for(300ms);  // idle longer than the header timeout
  ASSERT_TRUE(f.client->Send("GET / HTTP/1.1\r\nHost: u\r\n\r\n"));
  std::string r = f.client->ReadUntil("\r\n\r\n", 5s);
  EXPECT_NE(r.find(" 204 "), std::string::npos) << r;
  EXPECT_EQ(r.find("Content-Length"), std::string::npos) << "204 carries no length";
}

TEST(HttpServer, MalformedRequestsAreRefusedBeforeTheHandler) {
  struct Case {
    std::string request;
    std::string status;
  };
  // "/a%zz" is valid as a request line and fails only when the path is decoded. The field of
  // 1100000 bytes exceeds the whole header's limit of 1052672 (2^20 + 4096), while 70000 exceeds
  // only the limit for one field, which Beast reports by throwing.
  for (const Case& c : {
           Case{"NOT A REQUEST\r\n\r\n", "400 Bad Request"},
           Case{"GET / HTTP/1.1\r\n\r\n", "400 Bad Request"},  // no Host
           Case{"GET /a%zz HTTP/1.1\r\nHost: u\r\n\r\n", "400 Bad Request"},
           Case{"GET / HTTP/1.1\r\nHost: u\r\nX: " + std::string(1100000, 'a') + "\r\n\r\n",
                "431 Request Header Fields Too Large"},
           // One field over Beast's per-field limit, well under the total.
           Case{"GET / HTTP/1.1\r\nHost: u\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
                "431 Request Header Fields Too Large"},
       }) {
    std::atomic<int> calls{0};
    ServerFixture f([&](httpExchange& ex) { calls++; ex.Write(200, ""); });
    // The result is not checked, as the server may refuse and close before it has taken all of an
    // oversized header.
    f.client->Send(c.request);
    std::string got = f.client->ReadToEnd(5s);
    EXPECT_EQ(got.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << got.substr(0, 80);
    EXPECT_TRUE(f.client->closed());
    EXPECT_EQ(calls.load(), 0);
  }
}

TEST(HttpServer, AnswersExpectContinueOnlyWhenTheBodyIsRead) {
  {
    ServerFixture f(echo);
    ASSERT_TRUE(f.client->Send(
        "POST /b HTTP/1.1\r\nHost: u\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
    // The body is held back until this arrives; the handler's first ReadBody sends it.
    EXPECT_EQ(f.client->ReadUntil("\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(f.client->Send("ok"));
    EXPECT_EQ(bodyOf(readResponse(*f.client)), "POST /b [ok]");
  }
  {
    // The handler refuses without reading: no 100, and the connection ends
    // since the body never came.
    ServerFixture f([](httpExchange& ex) { ex.Write(401, "no"); });
    ASSERT_TRUE(f.client->Send(
        "POST /b HTTP/1.1\r\nHost: u\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
    std::string all = f.client->ReadToEnd(5s);
    // The prefix test also shows that no 100 Continue came before the refusal.
    EXPECT_EQ(all.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << all;
    EXPECT_TRUE(f.client->closed());
  }
}

TEST(HttpServer, UnreadBodyIsSkippedWhenSmallAndEndsTheConnectionWhenLarge) {
  ServerFixture small([](httpExchange& ex) { ex.Write(413, "too big"); });
  // Both requests go out together, so "abc" must be discarded exactly for the parser to find "GET"
  // next.
  ASSERT_TRUE(small.client->Send("POST / HTTP/1.1\r\nHost: u\r\nContent-Length: 3\r\n\r\nabc"
                                 "GET / HTTP/1.1\r\nHost: u\r\n\r\n"));
  EXPECT_NE(readResponse(*small.client).find(" 413 "), std::string::npos);
  EXPECT_NE(readResponse(*small.client).find(" 413 "), std::string::npos)
      << "the pipelined request after the skipped body was not served";

  ServerFixture large([](httpExchange& ex) { ex.Write(413, "too big"); });
  // The body is not sent at all: the declared length alone, above 262144, must make the server
  // announce the close without waiting.
  ASSERT_TRUE(large.client->Send("POST / HTTP/1.1\r\nHost: u\r\nContent-Length: 2000000\r\n\r\n"));
  std::string all = large.client->ReadToEnd(5s);
  EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << all;
  EXPECT_TRUE(large.client->closed());
}

TEST(HttpServer, CloseFromAnotherThreadEndsAStuckRead) {
  std::atomic<bool> body_failed{false};
  oneShot entered;
  ServerFixture f([&](httpExchange& ex) {
    entered.Fire();
    char buf[16];
    size_t got = 0;
    // The body never comes; Close must end this read.
    base::Error err = ex.ReadBody(buf, sizeof buf, &got);
    body_failed = !err.ok();
    ex.Write(200, "");
  });
  ASSERT_TRUE(f.client->Send("POST / HTTP/1.1\r\nHost: u\r\nContent-Length: 10\r\n\r\n"));
  // Without this wait, Close could come before the handler runs, and no read would be stuck.
  ASSERT_TRUE(entered.WaitFor(5s));
  f.server->Close();
  // Serve returns only after the handler has, so both results are final after the join.
  f.thread.join();
  f.thread = std::thread([] {});
  EXPECT_TRUE(body_failed.load());
  EXPECT_EQ(f.closed_calls.load(), 1);
}

}  // namespace
}  // namespace korvel::apprund
