// A loopback TCP port on which nothing listens, held for the scope so that
// no other test or process can start listening on it meanwhile: a socket
// bound to 127.0.0.1 on a port the kernel picks, never put into listening.
// A connection to it is refused at once.
//
//   ClosedPort nobody;
//   client.Do(ctx, {.url = nobody.Url() + "/v1/query"}, &resp);
//   // "... dial tcp 127.0.0.1:<port>: connect: connection refused"
//
// Header-only so that tests of the base library, which does not link the
// shared fixtures, can use it too.
#ifndef KORVEL_TESTING_CLOSED_PORT_H_
#define KORVEL_TESTING_CLOSED_PORT_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace korvel::testing {

class ClosedPort {
 public:
  // Fails the current test when no port can be bound.
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "ClosedPort: bind 127.0.0.1:0: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", no trailing '/'.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_CLOSED_PORT_H_
