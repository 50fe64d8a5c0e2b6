// Reads an app's whole answer body under a byte cap, buffering at most
// cap + 1 bytes whatever the app sends.
//
//   std::string body;
//   Error err = ReadContainerResponse(StringReader(raw), 32 << 20, &body);
//   if (Is(err, ErrContainerResponseExceeded)) ...
#ifndef KORVEL_APPRUNDCONTAINER_CONTAINER_RESPONSE_H_
#define KORVEL_APPRUNDCONTAINER_CONTAINER_RESPONSE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::apprundcontainer {

// A source of bytes: fills up to `n` bytes at `buf` and sets *got; *got == 0
// with no error means the end.
using ByteReader = std::function<base::Error(char* buf, size_t n, size_t* got)>;

// A reader over `bytes`, which must outlive it.
ByteReader StringReader(std::string_view bytes);

// Reads to the end. Fails when cap <= 0 (before reading), when the reader
// fails, and with ErrContainerResponseExceeded when more than `cap` bytes
// arrive. On success *out holds exactly the bytes read.
base::Error ReadContainerResponse(const ByteReader& reader, int64_t cap, std::string* out);

}  // namespace korvel::apprundcontainer

#endif  // KORVEL_APPRUNDCONTAINER_CONTAINER_RESPONSE_H_
