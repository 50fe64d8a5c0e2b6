#include "apprund/accepted_socket.h"

#include <unistd.h>

#include <boost/version.hpp>

namespace korvel::apprund {
namespace {

#if BOOST_VERSION == 108100
// The state Asio keeps beside the descriptor (Boost 1.81's reactive socket
// service), reached the way a derived class may reach it.
struct socketState : unixSocket {
  static asio::detail::socket_ops::state_type& of(unixSocket& s) {
    return (s.*&socketState::impl_).get_implementation().state_;
  }
};
#endif

}  // namespace

errorCode adoptAccepted(unixSocket& sock, int fd) {
  errorCode ec;
  sock.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
#if BOOST_VERSION == 108100
  namespace ops = asio::detail::socket_ops;
  auto& state = socketState::of(sock);
  state = static_cast<ops::state_type>((state | ops::user_set_non_blocking |
                                        ops::internal_non_blocking) & ~ops::possible_dup);
#else
  sock.non_blocking(true, ec);
#endif
  return ec;
}

}  // namespace korvel::apprund
