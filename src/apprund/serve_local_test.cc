// ServeLocal driven for real over a socket in a temporary directory.
#include "apprund/serve_local.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

#include "apprund/one_shot.h"
#include "apprund/proxy.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"
#include "base/context.h"
#include "testing/frame_bytes.h"
#include "testing/recording_logger.h"
#include "testing/stand_in_platform.h"
#include "testing/temp_dir.h"
#include "testing/uds_client.h"

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using testing::FrameBytes;
using testing::RecordingLogger;
using testing::TempDir;
using testing::UdsClient;

// A framed request the forwarding refuses without calling the platform.
constexpr std::string_view kFramedRequest =
    R"({"kind":"action","verb":"query","action":"q","auth_token":"not-the-peer-token"})";
// An HTTP request the face answers without calling the platform.
constexpr std::string_view kHttpRequest =
    "POST /v1/query HTTP/1.1\r\nHost: unix\r\nContent-Length: 0\r\n\r\n";

// The answer to kFramedRequest.
const std::string kFramedRefusal =
    FrameBytes(R"({"error":"apprund: udsproxy: invalid or missing auth token"})");

// One HTTP response with a Content-Length body.
std::string readHttpResponse(UdsClient& c) {
  std::string head = c.ReadUntil("\r\n\r\n", 5s);
  size_t at = head.find("Content-Length: ");
  if (at == std::string::npos) return head;
  return head + c.ReadN(std::stoul(head.substr(at + 16)), 5s);
}

