// A tiny HTTP/1.1 server for tests, over TCP loopback or an AF_UNIX socket,
// one thread per connection, keep-alive honoured.
//
//   auto srv = MiniHttpServer::Tcp([](const MiniRequest& r) {
//     return MiniResponse{.status = 404, .body = "{}"};
//   });
//   client.Do(ctx, {.url = srv->Url() + "/x"}, &resp);
//   EXPECT_EQ(srv->Accepted(), 1);
//   EXPECT_EQ(srv->Requests()[0].Header("content-type"), "application/json");
//
//   auto app = MiniHttpServer::Unix(dir.Join("app.sock"), handler);
//
// A handler runs on the connection's thread and may block; Stop() (also run
// by the destructor) shuts every connection down and joins the threads, so a
// handler that waits should wait on Stopping(). A server that cannot listen
// (a socket path too long for AF_UNIX, say) fails the current test and
// serves nothing.
//
// Header-only so that tests of the base library, which does not link the
// shared fixtures, can use it too.
#ifndef KORVEL_TESTING_MINI_HTTP_SERVER_H_
#define KORVEL_TESTING_MINI_HTTP_SERVER_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::testing {

struct MiniRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;

  // The first header named `name` (case-insensitive), or "".
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (SameName(k, name)) return v;
    return "";
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& kv : headers)
      if (SameName(kv.first, name)) return true;
    return false;
  }
  static bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }
};

struct MiniResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, written instead of a formed answer, and the connection closes
  // (for truncated or malformed answers).
  std::string raw;
  bool close = false;  // close the connection after answering
};

class MiniHttpServer {
 public:
  using Handler = std::function<MiniResponse(const MiniRequest&)>;

  static std::unique_ptr<MiniHttpServer> Tcp(Handler h) {
    auto s = std::unique_ptr<MiniHttpServer>(new MiniHttpServer(std::move(h)));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(std::move(s), "socket", errno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      const int code = errno;
      ::close(fd);
      return failed(std::move(s), "listen on 127.0.0.1", code);
    }
    s->listen_fd_ = fd;
    s->url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    s->start();
    return s;
  }

  static std::unique_ptr<MiniHttpServer> Unix(const std::string& path, Handler h) {
    auto s = std::unique_ptr<MiniHttpServer>(new MiniHttpServer(std::move(h)));
    s->url_ = "http://unix";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
      ADD_FAILURE() << "MiniHttpServer: the socket path has " << path.size()
                    << " bytes, more than an AF_UNIX address holds (" << sizeof a.sun_path - 1
                    << "); use a shorter $TMPDIR: " << path;
      return s;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(std::move(s), "socket", errno);
    path.copy(a.sun_path, path.size());
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
      const int code = errno;
      ::close(fd);
      return failed(std::move(s), "listen on " + path, code);
    }
    s->listen_fd_ = fd;
    s->unix_path_ = path;
    s->start();
    return s;
  }

  ~MiniHttpServer() { Stop(); }

  const std::string& Url() const { return url_; }
  int Accepted() const { return accepted_.load(); }
  std::vector<MiniRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  bool Stopping() const { return stopping_.load(); }
  // Blocks until Stop() or `d` has passed; for handlers that must hang.
  void WaitStopping(std::chrono::milliseconds d) const {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, d, [&] { return stopping_.load(); });
  }

  void Stop() {
    if (stopping_.exchange(true)) return;
    {
      std::lock_guard lock(mu_);
      cv_.notify_all();
      for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    }
    if (listen_fd_ < 0) return;  // never listened
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
    if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
  }

 private:
  explicit MiniHttpServer(Handler h) : handler_(std::move(h)) {}

  // Fails the current test and returns the server, which then serves
  // nothing: a dial to it fails, and the test reports why.
  static std::unique_ptr<MiniHttpServer> failed(std::unique_ptr<MiniHttpServer> s,
                                                const std::string& what, int code) {
    ADD_FAILURE() << "MiniHttpServer: " << what << ": " << std::strerror(code);
    return s;
  }

  void start() {
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          if (stopping_) return;
          continue;
        }
        std::lock_guard lock(mu_);
        if (stopping_) {
          ::close(c);
          return;
        }
        accepted_++;
        conns_.insert(c);
        threads_.emplace_back([this, c] { serve(c); });
      }
    });
  }

  static bool sendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    std::string buf;
    char chunk[16384];
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return closeConn(fd);
        buf.append(chunk, static_cast<size_t>(n));
      }
      MiniRequest req;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      size_t eol = head.find("\r\n");
      std::string line = head.substr(0, eol);
      size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      size_t pos = eol == std::string::npos ? head.size() : eol + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string h = head.substr(pos, e - pos);
        size_t colon = h.find(':');
        std::string v = colon == std::string::npos ? "" : h.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        req.headers.emplace_back(h.substr(0, colon), v);
        pos = e + 2;
      }
      size_t want = static_cast<size_t>(std::atoll(req.Header("Content-Length").c_str()));
      while (buf.size() < want) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return closeConn(fd);
        buf.append(chunk, static_cast<size_t>(n));
      }
      req.body = buf.substr(0, want);
      buf.erase(0, want);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      MiniResponse resp = handler_(req);
      if (!resp.raw.empty()) {
        sendAll(fd, resp.raw);
        return closeConn(fd);
      }
      std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " Status\r\n";
      for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
      bool close = resp.close || req.Header("Connection") == "close";
      if (close) out += "Connection: close\r\n";
      out += "\r\n" + resp.body;
      if (!sendAll(fd, out) || close) return closeConn(fd);
    }
  }

  void closeConn(int fd) {
    std::lock_guard lock(mu_);
    conns_.erase(fd);
    ::close(fd);
  }

  int listen_fd_ = -1;
  Handler handler_;
  std::string url_;
  std::string unix_path_;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::set<int> conns_;              // guarded by mu_
  std::vector<std::thread> threads_;  // guarded by mu_
  std::vector<MiniRequest> requests_;  // guarded by mu_
};

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_MINI_HTTP_SERVER_H_
