// The framed face of one connection, over a socket pair with a raw client
// on the other end.
#include "apprund/handle_conn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/detached.hpp>
#include <thread>

#include "apprund/accepted_socket.h"
#include "apprund/one_shot.h"
#include "apprund/serve_local.h"
#include "apprund/test_loop.h"
#include "testing/frame_bytes.h"
#include "testing/recording_logger.h"
#include "testing/stand_in_platform.h"
#include "testing/uds_client.h"

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using testing::FrameBytes;
using testing::FrameHeader;
using testing::RecordingLogger;
using testing::UdsClient;


// handleConn on one end of a socket pair, its loop on a thread of its own.
struct FramedFixture {
  // The loop's thread logs here while a test runs, so tests that need the complete record join the
  // thread before reading it.
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::unique_ptr<UdsClient> client;
  // Declared before loop, which is built on *p, so that it is destroyed after it.
  std::shared_ptr<const proxy> p;
  std::unique_ptr<testLoop> loop;
  std::thread thread;

  // Tests that keep the default address are settled before any platform call.
  explicit FramedFixture(std::string baseURL = "http://127.0.0.1:9") {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = std::make_unique<UdsClient>(fds[1]);
    ServeLocalOptions opts;
    opts.log = log;
    opts.upstreamBaseURL = std::move(baseURL);
    // A request with the token "peer" passes validAuthToken; "t" already fails on its length, 1
    // against 4.
    opts.authToken = "peer";
    p = newProxy(opts);
    loop = std::make_unique<testLoop>(*p);
    // Started last, once the members it uses are set. The descriptor is captured by value because
    // fds is gone when the constructor returns.
    thread = std::thread([this, fd = fds[0]] {
      // Taken in as the server takes an accepted connection.
      unixSocket sock(loop->io());
      EXPECT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
      EXPECT_FALSE(adoptAccepted(sock, fd));
      // Starts empty, so handleConn has to read the four header bytes itself rather than find them
      // already buffered.
      boost::beast::flat_buffer buf;
      loop->run(handleConn(loop->env(), sock, buf));
    });
  }
  ~FramedFixture() {
    // The thread uses loop and p, so it must end before they are destroyed. The request has no
    // read deadline: a test has to send a whole frame or end its side, or this join waits forever.
    if (thread.joinable()) thread.join();
  }
  // The response frame's body, or "" when the connection closed without one.
  std::string readAnswer() {
    std::string head = client->ReadN(4, 10s);
    if (head.size() < 4) return "";
    uint32_t n = 0;
    // Big-endian: 00 00 01 02 gives 258. Without the cast, a byte of 0x80 or more could be
    // sign-extended and overwrite the higher bits.
    for (char b : head) n = n << 8 | static_cast<unsigned char>(b);
    return client->ReadN(n, 10s);
  }
};

TEST(HandleConn, AnswersAWellFormedRequestAndCloses) {
  FramedFixture f;
  // Refused by the forwarding without a platform call; unknown keys ignored.
  ASSERT_TRUE(f.client->Send(
      FrameBytes(R"({"kind":"action","verb":"action","action":"send","auth_token":"t","Unknown":1})")));
  EXPECT_EQ(f.readAnswer(), R"({"error":"apprund: udsproxy: invalid or missing auth token"})");
  EXPECT_EQ(f.client->ReadToEnd(5s), "");
  EXPECT_TRUE(f.client->closed());
  // The destructor skips a thread already joined.
  f.thread.join();
  // Only the framed face's own failures are ruled out, by their shared prefix, since the refused
  // token may log a warning of its own.
  for (const auto& rec : f.log->Records())
    EXPECT_EQ(rec.message.find("apprund: udsproxy failed to"), std::string::npos) << rec.message;
}

