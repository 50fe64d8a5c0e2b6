// A Stream over a connected socket (or pipe) descriptor, with read deadlines.
//
//   FdStream s(fd);                                  // does not take ownership
//   s.SetReadDeadline(base::Clock::now() + 5s);
//   Error err = ReadFull(s, buf, n);                 // Is(err, ErrDeadline) on timeout
//
// Reads wait with poll() so that a deadline bounds them; writes use send()
// with MSG_NOSIGNAL (a peer that has gone away gives EPIPE, not SIGPIPE) and
// fall back to write() for descriptors that are not sockets. The descriptor
// may be blocking or not. A read blocked without a deadline is interrupted by
// shutdown(fd, SHUT_RDWR) from another thread; it then sees end of stream.
// The caller closes the descriptor, after the FdStream is no longer used.
#ifndef KORVEL_BROKERUDS_FD_STREAM_H_
#define KORVEL_BROKERUDS_FD_STREAM_H_

#include <atomic>
#include <cstdint>

#include "brokeruds/stream.h"

namespace korvel::brokeruds {

class FdStream : public Stream, public DeadlineSetter {
 public:
  explicit FdStream(int fd) : fd_(fd) {}

  int fd() const { return fd_; }

  base::Error Read(char* buf, size_t n, size_t* got) override;
  base::Error Write(const char* buf, size_t n) override;
  // Safe to call from any thread; a Read already waiting keeps the deadline
  // it started with.
  base::Error SetReadDeadline(std::optional<base::Clock::time_point> deadline) override;

 private:
  static constexpr int64_t kNoDeadline = INT64_MAX;
  int fd_;
  // Deadline as steady_clock ticks since its epoch, or kNoDeadline.
  std::atomic<int64_t> deadline_{kNoDeadline};
};

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_FD_STREAM_H_
