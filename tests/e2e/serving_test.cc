// `korvel dev` as a long-running server: drains under load, survives
// descriptor exhaustion and hanging platforms, and lets go of what a gone
// app leaves behind. Each test runs the real binary against an in-process
// stand-in platform, with many clients on one event loop of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/stand_in_platform.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::awaitable;
using unixSocket = asio::local::stream_protocol::socket;
using testing::Answer;
using testing::StandInPlatform;
using testing::TempDir;
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

std::string korvelBinary() {
  if (const char* bin = std::getenv("KORVEL_BIN"); bin && *bin) return bin;
  // Beside the test's own build tree.
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / "../../src/cli/korvel")
      .lexically_normal()
      .string();
}

// Takes every descriptor the hard limit allows: these tests open thousands.
int raiseOwnFileLimit() {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  return static_cast<int>(rl.rlim_cur);
}

int openDescriptors(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

int threadCount(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Polls `ok` every few milliseconds for at most `limit`.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A `korvel dev` session for a scaffolded app, its output collected by a
// thread of its own.
class devSession {
 public:
  // `fileLimit`: soft and hard RLIMIT_NOFILE of the session, when given.
  devSession(const std::string& platformURL, std::optional<int> fileLimit = std::nullopt) {
    app_ = dir_.Join("app");
    std::filesystem::create_directories(app_);
    std::ofstream(app_ + "/app.yaml") << "id: serving-test\n";
    socket_ = dir_.Join("run/proxy.sock");
    const std::string bin = korvelBinary();
    std::vector<std::string> args = {bin,          "dev",      "--workspace", "w",
                                     "--app-dir",  app_,       "--platform",  platformURL,
                                     "--token",    "kds_test", "--socket",    socket_};
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (fileLimit) {
        rlimit rl{static_cast<rlim_t>(*fileLimit), static_cast<rlim_t>(*fileLimit)};
        ::setrlimit(RLIMIT_NOFILE, &rl);
      }
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        std::lock_guard lock(mu_);
        output_.append(buf, static_cast<size_t>(n));
      }
      ::close(fd);
    });
    EXPECT_TRUE(eventually([this] { return output().find("_SERVER_PID=") != std::string::npos; }))
        << output();
    std::string o = output();
    size_t at = o.find("ORLITH_AGENTD_UDS_TOKEN=");
    if (at != std::string::npos) token_ = o.substr(at + 24, o.find('\n', at) - at - 24);
    // The banner comes first; the server is whole once its socket exists.
    EXPECT_TRUE(eventually([this] {
      struct stat st;
      return ::lstat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    })) << output();
  }
  ~devSession() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid() const { return pid_; }
  const std::string& socket() const { return socket_; }
  const std::string& token() const { return token_; }
  std::string output() const {
    std::lock_guard lock(mu_);
    return output_;
  }
  void interrupt() { ::kill(pid_, SIGINT); }
  // The exit code (128 + signal for a signal), or nothing within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    eventually(
        [this] {
          int st = 0;
          if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return true;
        },
        limit);
    // The process has ended: read its output to the end before anyone
    // looks at it.
    if (status_ && reader_.joinable()) reader_.join();
    return status_;
  }

 private:
  TempDir dir_;
  std::string app_, socket_, token_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::string output_;
};

std::string httpRequest(const std::string& token, std::string_view path = "/v1/query") {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: unix\r\nAuthorization: Bearer {}\r\nConnection: close\r\n"
      "Content-Length: 2\r\n\r\n{{}}",
      path, token);
}

