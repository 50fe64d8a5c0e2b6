#include "apprund/accepted_socket.h"

#include <unistd.h>

#include <boost/version.hpp>

namespace korvel::apprund {
namespace {

#if BOOST_VERSION == 108100
// The state Asio keeps beside the descriptor (Boost 1.81's reactive socket
// service), reached the way a derived class may reach it.
struct socketState : unixSocket {
  static auto& of(unixSocket& s) { return (s.*&socketState::impl_).get_implementation(); }
};
#endif

}  // namespace

errorCode adoptAccepted(unixSocket& sock, int fd) {
#if BOOST_VERSION == 108100
  namespace ops = asio::detail::socket_ops;
  auto& impl = socketState::of(sock);
  if (impl.socket_ != asio::detail::invalid_socket) {
    ::close(fd);
    return asio::error::already_open;
  }
  // What assign() sets, less the epoll registration (watchedByLoop) and
  // with the truths above about the descriptor.
  impl.socket_ = fd;
  impl.state_ = ops::stream_oriented | ops::user_set_non_blocking | ops::internal_non_blocking;
  impl.protocol_ = asio::local::stream_protocol();
  return errorCode();
#else
  errorCode ec;
  sock.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  sock.non_blocking(true, ec);
  return ec;
#endif
}

errorCode watchedByLoop(unixSocket& sock) {
#if BOOST_VERSION == 108100
  auto& impl = socketState::of(sock);
  if (impl.reactor_data_ || impl.socket_ == asio::detail::invalid_socket)
    return errorCode();
  auto& reactor = asio::use_service<asio::detail::reactor>(sock.get_executor().context());
  if (int err = reactor.register_descriptor(impl.socket_, impl.reactor_data_))
    return errorCode(err, asio::error::get_system_category());
#else
  (void)sock;
#endif
  return errorCode();
}

}  // namespace korvel::apprund
