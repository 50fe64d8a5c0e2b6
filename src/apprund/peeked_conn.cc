/*
 * Serves reads from a buffer filled by a single earlier read, then from the connection itself, and
 * turns failed reads and writes into base::Error values.
 */
#include "apprund/peeked_conn.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

namespace korvel::apprund {
namespace {

// The error for a failed ReadSome: end of stream, timeout or errno.
base::Error readError(ssize_t r) {
  if (r == 0) return brokeruds::ErrEOF;
  return ConnError("read", errno);
}

}  // namespace

base::Error peekedConn::Fill() {
  // Done before the read, so a failed Fill leaves the buffer empty and Peek's precondition unmet.
  pos_ = end_ = 0;
  ssize_t r = conn_->ReadSome(buf_.data(), buf_.size());
  if (r <= 0) return readError(r);
  end_ = static_cast<size_t>(r);
  return base::Error();
}

base::Error peekedConn::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  // May return fewer than n bytes: with 3 buffered and n = 10 it gives 3 without touching the
  // connection.
  if (pos_ < end_) {
    size_t take = std::min(n, end_ - pos_);
    std::memcpy(buf, buf_.data() + pos_, take);
    pos_ += take;
    *got = take;
    return base::Error();
  }
  ssize_t r = conn_->ReadSome(buf, n);
  if (r <= 0) return readError(r);
  *got = static_cast<size_t>(r);
  return base::Error();
}

base::Error peekedConn::Write(const char* buf, size_t n) {
  if (!conn_->WriteAll(std::string_view(buf, n))) return ConnError("write", errno);
  return base::Error();
}

base::Error peekedConn::SetReadDeadline(std::optional<base::Clock::time_point> deadline) {
  conn_->SetReadDeadline(deadline);
  return base::Error();
}

}  // namespace korvel::apprund
