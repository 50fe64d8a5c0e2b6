#include "cli/console_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "testing/korvel_bin.h"
#include "testing/temp_dir.h"

namespace korvel::cli {
namespace {

using korvel::testing::KorvelBin;
using korvel::testing::TempDir;

// On a SOCK_SEQPACKET socket every write(2) is one message, so each recv()
// shows exactly what one write carried.
struct Packets {
  Packets() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0); }
  ~Packets() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // The next message, or "" when none is waiting.
  std::string next() {
    char buf[1 << 17];
    const ssize_t n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  int fds[2] = {-1, -1};
};

TEST(ConsoleBuf, OneWritePerFlush) {
  Packets p;
  ConsoleBuf buf(p.fds[0]);
  std::ostream os(&buf);
  os << "refused: " << 403 << ' ' << "query" << "\n" << "  detail line\n";
  EXPECT_EQ(p.next(), "");  // nothing before the flush
  os << std::flush;
  EXPECT_EQ(p.next(), "refused: 403 query\n  detail line\n");
  EXPECT_EQ(p.next(), "");
  os << "second" << std::endl;
  EXPECT_EQ(p.next(), "second\n");
}

TEST(ConsoleBuf, LargeOutputIsWrittenEarlyAndCompletely) {
  Packets p;
  int size = 1 << 20;
  ASSERT_EQ(::setsockopt(p.fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
  ConsoleBuf buf(p.fds[0]);
  std::ostream os(&buf);
  const std::string big(70 * 1024, 'x');
  os << big;  // past the 64 KiB limit: goes out without a flush
  EXPECT_EQ(p.next(), big);
  os << "tail" << std::flush;
  EXPECT_EQ(p.next(), "tail");
}

TEST(ConsoleBuf, ClosedReaderMakesStreamBad) {
  ::signal(SIGPIPE, SIG_IGN);
  Packets p;
  ::close(p.fds[1]);
  p.fds[1] = -1;
  ConsoleBuf buf(p.fds[0]);
  std::ostream os(&buf);
  os << "lost\n" << std::flush;
  EXPECT_TRUE(os.bad());
}

struct Exit {
  int code = -1;
  bool signalled = false;
};

// Runs the binary with stdout and stderr on the given descriptors.
Exit runBinary(const std::vector<std::string>& args, int out_fd, int err_fd) {
  const std::string bin = KorvelBin();
  std::vector<char*> argv = {const_cast<char*>(bin.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Exit e;
  e.signalled = WIFSIGNALED(status);
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return e;
}

TEST(Executable, EachAnswerIsOneWriteOnTheRightStream) {
  ASSERT_EQ(::access(KorvelBin().c_str(), X_OK), 0) << KorvelBin();
  Packets out, err;
  Exit e = runBinary({"--version"}, out.fds[0], err.fds[0]);
  EXPECT_EQ(e.code, 0);
  const std::string version = out.next();
  EXPECT_TRUE(version.starts_with("korvel 0.1.0\nproxy: ")) << version;
  EXPECT_TRUE(version.ends_with(")\n")) << version;
  EXPECT_EQ(out.next(), "");
  EXPECT_EQ(err.next(), "");

  e = runBinary({"app", "dev"}, out.fds[0], err.fds[0]);
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(out.next(), "");
  EXPECT_EQ(err.next(),
            "korvel: `korvel app dev` moved \u2014 it is now `korvel dev`.\n"
            "        The `app` word is gone; every verb is top-level.\n"
            "\n"
            "Run `korvel help` for the full list.\n");
  EXPECT_EQ(err.next(), "");

  e = runBinary({}, out.fds[0], err.fds[0]);
  EXPECT_EQ(e.code, 0);
  EXPECT_TRUE(out.next().starts_with("korvel \u2014 the Korvel app development CLI\n"));
}

// Output that cannot be written fails the run (exit 1, said on stderr),
// and a reader gone is not a signal.
TEST(Executable, UnwritableStdoutFailsTheRun) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct Case {
    std::vector<std::string> args;
    int out_fd;
    std::string reason;
  };
  const Case cases[] = {
      {{"help"}, pipe_fds[1], "broken pipe"},
      {{"--version"}, full, "no space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Packets err;
    const Exit e = runBinary(c.args, c.out_fd, err.fds[0]);
    EXPECT_FALSE(e.signalled);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(err.next(), "korvel: write /dev/stdout: " + c.reason + "\n");
  }
  // A run that failed anyway keeps its own exit code.
  Packets err;
  EXPECT_EQ(runBinary({"no-such-verb"}, full, err.fds[0]).code, 2);
  ::close(pipe_fds[1]);
  ::close(full);
}

// Over the file-size limit a write fails instead of killing the process, so
// init removes the directory it made.
TEST(Executable, FileSizeLimitIsAFailedWriteNotASignal) {
  TempDir dir;
  const std::string target = dir.Join("app");
  const std::string bin = KorvelBin();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);  // as a shell would start it
    const rlimit one_kib{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &one_kib);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl(bin.c_str(), bin.c_str(), "init", "demo", "--dir", target.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_NE(::access(target.c_str(), F_OK), 0) << "the half-made app was left behind";
}

}  // namespace
}  // namespace korvel::cli