bool isSocketWithMode(const std::string& path, unsigned mode) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 0777) == mode;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Waits until the descriptor count drops back to `want` (handler threads
// release theirs just after ServeLocal returns).
int settleFds(int want) {
  int now = testing::CountOpenFds();
  for (int i = 0; i < 200 && now != want; ++i) {
    std::this_thread::sleep_for(10ms);
    now = testing::CountOpenFds();
  }
  return now;
}

// One ServeLocal run on a thread of its own.
class Running {
 public:
  explicit Running(ServeLocalOptions opts) : opts_(std::move(opts)) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel_ = cancel;
    thread_ = std::thread([this, ctx = ctx] {
      result_ = ServeLocal(ctx, opts_);
      done_.Fire();
    });
  }
  ~Running() {
    cancel_();
    thread_.join();
  }

  // True once the socket is bound, listening and locked down (0600) — or
  // false when ServeLocal returned first.
  bool WaitServing() {
    for (int i = 0; i < 500; ++i) {
      if (isSocketWithMode(opts_.socketPath, 0600)) return true;
      if (done_.Fired()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool WaitDone(std::chrono::milliseconds d) { return done_.WaitFor(d); }
  base::Error Stop(std::chrono::milliseconds d = 5s) {
    cancel_();
    EXPECT_TRUE(done_.WaitFor(d)) << "ServeLocal did not return";
    return result_;
  }
  base::Error result() const { return result_; }

 private:
  ServeLocalOptions opts_;
  base::CancelFunc cancel_;
  std::thread thread_;
  oneShot done_;
  base::Error result_;
};

class ServeLocalTest : public ::testing::Test {
 protected:
  ServeLocalTest() {
    opts.socketPath = tmp.Join("run/p.sock");
    opts.log = log;
    opts.authToken = "peer";
    opts.timers.firstByte = 200ms;
  }
  TempDir tmp;
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  ServeLocalOptions opts;
};

TEST_F(ServeLocalTest, ServesBothProtocolsAndStopsCleanly) {
  int fds_before = testing::CountOpenFds();
  {
    Running run(opts);
    ASSERT_TRUE(run.WaitServing()) << run.result().message();
    struct stat st;
    ASSERT_EQ(::stat(tmp.Join("run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "socket directory";

    UdsClient framed;
    ASSERT_TRUE(framed.Dial(opts.socketPath));
    ASSERT_TRUE(framed.Send(FrameBytes(kFramedRequest)));
    std::string answer = framed.ReadToEnd(5s);
    EXPECT_EQ(answer, kFramedRefusal);
    EXPECT_TRUE(framed.closed());

    UdsClient web;
    ASSERT_TRUE(web.Dial(opts.socketPath));
    ASSERT_TRUE(web.Send(kHttpRequest));
    std::string refused = readHttpResponse(web);
    EXPECT_EQ(refused.rfind("HTTP/1.1 ", 0), 0u) << refused;
    EXPECT_NE(refused.find("Content-Type: application/problem+json\r\n"), std::string::npos)
        << refused;
    EXPECT_EQ(refused.back(), '\n') << "problem document cut short: " << refused;
    EXPECT_FALSE(web.closed()) << "kept-alive connection closed";
    web.Close();

    auto t0 = std::chrono::steady_clock::now();
    base::Error err = run.Stop();
    EXPECT_TRUE(err.ok()) << err.message();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_FALSE(exists(opts.socketPath)) << "socket file left behind";
    UdsClient late;
    EXPECT_FALSE(late.Dial(opts.socketPath)) << "connected after shutdown";
  }
  EXPECT_EQ(settleFds(fds_before), fds_before);
}

TEST_F(ServeLocalTest, PreparationFailuresBindNothingAndKeepWhatIsThere) {
  int fds_before = testing::CountOpenFds();
  // A directory open to group and others.
  std::string loose = tmp.Join("loose");
  ASSERT_EQ(::mkdir(loose.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(loose.c_str(), 0755), 0);
  opts.socketPath = loose + "/p.sock";
  base::Error err = ServeLocal(base::Context::Background(), opts);
  EXPECT_EQ(err.message(), "apprund: local socket parent dir \"" + loose +
                               "\" has group/other access (mode 755); refusing to use a "
                               "directory looser than 0700");
  EXPECT_FALSE(exists(opts.socketPath));

  // A regular file where the socket should go.
  ASSERT_EQ(::mkdir(tmp.Join("d").c_str(), 0700), 0);
  opts.socketPath = tmp.Join("d/p.sock");
  testing::WriteFile(opts.socketPath, "not a socket");
  err = ServeLocal(base::Context::Background(), opts);
  EXPECT_EQ(err.message(), "apprund: local socket path \"" + opts.socketPath +
                               "\" exists and is not a socket; refusing to remove it");
  EXPECT_EQ(testing::ReadFile(opts.socketPath), "not a socket");
  EXPECT_EQ(settleFds(fds_before), fds_before);
}

TEST_F(ServeLocalTest, StaleSocketIsReplaced) {
  {
    // A run that is killed leaves its socket file; simulate with a bare bind.
    ASSERT_EQ(::mkdir(tmp.Join("run").c_str(), 0700), 0);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, opts.socketPath.data(), opts.socketPath.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(exists(opts.socketPath));
  Running run(opts);
  ASSERT_TRUE(run.WaitServing()) << run.result().message();
  UdsClient c;
  ASSERT_TRUE(c.Dial(opts.socketPath));
  ASSERT_TRUE(c.Send(FrameBytes(kFramedRequest)));
  EXPECT_EQ(c.ReadToEnd(5s), kFramedRefusal);
  EXPECT_TRUE(run.Stop().ok());
}

TEST_F(ServeLocalTest, SecondInstanceIsRefusedWhileTheFirstKeepsServing) {
  Running first(opts);
  ASSERT_TRUE(first.WaitServing()) << first.result().message();
  int fds_before = testing::CountOpenFds();
  base::Error err = ServeLocal(base::Context::Background(), opts);
  EXPECT_EQ(err.message(), "apprund: local socket \"" + opts.socketPath +
                               "\" is already in use by a live host; refusing to steal it");
  EXPECT_EQ(settleFds(fds_before), fds_before);

  UdsClient c;
  ASSERT_TRUE(c.Dial(opts.socketPath)) << "the first instance lost its socket";
  ASSERT_TRUE(c.Send(FrameBytes(kFramedRequest)));
  EXPECT_EQ(c.ReadToEnd(5s), kFramedRefusal);
  EXPECT_TRUE(first.Stop().ok());
}

TEST_F(ServeLocalTest, SilentConnectionIsClosedWithoutAReply) {
  Running run(opts);
  ASSERT_TRUE(run.WaitServing());
  UdsClient c;
  ASSERT_TRUE(c.Dial(opts.socketPath));
  EXPECT_EQ(c.ReadToEnd(5s), "");
  EXPECT_TRUE(c.closed()) << "not closed after the first-byte deadline";
  EXPECT_TRUE(run.Stop().ok());
  EXPECT_EQ(log->Count(), 0u);
}

// 500 connections that send their request header a byte at a time hold no
// thread and stop nobody: 16 clients are served meanwhile, and each
// dribbler is cut off, without an answer, once its header deadline passes.
TEST_F(ServeLocalTest, DribblersDoNotHoldUpOthersAndAreCutOffAtTheirDeadline) {
  opts.timers.header = 1s;
  Running run(opts);
  ASSERT_TRUE(run.WaitServing());
  std::vector<std::unique_ptr<UdsClient>> dribblers(500);
  for (auto& d : dribblers) {
    d = std::make_unique<UdsClient>();
    ASSERT_TRUE(d->Dial(opts.socketPath));
  }
  UdsClient silent;
  ASSERT_TRUE(silent.Dial(opts.socketPath));

  std::atomic<bool> working{true};
  std::vector<bool> cut(dribblers.size(), false);
  std::thread dribble([&] {
    const std::string header = "POST /v1/query HTTP/1.1\r\nHost: unix\r\nX-Slow: ";
    for (size_t sent = 0; sent < 200; ++sent) {  // at most 20 s
      size_t open = 0;
      for (size_t i = 0; i < dribblers.size(); ++i) {
        if (cut[i]) continue;
        char byte = sent < header.size() ? header[sent] : 'a';
        if (!dribblers[i]->Send(std::string_view(&byte, 1))) cut[i] = true;
        else ++open;
      }
      if (open == 0 && !working) return;
      std::this_thread::sleep_for(100ms);
    }
  });

  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < 16; ++c)
    clients.emplace_back([&] {
      UdsClient web;
      if (!web.Dial(opts.socketPath)) return;
      for (int i = 0; i < 10; ++i) {
        if (!web.Send(kHttpRequest)) return;
        if (readHttpResponse(web).rfind("HTTP/1.1 401 ", 0) == 0) ++answered;
      }
    });
  for (auto& t : clients) t.join();
  working = false;
  EXPECT_EQ(answered.load(), 160) << "working clients were held up";

  // Every dribbler ends without an answer (its connection closed by the
  // server), and so does the connection that never sent anything.
  for (auto& d : dribblers) {
    EXPECT_EQ(d->ReadToEnd(10s), "");
    EXPECT_TRUE(d->closed());
  }
  dribble.join();
  EXPECT_EQ(silent.ReadToEnd(10s), "");
  EXPECT_TRUE(silent.closed()) << "not closed after the first-byte deadline";
  EXPECT_TRUE(run.Stop().ok());
}

TEST_F(ServeLocalTest, OversizedFrameBehindTheClassifierIsDrainedAndAnswered) {
  opts.timers.firstByte = 30s;  // the sender may be slow to start; silence is not tested here
  Running run(opts);
  ASSERT_TRUE(run.WaitServing());
  UdsClient c;
  ASSERT_TRUE(c.Dial(opts.socketPath));
  uint32_t n = 2000000;
  std::string big{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                  static_cast<char>(n >> 8), static_cast<char>(n)};
  big += std::string(n, ' ');
  std::thread sender([&] { c.Send(big); });
  std::string answer = c.ReadToEnd(10s);
  sender.join();
  EXPECT_EQ(answer, FrameBytes(R"({"outcome":"frame_too_large","error":"brokeruds: declared frame )"
                          R"(length 2000000 exceeds max 1048576"})"));
  EXPECT_TRUE(run.Stop().ok());
}

// A platform whose answers to POST /v1/query wait until released.
struct HeldPlatform {
  HeldPlatform() {
    platform.SetHandler([this](const testing::ReceivedRequest&) {
      release.WaitFor(30s);
      return testing::Answer{.status = 200, .body = "{}"};
    });
  }
  ~HeldPlatform() { release.Fire(); }
  oneShot release;
  testing::StandInPlatform platform;
};

std::string httpRequestBytes(std::string_view token) {
  return fmt::format(
      "POST /v1/query HTTP/1.1\r\nHost: unix\r\nAuthorization: Bearer {}\r\n"
      "Content-Length: 2\r\n\r\n{{}}",
      token);
}

TEST_F(ServeLocalTest, GraceElapsingWithAStuckCallReturnsTheShutdownError) {
  HeldPlatform held;
  opts.upstreamBaseURL = held.platform.base_url();
  opts.grace = 300ms;
  int fds_before = testing::CountOpenFds();
  {
    Running run(opts);
    ASSERT_TRUE(run.WaitServing());
    UdsClient stuck;
    ASSERT_TRUE(stuck.Dial(opts.socketPath));
    ASSERT_TRUE(stuck.Send(httpRequestBytes("peer")));
    for (int i = 0; i < 1000 && held.platform.Received().empty(); ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(held.platform.Received().size(), 1u) << "the call never reached the platform";

    base::Error err = run.Stop();
    EXPECT_EQ(err.message(), "apprund: serve local graceful shutdown: context deadline exceeded");
    EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded));
    EXPECT_FALSE(exists(opts.socketPath));
    EXPECT_EQ(stuck.ReadToEnd(5s), "");
    EXPECT_TRUE(stuck.closed()) << "tracked connection left open after the grace period";
    // The cut call ended as a failed call, not as an abandoned task.
    EXPECT_EQ(log->WithMessage("apprund: udsproxy(http) upstream call failed").size(), 1u);
  }
  held.release.Fire();  // the platform's side of the call goes too
  EXPECT_EQ(settleFds(fds_before), fds_before);
}

TEST_F(ServeLocalTest, RequestAfterTheGateClosedIsShedWhileTheDrainWaits) {
  HeldPlatform held;
  opts.upstreamBaseURL = held.platform.base_url();
  Running run(opts);
  ASSERT_TRUE(run.WaitServing());
  // Two kept-alive connections, each done with its first request, so that
  // the drain waits only for exchanges in flight.
  UdsClient idle, busy;
  for (UdsClient* c : {&idle, &busy}) {
    ASSERT_TRUE(c->Dial(opts.socketPath));
    ASSERT_TRUE(c->Send(kHttpRequest));
    std::string first = readHttpResponse(*c);
    ASSERT_EQ(first.rfind("HTTP/1.1 401 ", 0), 0u) << first;
  }
  ASSERT_TRUE(busy.Send(httpRequestBytes("peer")));  // held by the platform
  for (int i = 0; i < 1000 && held.platform.Received().empty(); ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(held.platform.Received().size(), 1u);

  std::thread stopper([&] { EXPECT_TRUE(run.Stop(10s).ok()); });
  // Once the listener is gone the gate closes; a request is then shed.
  for (int i = 0; i < 1000 && exists(opts.socketPath); ++i) std::this_thread::sleep_for(5ms);
  std::string shed;
  for (int i = 0; i < 100 && shed.empty(); ++i) {
    ASSERT_TRUE(idle.Send(kHttpRequest));
    shed = readHttpResponse(idle);
    if (shed.rfind("HTTP/1.1 401 ", 0) == 0) shed.clear();  // the gate had not closed yet
  }
  EXPECT_EQ(shed.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << shed;
  EXPECT_NE(shed.find("Connection: close\r\n"), std::string::npos) << shed;
  EXPECT_NE(shed.find("this exchange arrived after shutdown drained and was shed before "
                      "dispatch"),
            std::string::npos)
      << shed;
  idle.ReadToEnd(5s);
  EXPECT_TRUE(idle.closed()) << "shed connection not closed";

  // The exchange in flight still gets its answer, and the drain ends clean.
  held.release.Fire();
  std::string answer = readHttpResponse(busy);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  stopper.join();
}

TEST_F(ServeLocalTest, AfterBindRunsBeforeTheSocketIsLockedDown) {
  // A hook that removes the socket file: the chmod finds it gone, which is
  // not an error, and serving goes on until cancellation.
  std::atomic<bool> ran{false};
  opts.afterBind = [&] {
    ran = true;
    ::unlink(opts.socketPath.c_str());
  };
  Running run(opts);
  EXPECT_FALSE(run.WaitDone(300ms)) << run.result().message();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(run.Stop().ok());
}

}  // namespace
}  // namespace korvel::apprund
