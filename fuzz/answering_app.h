// A stand-in app for the fuzz targets: an AF_UNIX socket in a temporary
// directory whose every connection gets one fixed answer, byte for byte.
//
//   AnsweringApp& app = AnsweringApp::Get();   // made once, kept until exit
//   app.SetAnswer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
//   ... dial app.socket_path() ...
//
// Connections are served one at a time on the app's own thread: it reads the
// request (its headers, then as many body bytes as Content-Length says), so
// that closing never resets the connection, writes the answer, shuts down its
// side for writing and closes. Reads and writes time out after 2 seconds.
// WaitIdle returns once no connection is being served (at most 2 seconds),
// so that one input's exchange does not run into the next. After the first
// few connections the app's thread allocates nothing, which keeps libFuzzer's
// leak check (run when allocations and frees do not match) from firing.
#ifndef KORVEL_FUZZ_ANSWERING_APP_H_
#define KORVEL_FUZZ_ANSWERING_APP_H_

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace korvel::fuzz {

class AnsweringApp {
 public:
  static AnsweringApp& Get() {
    static AnsweringApp* app = new AnsweringApp();
    return *app;
  }

  const std::string& socket_path() const { return socket_path_; }

  void SetAnswer(std::string_view answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_.assign(answer);
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait_for(lock, std::chrono::seconds(2), [this] { return !serving_; });
  }

 private:
  AnsweringApp() {
    char tmpl[] = "/tmp/korvel-fuzz-app-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
    socket_path_ = dir_ + "/app.sock";
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0)
      std::abort();
    static std::string dir_to_remove = dir_;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir_to_remove, ec);
    });
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    for (;;) {
      const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      setServing(true);
      timeval tv{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      if (readRequest(c)) {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t sent = 0; sent < answer_.size();) {
          const ssize_t n = ::send(c, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
      }
      ::close(c);
      setServing(false);
    }
  }

  void setServing(bool serving) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      serving_ = serving;
    }
    idle_.notify_all();
  }

  // Reads one request's headers and its Content-Length body.
  bool readRequest(int c) {
    std::string& buf = request_;
    buf.clear();
    char chunk[4096];
    auto more = [&] {
      const ssize_t n = ::read(c, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
      return buf.size() < (1u << 20);
    };
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return false;
    for (size_t i = 0; i < end; ++i)
      if (buf[i] >= 'A' && buf[i] <= 'Z') buf[i] = static_cast<char>(buf[i] - 'A' + 'a');
    size_t length = 0;
    if (size_t at = std::string_view(buf).substr(0, end).find("\r\ncontent-length:");
        at != std::string::npos)
      length = std::strtoul(buf.c_str() + at + 17, nullptr, 10);
    while (buf.size() < end + 4 + length)
      if (!more()) return false;
    return true;
  }

  std::string dir_;
  std::string socket_path_;
  int listen_fd_ = -1;
  std::string request_;  // the app thread's own
  std::mutex mu_;
  std::condition_variable idle_;
  bool serving_ = false;
  std::string answer_;
};

}  // namespace korvel::fuzz

#endif  // KORVEL_FUZZ_ANSWERING_APP_H_