std::string framedRequest(const std::string& token) {
  std::string body = fmt::format(
      R"({{"kind":"action","verb":"query","action":"q","auth_token":"{}","params_json":{{}}}})",
      token);
  auto n = static_cast<uint32_t>(body.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         body;
}

// What one client saw.
struct exchange {
  bool connected = false;
  int refusedConnects = 0;  // connects refused (backlog full) before one went through
  std::string answer;       // everything read until the server closed
};

// Connects (retrying while the backlog is full), sends `request`, and reads
// until the server closes the connection. When `hangUp` is set, closes the
// connection once it holds instead.
awaitable<exchange> talk(std::string path, std::string request,
                         std::function<bool()> hangUp = nullptr) {
  auto ex = co_await asio::this_coro::executor;
  exchange out;
  unixSocket sock(ex);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    auto [ec] = co_await sock.async_connect(asio::local::stream_protocol::endpoint(path), nothrow);
    if (!ec) {
      out.connected = true;
      break;
    }
    if (ec != asio::error::try_again && ec != asio::error::would_block) co_return out;
    ++out.refusedConnects;
    sock = unixSocket(ex);
    asio::steady_timer pause(ex, 5ms);
    co_await pause.async_wait(nothrow);
  }
  if (!out.connected) co_return out;
  co_await asio::async_write(sock, asio::buffer(request), nothrow);
  if (hangUp) {
    asio::steady_timer tick(ex);
    while (!hangUp()) {
      tick.expires_after(5ms);
      co_await tick.async_wait(nothrow);
    }
    co_return out;
  }
  char buf[4096];
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), nothrow);
    if (ec || n == 0) break;
    out.answer.append(buf, n);
  }
  co_return out;
}

// Runs `n` clients made by `make` at once on a loop of the test's own
// thread, and returns what each saw once all have ended. `whileRunning`
// runs on another thread meanwhile.
std::vector<exchange> crowd(int n, const std::function<awaitable<exchange>(int)>& make,
                            const std::function<void()>& whileRunning = nullptr) {
  asio::io_context io(1);
  std::vector<exchange> seen(n);
  for (int i = 0; i < n; ++i)
    asio::co_spawn(io, make(i), [&seen, i](std::exception_ptr, exchange e) { seen[i] = e; });
  std::thread side;
  if (whileRunning) side = std::thread(whileRunning);
  io.run();
  if (side.joinable()) side.join();
  return seen;
}

bool isHTTPOK(const exchange& e) { return e.answer.starts_with("HTTP/1.1 200 OK\r\n"); }
bool isFramedOK(const exchange& e) {
  return e.answer.size() > 4 && e.answer.find(R"("outcome":"ok")") != std::string::npos;
}

TEST(ServingUnderLoad, DrainsEveryCallInFlightWhenInterrupted) {
  raiseOwnFileLimit();
  StandInPlatform platform;
  platform.On("POST", "/v1/query", {.status = 200, .body = R"({"ok":true})", .delay = 200ms});
  devSession dev(platform.base_url());
  ASSERT_FALSE(dev.token().empty()) << dev.output();
  const int startThreads = threadCount(dev.pid());

  auto seen = crowd(
      128,
      [&](int i) {
        return talk(dev.socket(), i % 2 ? httpRequest(dev.token()) : framedRequest(dev.token()));
      },
      [&] {
        // Interrupted while all 128 calls are at the platform.
        ASSERT_TRUE(eventually([&] { return platform.Received().size() == 128; }));
        EXPECT_EQ(threadCount(dev.pid()), startThreads) << "threads grew with the calls";
        dev.interrupt();
      });
  int ok = 0;
  for (int i = 0; i < 128; ++i) ok += (i % 2 ? isHTTPOK(seen[i]) : isFramedOK(seen[i])) ? 1 : 0;
  EXPECT_EQ(ok, 128) << seen[0].answer << "\n" << seen[1].answer;
  EXPECT_EQ(dev.wait(15s), 0) << dev.output();
  struct stat st;
  EXPECT_NE(::lstat(dev.socket().c_str(), &st), 0) << "socket file left behind";
}

TEST(ServingUnderLoad, SurvivesRunningOutOfDescriptors) {
  if (raiseOwnFileLimit() < 8192) GTEST_SKIP() << "needs a hard limit of 8192 open files";
  StandInPlatform platform;
  platform.On("POST", "/v1/query", {.status = 200, .body = R"({"ok":true})", .delay = 20ms});
  devSession dev(platform.base_url(), 1024);
  ASSERT_FALSE(dev.token().empty()) << dev.output();

  auto seen = crowd(2000, [&](int) { return talk(dev.socket(), httpRequest(dev.token())); });
  int ok = 0, refused = 0;
  for (const exchange& e : seen) {
    ok += isHTTPOK(e) ? 1 : 0;
    refused += e.refusedConnects;
  }
  EXPECT_EQ(ok, 2000) << "not every call was answered by the platform";
  ::testing::Test::RecordProperty("refused_connects", refused);
  std::printf("connects refused by a full backlog (then retried): %d\n", refused);

  // Still up, and serving normally afterwards.
  EXPECT_EQ(::waitpid(dev.pid(), nullptr, WNOHANG), 0) << dev.output();
  auto after = crowd(1, [&](int) { return talk(dev.socket(), httpRequest(dev.token())); });
  EXPECT_TRUE(isHTTPOK(after[0])) << after[0].answer;
  dev.interrupt();
  EXPECT_EQ(dev.wait(15s), 0) << dev.output();
}

