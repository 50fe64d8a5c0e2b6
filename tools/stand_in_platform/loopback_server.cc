/*
 * Accepts loopback connections on one thread and serves each on its own thread with blocking Beast
 * calls. Start opens the sockets and launches acceptLoop, which records a descriptor in live_fds_
 * and hands it to serveConn. Stop shuts the live sockets down, wakes the accept loop through an
 * eventfd and joins first that loop, then the connection threads. mu_ guards stopping_, live_fds_
 * and conn_threads_, which these threads share.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <exception>

#include "base/syserror.h"

namespace korvel::standin {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {}

// Stop() joins the threads first, so none still polls or accepts on the two descriptors closed
// here.
LoopbackServer::~LoopbackServer() {
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// An early error return leaves the descriptors opened so far to the destructor.
base::Error LoopbackServer::Start(uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return base::SysError("socket", errno);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return base::SysError("bind", errno);
  if (::listen(listen_fd_, 64) != 0) return base::SysError("listen", errno);
  // Reads the bound address back, since with port 0 the kernel chose the number.
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return base::SysError("getsockname", errno);
  port_ = ntohs(addr.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) return base::SysError("eventfd", errno);
  // Started last, because the loop reads both descriptors without a lock.
  accept_thread_ = std::thread([this] { acceptLoop(); });
  return {};
}

void LoopbackServer::Stop() {
  {
    // Setting the flag and shutting down under one lock leaves no gap: a connection accepted
    // meanwhile is either in live_fds_ and shut down here, or acceptLoop sees stopping_ and closes
    // it.
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [fd, _] : live_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
  // After an earlier Stop() the thread is no longer joinable and the list below is empty, so the
  // destructor may call this again.
  if (accept_thread_.joinable()) accept_thread_.join();
  // The accept loop has ended, so no connection thread starts any more.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Swapped out so that the joins run without mu_; a connection thread needs that lock to
    // finish, and joining while holding it would deadlock.
    threads.swap(conn_threads_);
  }
  for (auto& t : threads) t.join();
}

void LoopbackServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the listener, so a stop wins over connections still waiting. Nobody reads the
    // eventfd, so it stays readable.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Recorded under the lock before the thread starts, so the thread's own erase cannot come
    // first.
    live_fds_[fd] = true;
    conn_threads_.emplace_back([this, fd] { serveConn(fd); });
  }
}

void LoopbackServer::serveConn(int fd) {
  // Beast owns a duplicate so that only this thread closes `fd`; Stop()
  // interrupts the connection with shutdown(fd), which both share.
  int dup_fd = ::dup(fd);
  if (dup_fd >= 0) {
    try {
      asio::io_context io;
      tcp::socket sock(io);
      boost::system::error_code assign_ec;
      sock.assign(tcp::v4(), dup_fd, assign_ec);
      // The socket did not take dup_fd over, so it has to be closed by hand.
      if (assign_ec) {
        ::close(dup_fd);
        throw boost::system::system_error(assign_ec);
      }
      // Lives across requests because a read may already have fetched the start of the next one.
      beast::flat_buffer buffer;
      for (;;) {
        // A parser handles a single message, hence a new one each round. boost::none lifts Beast's
        // default body limit.
        http::request_parser<http::string_body> parser;
        parser.header_limit(1 << 20);
        parser.body_limit(boost::none);
        boost::system::error_code ec;
        // The header is read on its own because a client that sent "Expect: 100-continue" may hold
        // its body back until the interim reply arrives. http::read then goes on with the same
        // parser.
        http::read_header(sock, buffer, parser, ec);
        if (ec) break;
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          asio::write(sock, asio::buffer(kContinue.data(), kContinue.size()), ec);
          if (ec) break;
        }
        http::read(sock, buffer, parser, ec);
        if (ec) break;
        const auto& msg = parser.get();

        PlatformRequest req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        req.authorization = std::string(msg[http::field::authorization]);
        req.body = msg.body();
        PlatformAnswer answer = handler_(req);

        http::response<http::string_body> res;
        res.version(11);
        res.result(static_cast<unsigned>(answer.status));
        res.set(http::field::content_type, "application/json");
        for (const auto& [k, v] : answer.headers) res.set(k, v);
        res.body() = std::move(answer.body);
        res.keep_alive(msg.keep_alive());
        // Derives Content-Length from the body, so it must follow the body assignment.
        res.prepare_payload();
        http::write(sock, res, ec);
        if (ec || !res.keep_alive()) break;
      }
    } catch (const std::exception&) {
      // A broken or interrupted connection simply ends.
    }
  }
  // Erasing and closing under one lock keeps Stop() from shutting down a descriptor number the
  // kernel has since given to another connection.
  std::lock_guard lock(mu_);
  live_fds_.erase(fd);
  ::close(fd);
}

}  // namespace korvel::standin