TEST(HandleConn, OversizedFrameIsDrainedAndAnsweredFrameTooLarge) {
  FramedFixture f;
  // One byte over the maximum of 1048576, which selects the drain branch while staying within the
  // drain limit.
  std::string big = FrameHeader(1048577) + std::string(1048577, 'x');
  // Send may block once the socket's buffer is full, so it gets its own thread while this one
  // awaits the answer.
  std::thread sender([&] { f.client->Send(big); });
  // EXPECT, not ASSERT: returning before sender is joined would destroy a joinable std::thread and
  // terminate the process.
  EXPECT_EQ(f.readAnswer(),
            R"({"outcome":"frame_too_large","error":"brokeruds: declared frame length 1048577 )"
            R"(exceeds max 1048576"})");
  sender.join();
  EXPECT_EQ(f.client->ReadToEnd(5s), "");
  EXPECT_TRUE(f.client->closed());
}

TEST(HandleConn, UnreadableRequestsGetNoAnswerAndAWarning) {
  struct Case {
    const char* name;
    // A std::string keeps its length, so header bytes of zero do not cut the input short.
    std::string bytes;
    const char* message;
    // Only the start of the logged error, as the decoder's own words follow "unmarshal: ".
    const char* error;
  };
  for (const Case& c : {
           // Length 0 needs no further read, so the decoder is given zero bytes and its error is
           // the one logged.
           Case{"empty body", FrameHeader(0), "apprund: udsproxy failed to read request",
                "brokeruds: unmarshal: "},
           Case{"array body", FrameBytes("[1,2]"), "apprund: udsproxy failed to read request",
                "brokeruds: unmarshal: "},
           Case{"short header", std::string("\0\0", 2), "apprund: udsproxy failed to read request",
                "brokeruds: read header: unexpected EOF"},
           Case{"short body", FrameHeader(10) + "{}", "apprund: udsproxy failed to read request",
                "brokeruds: read body: unexpected EOF"},
           Case{"oversized, short body", FrameHeader(2000000) + std::string(1000, 'x'),
                "apprund: udsproxy failed to drain oversized frame",
                "brokeruds: drain oversized frame: unexpected EOF"},
       }) {
    // handleConn serves one connection, and a fresh log lets each case count its own records.
    FramedFixture f;
    ASSERT_TRUE(f.client->Send(c.bytes));
    ::shutdown(f.client->fd(), SHUT_WR);  // the app stops sending
    EXPECT_EQ(f.client->ReadToEnd(10s), "") << c.name;
    EXPECT_TRUE(f.client->closed()) << c.name;
    f.thread.join();
    auto recs = f.log->Records();
    // Exactly one: after a failed read or drain handleConn returns without trying to write a
    // response.
    ASSERT_EQ(recs.size(), 1u) << c.name;
    EXPECT_EQ(recs[0].level, base::LogLevel::kWarn);
    EXPECT_EQ(recs[0].message, c.message) << c.name;
    auto err = testing::AttrText(recs[0], "error");
    ASSERT_TRUE(err.has_value()) << c.name;
    EXPECT_TRUE(err->starts_with(c.error)) << c.name << ": " << *err;
  }
}

TEST(HandleConn, FailedResponseWriteIsLogged) {
  // The platform holds the call until the app has gone away.
  oneShot gone;
  // Declared after gone, which its handler refers to, so it is destroyed first.
  testing::StandInPlatform platform;
  platform.SetHandler([&gone](const testing::ReceivedRequest&) {
    // Bounded, so that a test that stops early does not hold the platform's handler forever.
    gone.WaitFor(10s);
    return testing::Answer{.status = 200, .body = "{}"};
  });
  FramedFixture f(platform.base_url());
  ASSERT_TRUE(f.client->Send(
      FrameBytes(R"({"kind":"action","verb":"query","action":"q","auth_token":"peer"})")));
  // Polls for up to 5 seconds (1000 times 5 ms) until the call is under way, which shows the
  // request was read and its token accepted.
  for (int i = 0; i < 1000 && platform.Received().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(platform.Received().size(), 1u);
  // Closing comes before Fire: the other way round, the response could still fit the socket's
  // buffer and the write would succeed.
  f.client->Close();
  gone.Fire();
  f.thread.join();
  auto recs = f.log->WithMessage("apprund: udsproxy failed to write response");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, base::LogLevel::kWarn);
  EXPECT_TRUE(testing::AttrText(recs[0], "error").has_value());
}

}  // namespace
}  // namespace korvel::apprund
