#include "apprund/handle_conn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "apprund/forward.h"
#include "apprund/serve_local.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"
#include "testing/recording_logger.h"
#include "testing/uds_client.h"

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using testing::RecordingLogger;
using testing::UdsClient;

std::string header(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}
std::string frame(std::string_view body) {
  return header(static_cast<uint32_t>(body.size())) + std::string(body);
}

// handleConn on one end of a socket pair, on its own thread.
struct FramedFixture {
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::unique_ptr<UdsClient> client;
  std::thread thread;

  std::shared_ptr<const proxy> p;

  FramedFixture() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = std::make_unique<UdsClient>(fds[1]);
    ServeLocalOptions opts;
    opts.log = log;
    p = newProxy(opts);
    auto conn = std::make_shared<unixConn>(fds[0]);
    thread = std::thread([p = p, conn] {
      peekedConn pc(conn);
      handleConn(*p, base::Context::Background(), pc);
    });
  }
  ~FramedFixture() {
    if (thread.joinable()) thread.join();
  }
  // The response frame's body, or "" when the connection closed without one.
  std::string readAnswer() {
    std::string head = client->ReadN(4, 10s);
    if (head.size() < 4) return "";
    uint32_t n = (uint32_t{static_cast<unsigned char>(head[0])} << 24) |
                 (uint32_t{static_cast<unsigned char>(head[1])} << 16) |
                 (uint32_t{static_cast<unsigned char>(head[2])} << 8) |
                 uint32_t{static_cast<unsigned char>(head[3])};
    return client->ReadN(n, 10s);
  }
};

TEST(HandleConn, AnswersAWellFormedRequestWithTheForwardingsResponseAndCloses) {
  FramedFixture f;
  // Refused by the forwarding without a platform call (no peer token is set).
  std::string body = R"({"kind":"action","verb":"action","action":"send",)"
                     R"("auth_token":"t","Unknown":1})";
  brokeruds::Request req;
  ASSERT_TRUE(brokeruds::DecodeRequest(body, &req).ok());
  std::string want;
  ASSERT_TRUE(
      brokeruds::EncodeResponse(handleRequest(*f.p, base::Context::Background(), req), &want)
          .ok());
  ASSERT_FALSE(want.empty());

  ASSERT_TRUE(f.client->Send(frame(body)));
  EXPECT_EQ(f.readAnswer(), want);
  EXPECT_EQ(f.client->ReadToEnd(5s), "");
  EXPECT_TRUE(f.client->closed());
  f.thread.join();
  for (const auto& rec : f.log->Records())
    EXPECT_EQ(rec.message.find("apprund: udsproxy failed to"), std::string::npos) << rec.message;
}

TEST(HandleConn, OversizedFrameIsDrainedAndAnsweredFrameTooLarge) {
  FramedFixture f;
  std::string big = header(1048577) + std::string(1048577, 'x');
  std::thread sender([&] { f.client->Send(big); });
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
    std::string bytes;
    const char* message;
  };
  for (const Case& c : {
           Case{"empty body", header(0), "apprund: udsproxy failed to read request"},
           Case{"array body", frame("[1,2]"), "apprund: udsproxy failed to read request"},
           Case{"short header", std::string("\0\0", 2), "apprund: udsproxy failed to read request"},
           Case{"short body", header(10) + "{}", "apprund: udsproxy failed to read request"},
           Case{"oversized, short body", header(2000000) + std::string(1000, 'x'),
                "apprund: udsproxy failed to drain oversized frame"},
       }) {
    FramedFixture f;
    ASSERT_TRUE(f.client->Send(c.bytes));
    ::shutdown(f.client->fd(), SHUT_WR);  // the app stops sending
    EXPECT_EQ(f.client->ReadToEnd(10s), "") << c.name;
    EXPECT_TRUE(f.client->closed()) << c.name;
    f.thread.join();
    auto recs = f.log->Records();
    ASSERT_EQ(recs.size(), 1u) << c.name;
    EXPECT_EQ(recs[0].level, base::LogLevel::kWarn);
    EXPECT_EQ(recs[0].message, c.message) << c.name;
    auto err = testing::AttrText(recs[0], "error");
    ASSERT_TRUE(err.has_value()) << c.name;
    EXPECT_FALSE(err->empty());
  }
}

TEST(HandleConn, FailedResponseWriteIsLogged) {
  FramedFixture f;
  ASSERT_TRUE(f.client->Send(frame(R"({"verb":"action"})")));
  f.client->Close();  // gone before the answer
  f.thread.join();
  auto recs = f.log->WithMessage("apprund: udsproxy failed to write response");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, base::LogLevel::kWarn);
  EXPECT_TRUE(testing::AttrText(recs[0], "error").has_value());
}

}  // namespace
}  // namespace korvel::apprund
