// One accepted AF_UNIX stream connection: reads that wait with poll() against
// an optional deadline, writes that never raise SIGPIPE, and a Shutdown that
// any thread may call to end the connection.
//
//   auto conn = std::make_shared<unixConn>(fd);     // takes ownership of fd
//   conn->SetReadDeadline(base::Clock::now() + std::chrono::seconds(5));
//   ssize_t n = conn->ReadSome(buf, sizeof buf);    // >0 bytes, 0 end, -1 errno
//   if (!conn->WriteAll(iov, 2)) ...                // errno tells why
//   conn->Shutdown();                               // any thread
//
// Threading: one thread (the owner) reads, writes and sets the deadline.
// Shutdown may be called from any thread while the object lives; it wakes the
// owner's blocked reads (they see the end of the stream) and writes (EPIPE).
// The descriptor is closed only by the destructor, so a Shutdown from another
// thread can never reach a reused descriptor.
#ifndef KORVEL_APPRUND_UNIX_CONN_H_
#define KORVEL_APPRUND_UNIX_CONN_H_

#include <sys/types.h>
#include <sys/uio.h>

#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace korvel::apprund {

class unixConn {
 public:
  explicit unixConn(int fd) : fd_(fd) {}
  ~unixConn();
  unixConn(const unixConn&) = delete;
  unixConn& operator=(const unixConn&) = delete;

  // Owner only. No deadline (nullopt) means reads wait as long as it takes.
  void SetReadDeadline(std::optional<base::Clock::time_point> deadline) {
    read_deadline_ = deadline;
  }

  // Owner only. Reads what is available, up to n > 0 bytes, waiting for at
  // least one. Returns the count, 0 at the end of the stream, or -1 with
  // errno set (ETIMEDOUT when the read deadline passed first).
  ssize_t ReadSome(char* buf, size_t n);

  // Owner only. Writes every byte of the buffers. False with errno set when
  // the connection failed or was shut down.
  bool WriteAll(const iovec* iov, int count);
  bool WriteAll(std::string_view data);

  // Any thread: ends both directions of the connection.
  void Shutdown();

  int fd() const { return fd_; }

 private:
  const int fd_;
  std::optional<base::Clock::time_point> read_deadline_;
};

// A read or write failure as an error value: brokeruds::ErrDeadline ("i/o
// timeout") for ETIMEDOUT, otherwise "<op>: <system text>" carrying errno.
base::Error ConnError(std::string_view op, int code);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_UNIX_CONN_H_
