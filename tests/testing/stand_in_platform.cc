/*
 * Serves scripted HTTP or HTTPS answers on a loopback port. One thread accepts connections and
 * starts a thread for each, which loops in serveStream: read a request, record it, choose an
 * answer from the routes or the handler, wait out its delay, then write it. A single mutex guards
 * what those threads share with the test's own calls. Stop raises a flag, shuts the open sockets
 * down and writes to an eventfd, so that reads, delays and the accept poll end before the threads
 * are joined.
 */
#include "testing/stand_in_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>

#include <gtest/gtest.h>

#include "testing/stand_in_platform_tls.h"

namespace korvel::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::string ReceivedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return "";
}

struct StandInPlatform::Impl {
  struct Route {
    std::string method;
    std::string path;
    Answer answer;
  };

  // start() sets the fields down to ssl_ctx before it launches the accept thread and nothing
  // changes them afterwards, so they are read without a lock. Those from stopping to conn_threads
  // are guarded by mu.
  bool tls = false;
  uint16_t port = 0;
  int listen_fd = -1;
  int wake_fd = -1;
  std::string temp_dir;
  std::string ca_path;
  std::unique_ptr<asio::ssl::context> ssl_ctx;

  mutable std::mutex mu;
  std::condition_variable stop_cv;  // wakes delayed answers
  bool stopping = false;
  std::vector<Route> routes;
  std::function<Answer(const ReceivedRequest&)> handler;
  std::vector<ReceivedRequest> received;
  size_t accepted = 0;
  size_t abandoned = 0;
  std::map<int, bool> live_fds;  // connections open now (owner closes)
  std::vector<std::thread> conn_threads;
  std::thread accept_thread;

  // Binds, listens and starts the accept loop; "" or what failed.
  std::string start(bool use_tls);
  void acceptLoop();
  void serveConn(int fd);
  template <typename Stream>
  void serveStream(Stream& stream, int fd);
  Answer answerFor(const ReceivedRequest& req);
  // Waits `d`, or until Stop() or until the client on `fd` closes; true
  // when the answer should not be sent.
  bool holdAnswer(std::chrono::milliseconds d, int fd);
};

namespace {

bool routeMatches(const std::string& pattern, const std::string& target) {
  if (!pattern.empty() && pattern.back() == '*')
    return target.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == target;
}


}  // namespace

StandInPlatform::StandInPlatform(Options options) : impl_(std::make_unique<Impl>()) {
  if (std::string err = impl_->start(options.tls); !err.empty())
    ADD_FAILURE() << "stand-in platform: " << err;
}

std::string StandInPlatform::Impl::start(bool use_tls) {
  Impl& s = *this;
  s.tls = use_tls;
  if (s.tls) {
    TestCertificates certs;
    if (std::string err = MakeTestCertificates(&certs); !err.empty()) return err;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvel-ca-XXXXXX";
    // mkdtemp replaces the X's in tmpl in place, so tmpl is the real directory name from here on.
    // It is stored at once, which lets the destructor remove the directory even when a later step
    // fails.
    if (::mkdtemp(tmpl.data()) == nullptr) return "mkdtemp";
    s.temp_dir = tmpl;
    s.ca_path = tmpl + "/ca.pem";
    std::ofstream(s.ca_path) << certs.ca_pem;
    s.ssl_ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    s.ssl_ctx->use_certificate_chain(asio::buffer(certs.server_cert_pem), ec);
    if (!ec) s.ssl_ctx->use_private_key(asio::buffer(certs.server_key_pem), asio::ssl::context::pem, ec);
    if (ec) return "loading the server certificate: " + ec.message();
  }

  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) return "socket";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below, so parallel test
  // runs do not collide.
  addr.sin_port = 0;
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "bind";
  if (::listen(s.listen_fd, 4096) != 0) return "listen";
  socklen_t len = sizeof addr;
  ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);
  s.wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (s.wake_fd < 0) return "eventfd";
  s.accept_thread = std::thread([&s] { s.acceptLoop(); });
  return "";
}

StandInPlatform::~StandInPlatform() {
  // The accept loop polls both descriptors until Stop() has joined it, so they are closed only
  // afterwards.
  Stop();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
  if (!impl_->temp_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->temp_dir, ec);
  }
}

std::string StandInPlatform::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}
uint16_t StandInPlatform::port() const { return impl_->port; }
std::string StandInPlatform::ca_file() const { return impl_->ca_path; }

void StandInPlatform::On(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(answer)});
}

void StandInPlatform::SetHandler(std::function<Answer(const ReceivedRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

std::vector<ReceivedRequest> StandInPlatform::Received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

size_t StandInPlatform::Accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

size_t StandInPlatform::Abandoned() const {
  std::lock_guard lock(impl_->mu);
  return impl_->abandoned;
}

void StandInPlatform::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping && !s.accept_thread.joinable()) return;
    s.stopping = true;
    // Connection threads erase and close their descriptor under this same lock, so no number swept
    // here can already belong to another socket.
    for (auto& [fd, _] : s.live_fds) ::shutdown(fd, SHUT_RDWR);
  }
  s.stop_cv.notify_all();
  uint64_t one = 1;
  (void)!::write(s.wake_fd, &one, sizeof one);
  if (s.accept_thread.joinable()) s.accept_thread.join();
  // No new connection threads start once the accept loop has ended.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.mu);
    threads.swap(s.conn_threads);
  }
  // Joined without the lock, because each connection thread takes mu on its way out and would
  // otherwise deadlock with this one.
  for (auto& t : threads) t.join();
}

