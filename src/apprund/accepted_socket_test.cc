// An accepted connection joins its loop's epoll set only once something
// waits on it, and works the same either way.
#include "apprund/accepted_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/detached.hpp>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "apprund/conn_reader.h"
#include "apprund/socket_write.h"

namespace korvel::apprund {
namespace {

// Whether any epoll set of this process watches descriptor `fd`.
bool inAnEpollSet(int fd) {
  DIR* dir = ::opendir("/proc/self/fdinfo");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    std::ifstream in(std::string("/proc/self/fdinfo/") + e->d_name);
    std::string line;
    while (std::getline(in, line)) {
      int watched = -1;  // an epoll set's lines read "tfd: <fd> events: ..."
      if (std::sscanf(line.c_str(), "tfd: %d", &watched) == 1 && watched == fd) found = true;
    }
  }
  ::closedir(dir);
  return found;
}

// One end adopted into `sock` as the server adopts an accepted connection,
// the other end a plain blocking descriptor for the test.
struct adoptedPair {
  asio::io_context io{1};
  unixSocket sock{io};
  int peer = -1;
  int fd = -1;
  adoptedPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    fd = fds[0];
    peer = fds[1];
    EXPECT_FALSE(adoptAccepted(sock, fd));
  }
  ~adoptedPair() {
    if (peer >= 0) ::close(peer);
  }
};

TEST(AcceptedSocket, JoinsTheEpollSetOnlyToWait) {
  adoptedPair p;
  ASSERT_EQ(::write(p.peer, "ab", 2), 2);
  char got[8] = {};
  errorCode ec;
  EXPECT_EQ(p.sock.read_some(asio::buffer(got), ec), 2u);  // at once, without the loop
  EXPECT_FALSE(ec);
  EXPECT_EQ(std::string(got, 2), "ab");
  EXPECT_EQ(p.sock.read_some(asio::buffer(got), ec), 0u);  // non-blocking already
  EXPECT_EQ(ec, asio::error::would_block);
  EXPECT_FALSE(inAnEpollSet(p.fd));

  // A read that has to wait joins the set, and is woken by the peer.
  std::string read;
  auto task = [&]() -> awaitable<void> {
    connReader in(p.sock);
    boost::beast::flat_buffer buf;
    if (errorCode wec = co_await in.wait(buf); !wec)
      read.assign(static_cast<const char*>(buf.data().data()), buf.size());
  };
  asio::co_spawn(p.io, task(), asio::detached);
  p.io.poll();  // the read is pending now
  EXPECT_TRUE(read.empty());
  EXPECT_TRUE(inAnEpollSet(p.fd));
  ASSERT_EQ(::write(p.peer, "cd", 2), 2);
  p.io.run();
  EXPECT_EQ(read, "cd");

  EXPECT_FALSE(watchedByLoop(p.sock));  // once is enough
  p.sock.close(ec);
  EXPECT_FALSE(inAnEpollSet(p.fd));
}

TEST(AcceptedSocket, AWriteLargerThanTheSocketTakesWaitsForThePeer) {
  adoptedPair p;
  const std::string big(4 << 20, 'x');  // far more than a socket buffer
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(p.peer, chunk, sizeof chunk)) > 0) received.append(chunk, n);
  });
  bool wrote = false;
  auto task = [&]() -> awaitable<void> {
    const asio::const_buffer out[] = {asio::buffer(big)};
    wrote = co_await writeAll(p.sock, out);
    errorCode ec;
    p.sock.close(ec);  // the reader sees the end
  };
  asio::co_spawn(p.io, task(), asio::detached);
  p.io.run();
  reader.join();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(received.size(), big.size());
  EXPECT_EQ(received, big);
}

TEST(AcceptedSocket, ClosingOneThatNeverWaitedEndsTheConnection) {
  adoptedPair p;
  errorCode ec;
  p.sock.close(ec);
  EXPECT_FALSE(ec);
  char c;
  EXPECT_EQ(::read(p.peer, &c, 1), 0);  // end of stream
  EXPECT_EQ(::fcntl(p.fd, F_GETFD), -1);  // the descriptor is gone
}

}  // namespace
}  // namespace korvel::apprund
