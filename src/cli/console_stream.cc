/*
 * Gathers text in pending_ and writes it out in sync, which overflow and xsputn also call once
 * kMaxPending bytes are held.
 */
#include "cli/console_stream.h"

#include <errno.h>
#include <unistd.h>

namespace korvel::cli {

ConsoleBuf::int_type ConsoleBuf::overflow(int_type c) {
  // An eof argument carries no character, so nothing is stored and a non-eof value reports
  // success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_.push_back(traits_type::to_char_type(c));
  if (pending_.size() >= kMaxPending && sync() != 0) return traits_type::eof();
  return c;
}

std::streamsize ConsoleBuf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  if (pending_.size() >= kMaxPending && sync() != 0) return 0;
  return n;
}

int ConsoleBuf::sync() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t w = ::write(fd_, pending_.data() + done, pending_.size() - done);
    // An interrupted write is retried from the same offset; a partial one continues at `done`.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A return of 0 sets no errno, so EIO is recorded; later failures do not replace the first.
      if (failure_ == 0) failure_ = w < 0 ? errno : EIO;
      pending_.clear();
      return -1;
    }
    done += static_cast<std::size_t>(w);
  }
  pending_.clear();
  return 0;
}

}  // namespace korvel::cli
