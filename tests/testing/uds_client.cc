/*
 * Dials a Unix stream socket, sends raw bytes and reads them back under a deadline. The three Read
 * methods work alike: they take over pending_, fix a deadline, then call readOnce until their
 * condition holds, time runs out or closed_ is set. ReadUntil and ReadN put surplus bytes back
 * into pending_, where the next read starts.
 */
#include "testing/uds_client.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace korvel::testing {

using Clock = std::chrono::steady_clock;

UdsClient::~UdsClient() { Close(); }

void UdsClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UdsClient::Dial(const std::string& path) {
  Close();
  sockaddr_un addr{};
  // A path that fills sun_path would leave no room for the terminating zero, which comes from the
  // zeroed addr.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Close() may overwrite errno, so the connect error is saved around it.
    int code = errno;
    Close();
    errno = code;
    return false;
  }
  closed_ = false;
  return true;
}

bool UdsClient::Send(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// False means a timeout, a poll error or the end of the stream; closed_ tells the last apart, so
// callers loop on it and on their deadline.
bool UdsClient::readOnce(std::string* out, std::chrono::milliseconds wait) {
  if (closed_ || fd_ < 0) return false;
  pollfd pfd{fd_, POLLIN, 0};
  int r = ::poll(&pfd, 1, static_cast<int>(wait.count() < 0 ? 0 : wait.count()));
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  out->append(buf, static_cast<size_t>(n));
  return true;
}

std::string UdsClient::ReadUntil(std::string_view marker, std::chrono::milliseconds timeout) {
  std::string got = std::move(pending_);
  pending_.clear();
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Searched before the deadline is checked, so buffered data can satisfy a call with a zero
    // timeout. With marker "|" and got "ab|cd", "ab|" is returned and "cd" waits in pending_.
    if (auto at = got.find(marker); at != std::string::npos) {
      pending_ = got.substr(at + marker.size());
      got.resize(at + marker.size());
      return got;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || closed_) return got;
    readOnce(&got, left);
  }
}

std::string UdsClient::ReadN(size_t n, std::chrono::milliseconds timeout) {
  std::string got = std::move(pending_);
  pending_.clear();
  auto deadline = Clock::now() + timeout;
  while (got.size() < n && !closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    readOnce(&got, left);
  }
  if (got.size() > n) {
    pending_ = got.substr(n);
    got.resize(n);
  }
  return got;
}

std::string UdsClient::ReadToEnd(std::chrono::milliseconds timeout) {
  std::string got = std::move(pending_);
  pending_.clear();
  auto deadline = Clock::now() + timeout;
  while (!closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    readOnce(&got, left);
  }
  return got;
}

int CountOpenFds() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n - 1;  // the directory stream's own descriptor
}

}  // namespace korvel::testing
