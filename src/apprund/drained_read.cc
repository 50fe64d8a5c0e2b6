#include "apprund/drained_read.h"

#include <sys/epoll.h>

#include <boost/version.hpp>

#include "apprund/accepted_socket.h"

namespace korvel::apprund {
namespace {

#if BOOST_VERSION == 108100
// Boost 1.81's epoll reactor keeps beside each registered descriptor the
// events it asked the kernel for, the events of the last report, and
// whether the next operation of each kind tries the descriptor before it
// waits. Those members are named through explicit instantiations, the one
// place where the language lets private names be used.
namespace detail = asio::detail;
using reactor = detail::epoll_reactor;
using descriptorState = reactor::descriptor_state;

template <class Tag, typename Tag::type M>
struct member {
  friend typename Tag::type memberOf(Tag) { return M; }
};
struct tryFirst {
  using type = bool (descriptorState::*)[reactor::max_ops];
  friend type memberOf(tryFirst);
};
struct askedFor {
  using type = uint32_t descriptorState::*;
  friend type memberOf(askedFor);
};
struct lastReport {
  using type = unsigned int detail::scheduler_operation::*;
  friend type memberOf(lastReport);
};
struct epollSet {
  using type = int reactor::*;
  friend type memberOf(epollSet);
};
template struct member<tryFirst, &descriptorState::try_speculative_>;
template struct member<askedFor, &descriptorState::registered_events_>;
template struct member<lastReport, &detail::scheduler_operation::task_result_>;
template struct member<epollSet, &reactor::epoll_fd_>;

// The state is an operation of the reactor's (a private base, which only
// this cast may name).
detail::scheduler_operation* baseOf(descriptorState* d) {
  return (detail::scheduler_operation*)d;  // NOLINT: converts to the base, not reinterprets
}

// The socket's state in its service, reached the way a derived class may.
template <class Socket>
struct socketImpl : Socket {
  static auto& of(Socket& s) { return (s.*&socketImpl::impl_).get_implementation(); }
};

template <class Socket>
void markRead(Socket& sock) {
  descriptorState* d = socketImpl<Socket>::of(sock).reactor_data_;
  if (!d) return;
  // A short read takes the bytes, not an end of stream queued behind them;
  // the loop's reports tell of that end only with EPOLLRDHUP. Once asked
  // for, a hang-up shows in every later report; and asking re-examines the
  // socket, which is reported again if bytes or the end are already there.
  uint32_t& asked = d->*memberOf(askedFor{});
  if (!(asked & EPOLLRDHUP)) {
    epoll_event ev{};
    ev.events = asked | EPOLLRDHUP;
    ev.data.ptr = d;
    auto& loop = asio::use_service<reactor>(sock.get_executor().context());
    if (::epoll_ctl(loop.*memberOf(epollSet{}), EPOLL_CTL_MOD, sock.native_handle(), &ev) != 0)
      return;
    asked = ev.events;
  } else if ((baseOf(d)->*memberOf(lastReport{})) & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    return;  // the end may be queued: the next read tries the socket
  }
  (d->*memberOf(tryFirst{}))[reactor::read_op] = false;
}

errorCode registerDrained(unixSocket& sock) {
  if (socketImpl<unixSocket>::of(sock).reactor_data_) return errorCode();
  if (errorCode ec = watchedByLoop(sock); ec) return ec;
  if (descriptorState* d = socketImpl<unixSocket>::of(sock).reactor_data_)
    (d->*memberOf(tryFirst{}))[reactor::read_op] = false;
  return errorCode();
}
#else
// Elsewhere reads keep trying the socket first, as Asio does.
template <class Socket>
void markRead(Socket&) {}

errorCode registerDrained(unixSocket& sock) { return watchedByLoop(sock); }
#endif

}  // namespace

void markDrained(unixSocket& sock) { markRead(sock); }
void markDrained(tcpSocket& sock) { markRead(sock); }
errorCode watchedDrained(unixSocket& sock) { return registerDrained(sock); }

}  // namespace korvel::apprund
