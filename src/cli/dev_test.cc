// The dev verb: its input checks in process, and whole sessions through the
// korvel binary against a stand-in platform.
#include "cli/dev_internal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/cli_version.h"
#include "cli/socket_path.h"
#include "cli/verbs.h"
#include "testing/env_var.h"
#include "testing/eventually.h"
#include "testing/korvel_bin.h"
#include "testing/stand_in_platform.h"
#include "testing/temp_dir.h"
#include "testing/uds_client.h"

// POSIX leaves the declaration of `environ` to the program. DevProcess copies the list, less three
// variables, to build the environment of the binary it starts.
extern char** environ;

namespace korvel::cli {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::EnvVar;
using testing::Eventually;
using testing::KorvelBin;
using testing::ReceivedRequest;
using testing::StandInPlatform;
using testing::TempDir;
using testing::UdsClient;
using testing::WriteFile;

// Flags are listed by name, not in the order runDev registers them (workspace comes first there),
// and an empty default is not shown. A changed flag description in runDev must be changed here
// too.
constexpr std::string_view kDevUsage =
    "Usage of dev:\n"
    "  -app-dir string\n"
    "    \tpath to the app directory containing app.yaml (default \".\")\n"
    "  -platform string\n"
    "    \tplatform base URL; falls back to $KORVEL_BASE_URL\n"
    "  -socket string\n"
    "    \tAF_UNIX socket path for the proxy; defaults to a 0700 dir under "
    "$XDG_RUNTIME_DIR/$TMPDIR\n"
    "  -token string\n"
    "    \tdevelopment-session token; falls back to $KORVEL_TOKEN\n"
    "  -workspace string\n"
    "    \tthe workspace to scope this session to (required; no default)\n";

// Passes no source, so the bytes come from the real getrandom. regex_match must cover the whole
// string, so 16 bytes have to give exactly 32 digits with nothing after them. Two equal tokens of
// 128 random bits are not a practical possibility, so EXPECT_NE does not make the test flaky.
TEST(NewAuthToken, ShapeAndFreshness) {
  const std::regex shape("korvel-local-[0-9a-f]{32}");
  std::string a, b;
  ASSERT_TRUE(newAuthToken(&a).ok());
  ASSERT_TRUE(newAuthToken(&b).ok());
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_TRUE(std::regex_match(b, shape)) << b;
  EXPECT_NE(a, b);
}

// Drives the read loop of newAuthToken with a scripted source. With pieces of three, the 16 bytes
// take six successful calls (3+3+3+3+3+1). The loop must therefore write each piece behind the
// last one and ask just for what is still missing.
TEST(NewAuthToken, ShortReadsInterruptionsAndFailuresOfTheSource) {
  // Hands out bytes 0x00, 0x11, ... in pieces of at most three, failing
  // with `fail_errno` on the call numbered `fail_at`.
  struct Source {
    int fail_at;
    int fail_errno;
    int calls = 0;
    unsigned char next = 0;
    ssize_t operator()(void* buf, size_t n) {
      // Calls are numbered from 0 because the comparison uses the count before the increment, so a
      // `fail_at` of -1 matches no call. A failing call leaves `next` and the buffer alone, so the
      // retry after EINTR carries on with the byte that was due.
      if (calls++ == fail_at) {
        errno = fail_errno;
        return -1;
      }
      const size_t k = std::min<size_t>(n, 3);
      // The sixteenth byte is 15 * 0x11 = 0xff. The step after it wraps round to 0x10, which no
      // case reads.
      for (size_t i = 0; i < k; ++i, next += 0x11) static_cast<unsigned char*>(buf)[i] = next;
      return static_cast<ssize_t>(k);
    }
  };
  // The bytes 0x00, 0x11, ... 0xff in hex. Since each byte differs from its neighbours, a piece
  // that is lost, repeated or written at the wrong offset changes the token.
  const std::string counted = "korvel-local-00112233445566778899aabbccddeeff";
  struct Case {
    int fail_at, fail_errno;
    std::string want_token, want_err;
  };
  // In order: no failure; an interruption after six bytes, which must not change the token; a
  // failure before the first byte; a failure after nine bytes, which must not be covered up by the
  // part already read.
  const Case cases[] = {
      {-1, 0, counted, ""},
      {2, EINTR, counted, ""},
      {0, ENOSYS, "", "getrandom: function not implemented"},
      {3, EPERM, "", "getrandom: operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_err);
    Source source{c.fail_at, c.fail_errno};
    std::string token;
    // std::ref makes the std::function call this very `source` instead of a copy of it.
    base::Error err = newAuthToken(&token, std::ref(source));
    EXPECT_EQ(err.message(), c.want_err);
    if (c.want_err.empty()) {
      EXPECT_EQ(token, c.want_token);
    }
  }
}

// ---------------------------------------------------------------------------
// Input checks, in order, in process.

class DevInputs : public ::testing::Test {
 protected:
  // The manifest is valid, so a case gets past the manifest check unless it replaces the file.
  // `a-file` is a regular file for the cases that need a path which exists but is no directory.
  DevInputs() {
    WriteFile(app.Join("app.yaml"), "id: demo-app\nname: Demo\n");
    WriteFile(app.Join("a-file"), "");
  }

  struct Result {
    int code;
    std::string out, err;
  };
  // Calls runDev in the test process. Use it just with arguments that fail some check: with valid
  // input runDev would go on to host the proxy and not return until the session ends.
  Result Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    int code = runDev(args, out, err);
    return {code, out.str(), err.str()};
  }
  // Arguments that pass the workspace, directory and manifest checks. With no extras the run stops
  // at the missing token, which comes after the manifest; `extra` supplies the flags needed to get
  // further.
  std::vector<std::string> Good(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--workspace", "ws", "--app-dir", app.path()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  TempDir app;
  // runDev falls back to these two variables. A value set in the shell that runs the tests would
  // carry the "no token" and "no platform" cases past the check they are about.
  EnvVar no_token{"KORVEL_TOKEN", nullptr};
  EnvVar no_url{"KORVEL_BASE_URL", nullptr};
};

// The cases follow the order of the checks in runDev, and each one satisfies the checks before its
// own. Moving a check in runDev can therefore change which message a case gets.
TEST_F(DevInputs, FirstFailingCheckIsReported) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want_err;
    // Refused input gives 2, and so does a request for help, because Parse does not return ok for
    // it either. The last case expects 1: its input is accepted, but the socket directory cannot
    // be made.
    int code = 2;
  };
  const Case cases[] = {
      {"unknown flag", {"-x"}, "flag provided but not defined: -x\n" + std::string(kDevUsage)},
      {"help", {"-h"}, std::string(kDevUsage)},
      {"help, two dashes", {"--help"}, std::string(kDevUsage)},
      {"flag without value", {"--workspace"},
       "flag needs an argument: -workspace\n" + std::string(kDevUsage)},
      {"positional", {"--workspace", "ws", "extra", "more"},
       "korvel dev: unexpected argument \"extra\"\n"},
      {"no workspace", {}, "korvel dev: --workspace is required (no default; name one workspace per run)\n"},
      {"missing app dir", {"--workspace", "ws", "--app-dir", app.Join("nope")},
       "korvel dev: --app-dir \"" + app.Join("nope") + "\" is not a directory: stat " +
           app.Join("nope") + ": no such file or directory\n"},
      {"app dir is a file", {"--workspace", "ws", "--app-dir", app.Join("a-file")},
       "korvel dev: --app-dir \"" + app.Join("a-file") + "\" is not a directory\n"},
      {"app dir shown as typed", {"--workspace", "ws", "--app-dir", app.path() + "//a-file/"},
       "korvel dev: --app-dir \"" + app.path() + "//a-file/\" is not a directory\n"},
      {"no token", Good(),
       "korvel dev: no development-session token. Mint one at Settings \u2192 Developer \u2192 "
       "App tokens and pass it via --token or $KORVEL_TOKEN.\n"},
      {"no platform", Good({"--token", "kds_x"}),
       "korvel dev: no platform base URL; pass --platform or set $KORVEL_BASE_URL\n"},
      {"plain http elsewhere", Good({"--token", "kds_x", "--platform", "http://example.com"}),
       "korvel dev: --platform \"http://example.com\" refused \u2014 only https or a loopback "
       "origin is allowed\n"},
      {"userinfo", Good({"--token", "kds_x", "--platform", "https://u:p@example.com"}),
       "korvel dev: --platform \"<redacted-url>\" refused \u2014 a base URL must not carry "
       "userinfo\n"},
      {"credential query", Good({"--token", "kds_x", "--platform", "https://example.com/?token=x"}),
       "korvel dev: --platform \"<redacted-url>\" refused \u2014 a base URL must not carry a "
       "credential-bearing query or fragment\n"},
      {"no host", Good({"--token", "kds_x", "--platform", "https://"}),
       "korvel dev: --platform \"https://\" is not a valid base URL and is refused\n"},
      {"socket dir under a file",
       Good({"--token", "kds_x", "--platform", "https://example.com", "--socket",
             app.Join("a-file/sub/uds.sock")}),
       "korvel dev: creating socket directory: mkdir " + app.Join("a-file") +
           ": not a directory\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.want_err);
    EXPECT_EQ(r.out, "") << "nothing on standard output before the banner";
  }
}

// No run here passes a token, so getting a manifest message also shows that the manifest is
// checked before the token.
TEST_F(DevInputs, ManifestProblems) {
  TempDir empty;
  const std::string yaml = app.Join("app.yaml");
  {
    Result r = Run({"--workspace", "ws", "--app-dir", empty.path()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "korvel dev: \"" + empty.path() +
                         "\" does not contain an app.yaml manifest (cannot name the app): open " +
                         empty.path() + "/app.yaml: no such file or directory\n");
  }
  // Four texts that parse without an error yet leave the id empty: no document, no key, an empty
  // string and a YAML null (`~`). They all have to end in the same message.
  const std::pair<std::string, std::string> no_id[] = {
      {"empty file", ""}, {"no id key", "name: x\n"}, {"empty id", "id: \"\"\n"}, {"null id", "id: ~\n"}};
  for (const auto& [name, text] : no_id) {
    SCOPED_TRACE(name);
    WriteFile(yaml, text);
    Result r = Run(Good());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "korvel dev: \"" + yaml + "\" has no `id` field\n");
  }
  WriteFile(yaml, "id: [unclosed\n");
  Result r = Run(Good());
  EXPECT_EQ(r.code, 2);
  // Compares just the prefix that runDev writes; what follows is the parser's own wording.
  EXPECT_TRUE(r.err.starts_with("korvel dev: parsing \"" + yaml + "\": ")) << r.err;
}

// The working directory belongs to the whole process, so both runs happen first, the old directory
// is restored next, and the results are compared last.
TEST_F(DevInputs, RelativeAppDirIsResolvedAgainstTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(app.path().c_str()), 0);
  // chdir does not touch the PWD variable, which would otherwise still name the old directory. The
  // two have to agree while runDev resolves relative paths.
  EnvVar pwd("PWD", app.path());
  // `missing` does not exist, so a stat of the path as typed would fail. Reaching the token
  // message shows that `missing/..` was folded away first, leaving the app directory itself.
  Result r = Run({"--workspace", "ws", "--app-dir", "./missing/.."});
  Result missing = Run({"--workspace", "ws", "--app-dir", "nope"});
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("korvel dev: no development-session token")) << r.err;
  // The quoted part is the flag as typed, while the stat part shows the absolute path that was
  // looked up.
  EXPECT_EQ(missing.err, "korvel dev: --app-dir \"nope\" is not a directory: stat " +
                             app.Join("nope") + ": no such file or directory\n");
}

