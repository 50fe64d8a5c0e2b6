// Reading a body whole into a string, up to a cap.
//
//   std::string body;
//   base::Error err = co_await readBodyInto(
//       [&](char* p, size_t n, size_t* got) { return call.readSome(p, n, got); },
//       call.contentLength(), cap + 1, &body);
//   if (err.ok() && body.size() > cap) ...   // longer than the cap
//
// The bytes go straight into the string: the declared length (and the one
// byte more that shows where the body ends) in one allocation when it is
// below `stop`, otherwise a chunk at a time. Reading ends at the end of the
// body or once the string holds `stop` bytes; a caller that wants to tell a
// body of exactly N bytes from a longer one passes N + 1.
#ifndef KORVEL_APPRUND_BODY_READ_H_
#define KORVEL_APPRUND_BODY_READ_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "apprund/asio.h"
#include "base/error.h"

namespace korvel::apprund {

// `read(char* into, size_t n, size_t* got)` returns an awaitable<base::Error>
// and sets *got to 0 at the end of the body. Returns read's first error, with
// what arrived before it in *out.
template <typename Read>
awaitable<base::Error> readBodyInto(Read read, std::optional<uint64_t> declared, size_t stop,
                                    std::string* out) {
  constexpr size_t kChunk = 16 * 1024;
  out->clear();
  const bool reserved = declared && *declared < stop;
  if (reserved) out->reserve(static_cast<size_t>(*declared) + 1);
  while (out->size() < stop) {
    size_t got = 0;
    const size_t have = out->size();
    size_t room = out->capacity() - have;
    if (room == 0 || (!reserved && room < kChunk)) room = kChunk;
    const size_t want = std::min(room, stop - have);
    out->resize(have + want);
    base::Error err = co_await read(out->data() + have, want, &got);
    out->resize(have + got);
    if (!err.ok()) co_return err;
    if (got == 0) break;
  }
  co_return base::Error();
}

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_BODY_READ_H_
