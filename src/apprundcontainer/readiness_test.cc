#include "apprundcontainer/readiness.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "apprundcontainer/errors.h"
#include "testing/eventually.h"
#include "testing/mini_http_server.h"
#include "testing/stand_in_app.h"
#include "testing/temp_dir.h"

namespace korvel::apprundcontainer {
namespace {

using base::Context;
using base::Error;
using korvel::testing::Eventually;
using korvel::testing::IsBlocked;
using korvel::testing::MiniHttpServer;
using korvel::testing::MiniRequest;
using korvel::testing::MiniResponse;
using korvel::testing::StandInApp;
using korvel::testing::TempDir;
using korvel::testing::ThisThreadId;
using std::chrono::milliseconds;

const int64_t kMe = ::getuid();

TEST(WaitReady, ReadyAppIsFoundAtOnceWithAFreshConnectionPerProbe) {
  TempDir dir;
  StandInApp app(dir.Join("app.sock"), {.not_ready_probes = 2});
  ASSERT_TRUE(WaitReady(Context::Background(), app.path(), kMe, std::chrono::seconds(30)).ok());
  EXPECT_EQ(app.Probes(), 3);
  EXPECT_EQ(app.Accepted(), 3);
}

// The app binds only once the wait has looked, found nothing, and gone to
// sleep until its next attempt.
TEST(WaitReady, AppThatBindsLateIsWaitedFor) {
  TempDir dir;
  std::atomic<pid_t> waiter{0};
  Error err;
  std::thread waiting([&] {
    waiter = ThisThreadId();
    err = WaitReady(Context::Background(), dir.Join("app.sock"), kMe, std::chrono::seconds(30));
  });
  EXPECT_TRUE(Eventually([&] { return waiter.load() != 0 && IsBlocked(waiter.load()); }));
  StandInApp app(dir.Join("app.sock"));
  waiting.join();
  EXPECT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(app.Probes(), 1);
}

TEST(WaitReady, NothingAtThePathEndsAsNoConnection) {
  TempDir dir;
  const std::string path = dir.Join("app.sock");
  Error err = WaitReady(Context::Background(), path, kMe, milliseconds(150));
  EXPECT_TRUE(Is(err, ErrReadinessNoConnection));
  EXPECT_EQ(err.message(),
            "apprund: readiness: no connection was ever established within the deadline: \"" +
                path + "\" (150ms)");

  // A stale socket file (bound, then the process went away): same outcome.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  err = WaitReady(Context::Background(), path, kMe, milliseconds(150));
  EXPECT_TRUE(Is(err, ErrReadinessNoConnection)) << err.message();

  // A caller that gives up early gets the same kind, still naming the budget.
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  cancel();
  err = WaitReady(ctx, path, kMe, std::chrono::seconds(30));
  EXPECT_EQ(err.message(),
            "apprund: readiness: no connection was ever established within the deadline: \"" +
                path + "\" (30s)");
}

// Ready is the status alone: a 200 whose body never comes (the app closes
// before sending it) is ready at the first probe.
TEST(WaitReady, ReadyIsTheStatusWhateverFollows) {
  TempDir dir;
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  std::atomic<int> probes{0};
  auto app = MiniHttpServer::Unix(dir.Join("app.sock"), [&, cancel = cancel](const MiniRequest&) {
    if (++probes >= 3) cancel();  // a wait that passed over the first answer ends here
    return MiniResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"};
  });
  Error err = WaitReady(ctx, dir.Join("app.sock"), kMe, std::chrono::seconds(30));
  EXPECT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(probes.load(), 1);
  app->Stop();
}

// Ended by the caller once the app has seen a second probe: a wait that
// gave up after the first answer would have ended by itself before that.
TEST(WaitReady, AppThatNeverAnswers200EndsAsNoAnswer) {
  for (int status : {204, 301, 503}) {
    SCOPED_TRACE(status);
    TempDir dir;
    StandInApp app(dir.Join("app.sock"), {.readyz_status = status});
    auto [ctx, cancel] = base::WithCancel(Context::Background());
    std::thread caller([&, cancel = cancel] {
      EXPECT_TRUE(Eventually([&] { return app.Probes() >= 2; }));
      cancel();
    });
    Error err = WaitReady(ctx, app.path(), kMe, std::chrono::seconds(30));
    caller.join();
    EXPECT_TRUE(Is(err, ErrReadinessNoAnswer)) << err.message();
    EXPECT_EQ(err.message(),
              "apprund: readiness: did not answer 200 from GET /readyz within the deadline (30s)");
    EXPECT_EQ(app.Invocations().size(), 0u);  // the 301 was not followed
  }
  // One that accepts and hangs: the caller gives up while the probe waits.
  TempDir dir;
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  std::unique_ptr<MiniHttpServer> hang;
  hang = MiniHttpServer::Unix(dir.Join("app.sock"), [&, cancel = cancel](const MiniRequest&) {
    cancel();
    hang->WaitStopping(std::chrono::seconds(30));
    return MiniResponse{};
  });
  Error err = WaitReady(ctx, dir.Join("app.sock"), kMe, std::chrono::seconds(30));
  EXPECT_TRUE(Is(err, ErrReadinessNoAnswer)) << err.message();
  EXPECT_EQ(hang->Requests().size(), 1u);
  hang->Stop();
}

TEST(WaitReady, RefusedPathEndsTheWaitAtOnce) {
  TempDir dir;
  StandInApp app(dir.Join("app.sock"));
  ASSERT_EQ(::symlink(app.path().c_str(), dir.Join("link").c_str()), 0);
  // A budget no test run waits out: the refusal must end the wait by itself.
  Error err = WaitReady(Context::Background(), dir.Join("link"), kMe, std::chrono::hours(1));
  EXPECT_TRUE(Is(err, ErrReadinessPathNotSocket));
  EXPECT_NE(err.message().find("has mode L"), std::string::npos) << err.message();
  EXPECT_EQ(app.Accepted(), 0);
}

TEST(WaitReady, CallerDeadlineShorterThanBudgetFailsBeforeLooking) {
  TempDir dir;
  korvel::testing::WriteFile(dir.Join("file"), "");  // would be refused if looked at
  auto [short_ctx, c1] = base::WithTimeout(Context::Background(), std::chrono::seconds(5) - milliseconds(1));
  Error err = WaitReady(short_ctx, dir.Join("file"), kMe, std::chrono::seconds(5));
  c1();
  EXPECT_TRUE(Is(err, ErrReadinessCallerDeadline));
  EXPECT_EQ(err.message().rfind(
                "apprund: readiness: caller's remaining context deadline is shorter than the "
                "readiness deadline: ",
                0),
            0u);
  EXPECT_NE(err.message().find(" remaining on the caller's context, readiness needs up to 5s"),
            std::string::npos)
      << err.message();

  // A deadline well past the budget is no obstacle.
  StandInApp app(dir.Join("app.sock"));
  auto [long_ctx, c2] = base::WithTimeout(Context::Background(), std::chrono::minutes(10));
  err = WaitReady(long_ctx, app.path(), kMe, std::chrono::seconds(5));
  c2();
  EXPECT_TRUE(err.ok()) << err.message();
}

}  // namespace
}  // namespace korvel::apprundcontainer
