/*
 * Pulls chunks from a byte source into one string until the source ends, fails or has delivered
 * one byte more than the cap. That extra byte tells an answer of exactly cap bytes from a longer
 * one.
 */
#include "apprundcontainer/container_response.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "apprundcontainer/errors.h"

namespace korvel::apprundcontainer {

using base::Error;

ByteReader StringReader(std::string_view bytes) {
  // Copies of a std::function copy its target, so the position sits behind a shared pointer and
  // all copies advance together.
  auto rest = std::make_shared<std::string_view>(bytes);
  return [rest](char* buf, size_t n, size_t* got) {
    *got = std::min(n, rest->size());
    std::memcpy(buf, rest->data(), *got);
    rest->remove_prefix(*got);
    return Error();
  };
}

Error ReadContainerResponse(const ByteReader& reader, int64_t cap, std::string* out) {
  out->clear();
  if (cap <= 0)
    return base::Errorf("apprund: container response cap must be a positive number of bytes, got {}",
                        cap);
  // Invariant: out->size() <= cap + 1.
  const size_t limit = static_cast<size_t>(cap) + 1;
  char buf[32 * 1024];
  while (out->size() < limit) {
    size_t got = 0;
    // With cap 5 the limit is 6: "hello" leaves room to ask for one more byte, which finds the
    // end, while "hello!" fills the limit and leaves the loop.
    Error err = reader(buf, std::min(sizeof buf, limit - out->size()), &got);
    if (!err.ok()) {
      out->clear();
      return Wrapf(err, "apprund: read container response body: {}", err.message());
    }
    if (got == 0) return Error();
    out->append(buf, got);
  }
  const size_t reached = out->size();
  out->clear();
  return Wrapf(ErrContainerResponseExceeded,
               "{}: response reached at least {} bytes, exceeding the {}-byte cap "
               "(APPRUNTIME_CONTAINER_RESPONSE_MAX_BYTES)",
               ErrContainerResponseExceeded.message(), reached, cap);
}

}  // namespace korvel::apprundcontainer