// The URL is checked after the token, so this one message proves that both variables were read:
// without the token the run would have stopped earlier, and without the URL it would have asked
// for --platform.
TEST_F(DevInputs, TokenAndURLFromTheEnvironmentAreAccepted) {
  TempDir runtime;
  EnvVar token("KORVEL_TOKEN", "kds_env");
  EnvVar url("KORVEL_BASE_URL", "http://example.com");  // refused: shows it was read
  Result r = Run(Good());
  EXPECT_EQ(r.err,
            "korvel dev: --platform \"http://example.com\" refused \u2014 only https or a "
            "loopback origin is allowed\n");
}

// ---------------------------------------------------------------------------
// Whole sessions through the binary.

// A running `korvel dev`, with its output read through pipes.
class DevProcess {
 public:
  // Starts the binary with `args` after the verb and both output streams on pipes. `env` is added
  // to the inherited environment, from which the three variables that steer a session are dropped
  // first.
  DevProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const std::string bin = KorvelBin();
    int out_pipe[2], err_pipe[2];
    // With O_CLOEXEC the child keeps just the duplicates made at 1 and 2, since dup2 clears the
    // flag on the copy. This matters when a test has two sessions running, as the second must not
    // inherit the pipe ends of the first.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    // posix_spawn takes pointers to non-const char. They point into `bin` and `args`, which
    // outlive the call.
    std::vector<char*> argv{const_cast<char*>(bin.c_str()), const_cast<char*>("dev")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      // Dropped rather than overridden: with two entries of the same name a lookup commonly finds
      // the first, which would be the inherited one.
      if (kv.starts_with("KORVEL_TOKEN=") || kv.starts_with("KORVEL_BASE_URL=") ||
          kv.starts_with("XDG_RUNTIME_DIR="))
        continue;
      envs.push_back(kv);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    // Built after the last insertion into `envs`, because growing that vector could move its
    // strings and leave these pointers dangling.
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns its error code instead of setting errno, hence strerror(code) below.
    if (int code = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
        code != 0) {
      ADD_FAILURE() << "cannot start " << bin << ": " << std::strerror(code);
      // There is no child, so the destructor has nothing to kill, Signal returns false and Wait
      // returns nullopt.
      exited_ = true;
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The write ends are closed in the parent by now. While one stayed open here, a read would not
    // see the end of the stream after the child has gone.
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }
  ~DevProcess() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  pid_t pid() const { return pid_; }
  // Sends `sig` and waits until the process has taken it: a signal that is
  // still pending when the same one is sent again would be merged with it.
  // False when the signal stayed pending for the whole bound.
  bool Signal(int sig) {
    // Once Wait has reaped the child, its pid may belong to another process, so no signal is sent.
    if (exited_ || ::kill(pid_, sig) != 0) return false;
    return Eventually([&] { return !signalPending(sig); });
  }

  // Standard output until `marker` has arrived (everything so far is kept).
  std::string ReadOutUntil(std::string_view marker, std::chrono::milliseconds timeout) {
    // One deadline covers the whole loop, and each read gets just the time that is left. The
    // marker is searched in all output since the start, so a marker that arrived earlier returns
    // at once.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      if (!readSome(out_fd_, &out_, deadline)) break;
    // Also reached on a timeout or at the end of the stream, so callers must check the text for
    // what they need.
    return out_;
  }
  // Waits for the exit; then every remaining byte of both streams is read.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    // nullopt stands for a process that is already reaped or did not start, as well as for one
    // still running when the time is up.
    if (exited_) return std::nullopt;
    int st = 0;
    // With WNOHANG waitpid returns 0 while the child runs, and `st` is filled in when it returns
    // the pid.
    if (!Eventually([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; }, timeout))
      return std::nullopt;
    exited_ = true;
    // Whatever is left in the pipes; the writer is gone, so each ends soon.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (readSome(out_fd_, &out_, deadline)) {
    }
    while (readSome(err_fd_, &err_, deadline)) {
    }
    // Death by a signal is reported the way shells do it: SIGTERM (15) gives 143. A session killed
    // by a signal thus cannot pass for one that ended with 0.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  const std::string& out() const { return out_; }
  // Standard error is read in Wait alone, so this stays empty until Wait has seen the exit.
  const std::string& err() const { return err_; }

