/*
 * Serves reads from a fixed string at a moving position and appends writes to another, testing for
 * an injected failure first.
 */
#include "brokeruds/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace korvel::brokeruds {

base::Error MemoryStream::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (pos_ >= fail_read_at_) return read_error_;
  if (pos_ >= input_.size()) return ErrEOF;
  // The last term stops short of the failure offset: with offset 10 and 4 bytes consumed, at most
  // 6 come back and the next call fails.
  size_t k = std::min({n, max_read_, input_.size() - pos_, fail_read_at_ - pos_});
  std::memcpy(buf, input_.data() + pos_, k);
  pos_ += k;
  *got = k;
  return base::Error();
}

base::Error MemoryStream::Write(const char* buf, size_t n) {
  if (write_calls_++ == fail_write_) return write_error_;
  written_.append(buf, n);
  return base::Error();
}

}  // namespace korvel::brokeruds
