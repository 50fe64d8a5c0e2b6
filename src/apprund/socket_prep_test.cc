// The preparation steps before bind: socket directory and stale socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "apprund/socket_dir.h"
#include "apprund/stale_socket.h"
#include "base/syserror.h"
#include "testing/temp_dir.h"

namespace korvel::apprund {
namespace {

using testing::TempDir;

unsigned modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A socket bound at `path`; listening only when `listening`. Closing the
// returned descriptor leaves the file behind, like a crashed process.
int bindAt(const std::string& path, bool listening) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

TEST(SocketDir, MissingDirectoryAndParentsAreCreated0700) {
  TempDir tmp;
  std::string dir = tmp.Join("a/b");
  ASSERT_TRUE(ensureLocalSocketDir(dir).ok());
  EXPECT_EQ(modeOf(tmp.Join("a")), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
}

TEST(SocketDir, ExistingDirectoryIsJudgedByGroupAndOtherBits) {
  struct Case {
    unsigned mode;
    bool ok;
  };
  for (Case c : {Case{0700, true}, Case{01700, true}, Case{0755, false}, Case{0710, false},
                 Case{0701, false}, Case{02770, false}}) {
    TempDir tmp;
    std::string dir = tmp.Join("d");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    base::Error err = ensureLocalSocketDir(dir);
    EXPECT_EQ(err.ok(), c.ok) << std::oct << c.mode << ": " << err.message();
    if (!c.ok) {
      EXPECT_EQ(err.message(),
                fmt::format("apprund: local socket parent dir \"{}\" has group/other access (mode "
                            "{:o}); refusing to use a directory looser than 0700",
                            dir, c.mode & 0777));
    }
    ::chmod(dir.c_str(), 0700);
  }
}

TEST(SocketDir, AFileInPlaceOfTheDirectoryIsRefused) {
  TempDir tmp;
  std::string file = tmp.Join("f");
  testing::WriteFile(file, "x");
  EXPECT_EQ(ensureLocalSocketDir(file).message(),
            "apprund: local socket parent \"" + file + "\" is not a directory");
  // A missing directory under a file cannot be created.
  base::Error err = ensureLocalSocketDir(file + "/sub");
  EXPECT_EQ(err.message().rfind("apprund: stat local socket dir \"" + file + "/sub\": stat ", 0),
            0u)
      << err.message();
}

TEST(SocketDir, CreationFailureIsReported) {
  // /proc refuses new directories, for root too.
  std::string dir = "/proc/korvel-no-such-dir/run";
  base::Error err = ensureLocalSocketDir(dir);
  EXPECT_EQ(err.message(), "apprund: create local socket dir \"" + dir +
                               "\": mkdir /proc/korvel-no-such-dir: no such file or directory");
  EXPECT_TRUE(base::Is(err, base::ErrNotExist));
}

TEST(StaleSocket, NothingAtThePathIsFine) {
  TempDir tmp;
  EXPECT_TRUE(removeStaleSocket(base::Context::Background(), tmp.Join("none")).ok());
}

TEST(StaleSocket, ASocketNobodyAnswersOnIsRemoved) {
  TempDir tmp;
  std::string path = tmp.Join("s");
  for (bool listening : {false, true}) {
    int fd = bindAt(path, listening);
    ::close(fd);  // the file stays; nothing accepts on it any more
    ASSERT_EQ(::access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(removeStaleSocket(base::Context::Background(), path).ok());
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "stale socket left in place";
  }
}

TEST(StaleSocket, ALiveSocketIsRefusedAndKept) {
  TempDir tmp;
  std::string path = tmp.Join("s");
  int fd = bindAt(path, true);
  base::Error err = removeStaleSocket(base::Context::Background(), path);
  EXPECT_EQ(err.message(), "apprund: local socket \"" + path +
                               "\" is already in use by a live host; refusing to steal it");
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  // Still live even for a caller that has already given up.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_FALSE(removeStaleSocket(ctx, path).ok());
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  ::close(fd);
}

// Sockets a connect is not refused on, whatever else it does, may have a
// live host behind them: kept.
TEST(StaleSocket, ASocketThatDoesNotRefuseIsKept) {
  TempDir tmp;
  // A datagram socket in use: the probe's connect fails, but not refused.
  std::string dgram = tmp.Join("dgram");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, dgram.data(), dgram.size());
  int dfd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(dfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A live listener whose backlog is full: the probe's connect cannot be
  // taken, but is not refused either.
  std::string busy = tmp.Join("busy");
  int bfd = bindAt(busy, false);
  ASSERT_EQ(::listen(bfd, 0), 0);
  std::vector<int> waiting;
  std::memcpy(addr.sun_path, busy.data(), busy.size() + 1);
  for (;;) {
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    waiting.push_back(c);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
  }
  ASSERT_EQ(errno, EAGAIN);
  for (const std::string& path : {dgram, busy}) {
    base::Error err = removeStaleSocket(base::Context::Background(), path);
    EXPECT_EQ(err.message(), "apprund: local socket \"" + path +
                                 "\" is already in use by a live host; refusing to steal it");
    EXPECT_EQ(::access(path.c_str(), F_OK), 0) << path << " was removed";
  }
  for (int c : waiting) ::close(c);
  ::close(bfd);
  ::close(dfd);
}

// A path too long for an address cannot be probed; the socket there may be
// a live host's, reached by a shorter path.
TEST(StaleSocket, APathTooLongForAnAddressIsLeftAlone) {
  TempDir tmp;
  std::string deep = tmp.Join(std::string(100, 'd'));
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  std::string shortcut = tmp.Join("s");
  ASSERT_EQ(::symlink(deep.c_str(), shortcut.c_str()), 0);
  int fd = bindAt(shortcut + "/x.sock", true);
  std::string longPath = deep + "/x.sock";
  ASSERT_GE(longPath.size(), sizeof(sockaddr_un{}.sun_path));
  EXPECT_TRUE(removeStaleSocket(base::Context::Background(), longPath).ok());
  EXPECT_EQ(::access(longPath.c_str(), F_OK), 0) << "a live host's socket was removed";
  ::close(fd);
}

TEST(StaleSocket, SomethingElseAtThePathIsNeverRemoved) {
  TempDir tmp;
  std::string file = tmp.Join("file");
  testing::WriteFile(file, "precious");
  std::string dir = tmp.Join("dir");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::string link = tmp.Join("link");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  for (const std::string& path : {file, dir, link}) {
    base::Error err = removeStaleSocket(base::Context::Background(), path);
    EXPECT_EQ(err.message(), "apprund: local socket path \"" + path +
                                 "\" exists and is not a socket; refusing to remove it");
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << " was removed";
  }
  EXPECT_EQ(testing::ReadFile(file), "precious");
}

}  // namespace
}  // namespace korvel::apprund