 private:
  // One poll and at most one read. False means that the deadline passed, that a call failed or
  // that the stream has ended: at a hangup poll reports the descriptor as ready and read returns
  // 0.
  static bool readSome(int fd, std::string* into, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as "wait for ever", so a deadline already passed must not
    // reach it.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into->append(buf, static_cast<size_t>(n));
    return true;
  }

  // Whether `sig` is pending for the whole process: sent, not yet taken by
  // the thread that waits for it ("ShdPnd" in /proc/<pid>/status, a hex mask
  // with bit sig-1 for each pending signal).
  bool signalPending(int sig) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("ShdPnd:")) continue;
      // Skips the 7 characters of "ShdPnd:"; stoull passes over the blank after them. SIGINT (2)
      // is bit 1, mask 0x2, and SIGTERM (15) is bit 14, mask 0x4000.
      const uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1)) & 1;
    }
    return false;  // gone: nothing is pending any more
  }

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  bool exited_ = false;
  std::string out_, err_;
};

// Callers add the pid and an empty line, the last bytes of the banner. Waiting for this text alone
// could return before the rest has arrived.
constexpr std::string_view kBannerEnd = "_SERVER_PID=";

// Spells the banner out a second time instead of sharing text with printBanner, so a change there
// fails until it is repeated here. The app is fixed to the id that DevSession::SetUp writes.
std::string expectedBanner(std::string_view workspace, std::string_view platform,
                           std::string_view socket, std::string_view token, pid_t pid) {
  return fmt::format(
      "korvel {} \u00b7 development session\n"
      "  workspace   {}            (as you named it)\n"
      "  app         demo-app\n"
      "  platform    {}\n"
      "\n"
      "  This is not production. Four things differ:\n"
      "    \u00b7 Your machine is not sandboxed \u2014 in production your code runs in a container\n"
      "      with no network beyond this proxy.\n"
      "    \u00b7 You hold a credential; your deployed app never does. In production the\n"
      "      platform attaches a fresh one per invocation; here one session covers the run.\n"
      "    \u00b7 Your app's inbound half is your own server on your own port. In production\n"
      "      the platform dials a socket it placed.\n"
      "    \u00b7 uv installed packages built for this machine, not for the Linux host that\n"
      "      runs your app in production.\n"
      "  What you are allowed to see does not differ. Permission is decided in the same\n"
      "  place either way.\n"
      "\n"
      "  Your app reaches the platform through this proxy. In another terminal:\n"
      "\n"
      "    export ORLITH_AGENTD_UDS={}\n"
      "    export ORLITH_AGENTD_UDS_TOKEN={}\n"
      "    export ORLITH_AGENTD_UDS_SERVER_PID={}\n"
      "\n",
      cliVersion, workspace, platform, socket, token, pid);
}