void StandInPlatform::Impl::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The eventfd is never read, so once Stop() has written to it this stays true and wins over
    // pending connections.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu);
    // Stop() sets the flag and sweeps live_fds in one locked step, so a connection accepted around
    // that moment is either already in the map or turned away here; none is left running unswept.
    if (stopping) {
      ::close(fd);
      return;
    }
    live_fds[fd] = true;
    ++accepted;
    conn_threads.emplace_back([this, fd] { serveConn(fd); });
  }
}

void StandInPlatform::Impl::serveConn(int fd) {
  // Beast owns a duplicate so that only this thread ever closes `fd`; Stop()
  // interrupts the connection with shutdown(fd), which both share.
  int dup_fd = ::dup(fd);
  if (dup_fd >= 0) {
    try {
      asio::io_context io;
      tcp::socket sock(io);
      sock.assign(tcp::v4(), dup_fd);
      if (tls) {
        asio::ssl::stream<tcp::socket&> stream(sock, *ssl_ctx);
        stream.handshake(asio::ssl::stream_base::server);
        serveStream(stream, fd);
      } else {
        serveStream(sock, fd);
      }
    } catch (const std::exception&) {
      // A broken or interrupted connection simply ends.
    }
  }
  std::lock_guard lock(mu);
  live_fds.erase(fd);
  ::close(fd);
}

template <typename Stream>
void StandInPlatform::Impl::serveStream(Stream& stream, int fd) {
  // Outlives the parsers made in the loop, because one read may also take in the first bytes of
  // the next request. Each message needs a new parser.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec) return;
    // The header is read on its own so that this reply can go out before the body; a client that
    // waits for it would otherwise hold its body back. A failed write throws, and serveConn then
    // ends the connection.
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::write(stream, asio::buffer(kContinue.data(), kContinue.size()));
    }
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const auto& msg = parser.get();

    ReceivedRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& field : msg) req.headers.emplace_back(field.name_string(), field.value());
    req.body = msg.body();
    {
      std::lock_guard lock(mu);
      received.push_back(req);
    }
    Answer answer = answerFor(req);
    if (answer.delay.count() > 0 && holdAnswer(answer.delay, fd)) return;
    if (answer.hang_up) return;

    if (answer.content_length) {
      // Header and body are written separately so that the declared length need not agree with the
      // body: content_length 10 with body "abc" sends 3 bytes and closes, leaving the client 7
      // short.
      http::response<http::empty_body> head;
      head.version(11);
      head.result(static_cast<unsigned>(answer.status));
      for (const auto& [k, v] : answer.headers) head.insert(k, v);
      head.content_length(*answer.content_length);
      head.keep_alive(false);
      http::response_serializer<http::empty_body> sr(head);
      http::write_header(stream, sr, ec);
      if (!ec) asio::write(stream, asio::buffer(answer.body), ec);
      return;
    }
    http::response<http::string_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(answer.status));
    for (const auto& [k, v] : answer.headers) res.insert(k, v);
    res.body() = std::move(answer.body);
    res.keep_alive(msg.keep_alive());
    res.prepare_payload();
    http::write(stream, res, ec);
    if (ec || !res.keep_alive() || answer.close_after) return;
  }
}

Answer StandInPlatform::Impl::answerFor(const ReceivedRequest& req) {
  // The handler is copied and then called without the lock, so it may itself call Received() or
  // On(). Several connection threads can be inside it at once, so any state it changes needs its
  // own guarding.
  std::function<Answer(const ReceivedRequest&)> h;
  {
    std::lock_guard lock(mu);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
      if (it->method == req.method && routeMatches(it->path, req.target)) return it->answer;
    h = handler;
  }
  if (h) return h(req);
  Answer not_found;
  not_found.status = 404;
  return not_found;
}

bool StandInPlatform::Impl::holdAnswer(std::chrono::milliseconds d, int fd) {
  const auto until = std::chrono::steady_clock::now() + d;
  std::unique_lock lock(mu);
  while (!stopping) {
    // The client has nothing more to send while it waits for the answer;
    // anything readable on its connection is its end.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // The poll has a zero timeout because mu is held here; the wait below releases it. A client's
    // close does not signal stop_cv, hence slices of at most 20 ms: a 50 ms delay waits about 20,
    // 20 and 10.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      ++abandoned;
      return true;
    }
    const auto slice = std::min<std::chrono::steady_clock::duration>(
        until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20));
    if (slice <= std::chrono::steady_clock::duration::zero()) return false;
    stop_cv.wait_for(lock, slice);
  }
  return true;
}

ScopedSetenv::ScopedSetenv(std::string name, const std::string& value) : name_(std::move(name)) {
  // The old value is copied because setenv may invalidate the pointer. had_ tells a variable that
  // was set but empty from one that was not set, which the destructor has to remove instead.
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedSetenv::~ScopedSetenv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace korvel::testing
