// A socket marked drained waits for the loop's report before its next read,
// and no bytes are lost to the mark, whenever they arrive.
#include "apprund/drained_read.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/version.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "apprund/accepted_socket.h"

namespace korvel::apprund {
namespace {

// Bytes waiting in the receive queue of `fd`.
int queued(int fd) {
  int n = -1;
  EXPECT_EQ(::ioctl(fd, FIONREAD, &n), 0);
  return n;
}

// A connected pair on its own loop: `sock` is read through the loop, `peer`
// written to directly.
template <class Socket>
struct pair;

template <>
struct pair<unixSocket> {
  asio::io_context io{1};
  unixSocket sock{io};
  unixSocket peer{io};
  pair() { asio::local::connect_pair(sock, peer); }
};

template <>
struct pair<tcpSocket> {
  asio::io_context io{1};
  tcpSocket sock{io};
  tcpSocket peer{io};
  pair() {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(sock);
  }
};

template <class Socket>
void send(pair<Socket>& p, std::string_view bytes) {
  asio::write(p.peer, asio::buffer(bytes));
  // Over TCP the bytes are waited for, so that they are queued below.
  pollfd pfd{p.sock.native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 10000), 1);
}

template <class Socket>
void sendEnd(pair<Socket>& p) {
  p.peer.shutdown(asio::socket_base::shutdown_send);
  pollfd pfd{p.sock.native_handle(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&pfd, 1, 10000), 1);
}

// One read of up to 64 bytes, run to its end on the loop (or given up after
// ten seconds: a read that waits for a report it lost). `inCompletion` runs
// inside the read's completion, as the proxy's code after a short read does.
template <class Socket>
std::string readOnce(pair<Socket>& p, const std::function<void()>& inCompletion = nullptr) {
  char buf[64];
  std::string got = "(no completion)";
  p.sock.async_read_some(asio::buffer(buf), [&](const errorCode& ec, size_t n) {
    got = ec == asio::error::eof ? "(end)" : ec ? "error: " + ec.message() : std::string(buf, n);
    if (inCompletion) inCompletion();
  });
  if (p.io.stopped()) p.io.restart();
  p.io.run_for(std::chrono::seconds(10));
  return got;
}

template <class Socket>
class DrainedRead : public ::testing::Test {};
using socketKinds = ::testing::Types<unixSocket, tcpSocket>;
TYPED_TEST_SUITE(DrainedRead, socketKinds);

TYPED_TEST(DrainedRead, TheNextReadWaitsForTheLoopAndStillGetsTheBytes) {
  struct row {
    const char* name;
    bool mark;
    bool firstWaits;        // the short read waited for its bytes (else they were there)
    bool sendInCompletion;  // the next bytes came between the short read and the mark
  };
  for (const row& r : {row{"not marked", false, false, false},
                       row{"marked", true, false, false},
                       row{"marked after a read that waited", true, true, false},
                       row{"bytes came before the mark", true, false, true},
                       row{"bytes came before the mark, read waited", true, true, true}}) {
    SCOPED_TRACE(r.name);
    pair<TypeParam> p;
    if (r.firstWaits) {
      asio::post(p.io, [&] { send(p, "one"); });  // once the read waits
    } else {
      send(p, "one");
    }
    EXPECT_EQ(readOnce(p, [&] {
                if (r.sendInCompletion) send(p, "two");
                if (r.mark) markDrained(p.sock);
              }),
              "one");
    if (!r.sendInCompletion) send(p, "two");

    char buf[64];
    std::string got;
    p.sock.async_read_some(asio::buffer(buf), [&](const errorCode& ec, size_t n) {
      got = ec ? "error" : std::string(buf, n);
    });
    // Unmarked, Asio reads at once; marked, the bytes wait for the loop.
#if BOOST_VERSION == 108100
    EXPECT_EQ(queued(p.sock.native_handle()), r.mark ? 3 : 0);
#endif
    p.io.restart();
    p.io.run_for(std::chrono::seconds(10));
    EXPECT_EQ(got, "two");
  }
}

TYPED_TEST(DrainedRead, BytesAndTheEndThatComeWhileItWaitsWakeIt) {
  pair<TypeParam> p;
  send(p, "one");
  EXPECT_EQ(readOnce(p, [&] { markDrained(p.sock); }), "one");
  asio::post(p.io, [&] { asio::write(p.peer, asio::buffer(std::string_view("two"))); });
  EXPECT_EQ(readOnce(p, [&] { markDrained(p.sock); }), "two");
  asio::post(p.io, [&] { p.peer.shutdown(asio::socket_base::shutdown_send); });
  EXPECT_EQ(readOnce(p), "(end)");
}

TYPED_TEST(DrainedRead, AnEndQueuedBehindTheBytesIsNotLost) {
  struct row {
    const char* name;
    bool markedBefore;      // the socket was marked once already
    bool endInCompletion;   // the end came between the short read and the mark
  };
  for (const row& r : {row{"first mark", false, false}, row{"later mark", true, false},
                       row{"end came before the mark", true, true}}) {
    SCOPED_TRACE(r.name);
    pair<TypeParam> p;
    if (r.markedBefore) {
      send(p, "one");
      EXPECT_EQ(readOnce(p, [&] { markDrained(p.sock); }), "one");
    }
    send(p, "two");
    if (!r.endInCompletion) sendEnd(p);
    EXPECT_EQ(readOnce(p, [&] {
                if (r.endInCompletion) sendEnd(p);
                markDrained(p.sock);
              }),
              "two");
    EXPECT_EQ(readOnce(p), "(end)");
  }
}

// A socket first put in the loop's set after a short read, as an accepted
// connection is: its first read waits for the loop, and what came between
// the short read and the registration is still read.
TEST(WatchedDrained, TheFirstReadWaitsForTheLoopAndStillGetsWhatCame) {
  struct row {
    const char* name;
    std::string before;  // what the peer sent before the registration
    bool endBefore;      // the peer's end came before it too
    std::string want;
  };
  for (const row& r : {row{"nothing yet", "", false, "two"}, row{"bytes came", "two", false, "two"},
                       row{"the end came", "", true, "(end)"},
                       row{"bytes and the end came", "two", true, "two"}}) {
    SCOPED_TRACE(r.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    asio::io_context io{1};
    unixSocket sock(io);
    ASSERT_FALSE(adoptAccepted(sock, fds[0]));
    ASSERT_EQ(::write(fds[1], "one", 3), 3);
    char buf[64];
    errorCode ec;
    ASSERT_EQ(sock.read_some(asio::buffer(buf), ec), 3u);  // short: nothing more queued
    if (!r.before.empty()) {
      ASSERT_EQ(::write(fds[1], r.before.data(), r.before.size()), 3);
    }
    if (r.endBefore) {
      ASSERT_EQ(::shutdown(fds[1], SHUT_WR), 0);
    }
    ASSERT_FALSE(watchedDrained(sock));

    std::string got = "(no completion)";
    sock.async_read_some(asio::buffer(buf), [&](const errorCode& e, size_t n) {
      got = e == asio::error::eof ? "(end)" : e ? "error: " + e.message() : std::string(buf, n);
    });
#if BOOST_VERSION == 108100
    EXPECT_EQ(queued(sock.native_handle()), static_cast<int>(r.before.size()));  // not tried
#endif
    if (r.before.empty() && !r.endBefore)
      asio::post(io, [&] { EXPECT_EQ(::write(fds[1], "two", 3), 3); });
    io.run_for(std::chrono::seconds(10));
    EXPECT_EQ(got, r.want);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace korvel::apprund