// The peer-auth token the banner printed.
std::string bannerToken(const std::string& banner) {
  // Returns "" when there is no such line. The newline in the pattern rejects a token that was cut
  // short by an incomplete read.
  std::smatch m;
  static const std::regex re("ORLITH_AGENTD_UDS_TOKEN=(korvel-local-[0-9a-f]{32})\n");
  return std::regex_search(banner, m, re) ? m[1].str() : "";
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether something accepts connections at `socket` (the file appears at
// the bind, a moment before the listening starts).
bool accepts(const std::string& socket) {
  UdsClient probe;
  return probe.Dial(socket);
}

// One HTTP exchange over the proxy's socket; the response with its body.
std::string httpCall(const std::string& socket, const std::string& request) {
  UdsClient c;
  // The text is returned as if it were the response, so the caller's comparison fails and prints
  // it.
  if (!c.Dial(socket)) return "dial failed";
  c.Send(request);
  std::string head = c.ReadUntil("\r\n\r\n", 10s);
  size_t at = head.find("Content-Length: ");
  if (at == std::string::npos) return head;
  // ReadUntil may already have taken part of the body along with the head. For the 13 bytes of
  // {"sent":true} with 5 of them here, 8 more are read. Reading to the end of the stream instead
  // could hang, since an HTTP/1.1 connection may stay open after the answer.
  size_t have = head.size() - (head.find("\r\n\r\n") + 4);
  size_t want = std::stoul(head.substr(at + 16));
  return want > have ? head + c.ReadN(want - have, 10s) : head;
}

// `token` is the peer-auth token from the banner, not the credential for the platform; the proxy
// swaps one for the other.
std::string post(std::string_view path, std::string_view token, std::string_view body) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: unix\r\nAuthorization: Bearer {}\r\nContent-Length: {}\r\n\r\n{}",
      path, token, body.size(), body);
}