TEST(ServingUnderLoad, AppsThatHangUpEndTheirCallsAndLeaveNothingBehind) {
  raiseOwnFileLimit();
  StandInPlatform platform;
  platform.On("POST", "/v1/query", {.status = 200, .body = "{}", .delay = 60s});
  devSession dev(platform.base_url());
  ASSERT_FALSE(dev.token().empty()) << dev.output();
  const int startFds = openDescriptors(dev.pid());

  crowd(50, [&](int) {
    return talk(dev.socket(), httpRequest(dev.token()),
                [&] { return platform.Received().size() == 50; });
  });
  EXPECT_TRUE(eventually([&] { return platform.Abandoned() == 50; }))
      << "the platform saw " << platform.Abandoned() << " of 50 calls end";
  EXPECT_TRUE(eventually([&] { return openDescriptors(dev.pid()) == startFds; }))
      << openDescriptors(dev.pid()) << " descriptors open, " << startFds << " at the start";
  dev.interrupt();
  EXPECT_EQ(dev.wait(15s), 0) << dev.output();
}

TEST(ServingUnderLoad, DescriptorsAfterABurstAreBoundedByTheIdlePool) {
  raiseOwnFileLimit();
  StandInPlatform platform;
  platform.On("POST", "/v1/query", {.status = 200, .body = "{}", .delay = 100ms});
  devSession dev(platform.base_url());
  ASSERT_FALSE(dev.token().empty()) << dev.output();
  const int startFds = openDescriptors(dev.pid());
  const int loops = threadCount(dev.pid()) - 4;  // less main, signals and two workers

  auto seen = crowd(600, [&](int) { return talk(dev.socket(), httpRequest(dev.token())); });
  int ok = 0;
  for (const exchange& e : seen) ok += isHTTPOK(e) ? 1 : 0;
  EXPECT_EQ(ok, 600);
  // The kept-alive connections to the platform: at most 64 per loop.
  EXPECT_TRUE(eventually([&] { return openDescriptors(dev.pid()) <= startFds + 64 * loops; }))
      << openDescriptors(dev.pid()) << " descriptors open after the burst, " << startFds
      << " at the start, " << loops << " loops";
  dev.interrupt();
  EXPECT_EQ(dev.wait(15s), 0) << dev.output();
}

// Twenty sessions at once, each interrupted while fifty HTTP calls hang at a
// platform that never answers: each ends after its grace period with the
// graceful-shutdown message, and none crashes.
TEST(ServingUnderLoad, InterruptWhileCallsHangEndsWithTheShutdownErrorEveryTime) {
  raiseOwnFileLimit();
  StandInPlatform platform;
  platform.On("POST", "/v1/query", {.status = 200, .body = "{}", .delay = 120s});
  std::vector<std::unique_ptr<devSession>> sessions;
  for (int i = 0; i < 20; ++i) {
    sessions.push_back(std::make_unique<devSession>(platform.base_url()));
    ASSERT_FALSE(sessions.back()->token().empty()) << sessions.back()->output();
  }
  asio::io_context io(1);
  std::vector<std::unique_ptr<unixSocket>> held;
  for (auto& s : sessions)
    for (int i = 0; i < 50; ++i) {
      held.push_back(std::make_unique<unixSocket>(io));
      held.back()->connect(s->socket());
      asio::write(*held.back(), asio::buffer(httpRequest(s->token())));
    }
  ASSERT_TRUE(eventually([&] { return platform.Received().size() == 1000; }, 60s))
      << platform.Received().size();
  for (auto& s : sessions) s->interrupt();
  for (auto& s : sessions) {
    EXPECT_EQ(s->wait(30s), 1) << s->output();
    EXPECT_NE(s->output().find(
                  "korvel: apprund: serve local graceful shutdown: context deadline exceeded\n"),
              std::string::npos)
        << s->output();
  }
}

}  // namespace
}  // namespace korvel