class DevSession : public ::testing::Test {
 protected:
  // These checks sit in SetUp because a fatal failure here makes gtest skip the test body. The
  // socket directory gets mode 0700, as the proxy refuses a looser one.
  void SetUp() override {
    ASSERT_EQ(::access(KorvelBin().c_str(), X_OK), 0) << KorvelBin() << " is not built";
    WriteFile(app.Join("app.yaml"), "id: demo-app\n");
    ASSERT_EQ(::mkdir(sockets.Join("s").c_str(), 0700), 0);
  }
  // The names are the ones DevProcess drops from the inherited environment. XDG_RUNTIME_DIR keeps
  // the default socket of a run without --socket inside a temporary directory.
  std::vector<std::string> Env() {
    return {"KORVEL_TOKEN=kds_session", "KORVEL_BASE_URL=" + platform.base_url(),
            "XDG_RUNTIME_DIR=" + runtime.path()};
  }

  TempDir app, sockets, runtime;
  StandInPlatform platform;
  // Must stay below `sockets`: members are initialised in the order of their declaration, and this
  // one uses it.
  std::string socket = sockets.Join("s/uds.sock");
};

TEST_F(DevSession, ServesReportsRefusalsAndStopsOnSigint) {
  DevProcess dev({"--workspace", "My Space", "--app-dir", app.path(), "--socket", socket}, Env());
  std::string banner = dev.ReadOutUntil(std::string(kBannerEnd) + std::to_string(dev.pid()) + "\n\n", 20s);
  const std::string token = bannerToken(banner);
  ASSERT_FALSE(token.empty()) << banner << dev.err();
  EXPECT_EQ(banner, expectedBanner("My Space", platform.base_url(), socket, token, dev.pid()));

  // The banner comes before the bind.
  ASSERT_TRUE(Eventually([&] { return accepts(socket); })) << "nothing listens at " << socket;

  platform.On("POST", "/v1/actions/send", {.status = 200, .body = R"({"sent":true})"});
  std::string ok = httpCall(socket, post("/v1/actions/send", token, "{}"));
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n")) << ok;
  EXPECT_TRUE(ok.ends_with("\r\n\r\n{\"sent\":true}")) << ok;

  platform.On("POST", "/v1/query",
              {.status = 403, .body = R"({"code":"key_revoked","message":"session ended"})"});
  std::string refused = httpCall(socket, post("/v1/query", token, "{}"));
  EXPECT_TRUE(refused.ends_with(
      "\r\n\r\n{\"type\":\"tag:korvel.dev,2026:problem:policy-denied\",\"title\":\"the platform "
      "refused this request under its governance policy\",\"status\":403,\"detail\":\"session "
      "ended\",\"code\":\"key_revoked\",\"class\":\"policy-denied\"}\n"))
      << refused;
  // A call is reported after its answer has gone out: wait for each report
  // before the next call, so that the console's order is the calls' order.
  const std::string refusal =
      "refused by the platform \u00b7 403 \u00b7 key_revoked\n"
      "  this development session was ended \u2014 sign in again\n";
  // Everything printed since the start is compared, so this also shows that the successful call
  // before it added no line.
  EXPECT_EQ(dev.ReadOutUntil(refusal, 10s), banner + refusal);
  std::string wrong = httpCall(socket, post("/v1/query", "korvel-local-wrong", "{}"));
  EXPECT_TRUE(wrong.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << wrong;

  const std::string console = refusal + "korvel: local failure\n";
  EXPECT_EQ(dev.ReadOutUntil(console, 10s), banner + console);

  // Two requests, not three: the proxy answered the call with the wrong token itself. The header
  // below shows that the platform gets the session credential in place of the peer-auth token.
  ASSERT_EQ(platform.Received().size(), 2u);
  EXPECT_EQ(platform.Received()[0].Header("Authorization"), "Bearer kds_session");

  EXPECT_TRUE(dev.Signal(SIGINT));
  std::optional<int> code = dev.Wait(10s);
  ASSERT_TRUE(code.has_value()) << "still running after SIGINT";
  EXPECT_EQ(*code, 0);
  // Nothing more was printed on the way out: Wait has read both streams to their end or its
  // deadline.
  EXPECT_EQ(dev.out(), banner + console);
  EXPECT_EQ(dev.err(), "");
  EXPECT_FALSE(exists(socket)) << "socket file left behind";
}

// The first signal starts the drain (the listener and its socket file go);
// each later one, taken by the process one at a time, is absorbed: the call
// in flight, held at the platform until all three have been taken, still
// gets its answer and the session ends with 0.
TEST_F(DevSession, LaterSignalsAreAbsorbedWhileDraining) {
  std::atomic<bool> release{false};
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }  // never leave the platform's thread waiting
  } release_on_exit{release};
  platform.SetHandler([&](const ReceivedRequest&) {
    Eventually([&] { return release.load(); });
    return Answer{.status = 200, .body = "{}"};
  });

  DevProcess dev({"--workspace", "ws", "--app-dir", app.path(), "--socket", socket}, Env());
  std::string banner = dev.ReadOutUntil(std::string(kBannerEnd) + std::to_string(dev.pid()) + "\n\n", 20s);
  const std::string token = bannerToken(banner);
  ASSERT_FALSE(token.empty()) << banner << dev.err();
  ASSERT_TRUE(Eventually([&] { return accepts(socket); })) << "nothing listens at " << socket;

  UdsClient c;
  ASSERT_TRUE(c.Dial(socket));
  ASSERT_TRUE(c.Send(post("/v1/query", token, "{}")));
  // Without this wait the signal could arrive before the proxy has passed the call on, and there
  // would be no call in flight to drain.
  ASSERT_TRUE(Eventually([&] { return platform.Received().size() == 1; }));

  ASSERT_TRUE(dev.Signal(SIGTERM));
  // Signal returns as soon as the watcher has taken the signal, which is before the cancel takes
  // effect. The vanished socket file shows that the drain has begun, so the next two signals fall
  // into it.
  EXPECT_TRUE(Eventually([&] { return !exists(socket); })) << "the first signal did not stop serving";
  EXPECT_TRUE(dev.Signal(SIGINT));
  EXPECT_TRUE(dev.Signal(SIGTERM));
  release = true;
  std::string answer = c.ReadUntil("\r\n\r\n{}", 10s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  c.Close();
  std::optional<int> code = dev.Wait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << dev.err();
  EXPECT_EQ(platform.Received().size(), 1u);
}

TEST_F(DevSession, SecondSessionOnTheSameAppIsRefusedAfterItsBanner) {
  const std::string abs = app.path();
  // defaultSocketPath runs here with the test's own environment, so its directory part is replaced
  // by the one the child gets. What is kept starts at the last "/korvel-".
  const std::string expected_socket =
      runtime.path() + defaultSocketPath(abs).substr(defaultSocketPath(abs).rfind("/korvel-"));
  DevProcess first({"--workspace", "ws", "--app-dir", app.path()}, Env());
  std::string banner1 = first.ReadOutUntil(std::string(kBannerEnd) + std::to_string(first.pid()) + "\n\n", 20s);
  ASSERT_NE(banner1.find("export ORLITH_AGENTD_UDS=" + expected_socket + "\n"), std::string::npos)
      << banner1;
  // The second session must start after the first one listens, or it could win the bind itself.
  ASSERT_TRUE(Eventually([&] { return accepts(expected_socket); })) << expected_socket;

  DevProcess second({"--workspace", "ws", "--app-dir", app.path()}, Env());
  std::optional<int> code = second.Wait(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  // The banner is printed before ServeLocal tries the socket, so the refused session has already
  // shown the same path along with a token of its own.
  EXPECT_NE(second.out().find("export ORLITH_AGENTD_UDS=" + expected_socket + "\n"),
            std::string::npos);
  EXPECT_NE(bannerToken(second.out()), bannerToken(banner1)) << "tokens are fresh per run";
  EXPECT_EQ(second.err(), "korvel: apprund: local socket \"" + expected_socket +
                              "\" is already in use by a live host; refusing to steal it\n");

  UdsClient still;
  // Dials after the second process has gone, to show that its failed start did not remove or
  // replace the socket file.
  EXPECT_TRUE(still.Dial(expected_socket)) << "the first session keeps serving";
  still.Close();  // else the drain waits out the first-byte deadline
  EXPECT_TRUE(first.Signal(SIGINT));
  EXPECT_EQ(first.Wait(10s), 0);
}

TEST_F(DevSession, LooseSocketDirectoryFailsAfterTheBanner) {
  const std::string loose = sockets.Join("loose");
  ASSERT_EQ(::mkdir(loose.c_str(), 0700), 0);
  // chmod sets the mode exactly, whereas the mode given to mkdir is cut down by the umask. With a
  // umask of 077, mkdir with 0755 would give 0700 and the session would be accepted.
  ASSERT_EQ(::chmod(loose.c_str(), 0755), 0);
  DevProcess dev({"--workspace", "ws", "--app-dir", app.path(), "--socket", loose + "/uds.sock"},
                 Env());
  std::optional<int> code = dev.Wait(20s);
  ASSERT_TRUE(code.has_value());
  // 1 and not 2: the flags were accepted and the banner printed, and it is ServeLocal that refuses
  // the directory.
  EXPECT_EQ(*code, 1);
  EXPECT_NE(dev.out().find("export ORLITH_AGENTD_UDS=" + loose + "/uds.sock\n"), std::string::npos);
  EXPECT_EQ(dev.err(), "korvel: apprund: local socket parent dir \"" + loose +
                           "\" has group/other access (mode 755); refusing to use a directory "
                           "looser than 0700\n");
}

}  // namespace
}  // namespace korvel::cli
