// Typed errors for frames and results that are too large.
//
//   Error err = ReadRequest(conn, &req);
//   if (const auto* big = base::As<FrameTooLargeError>(err)) {
//     DrainOversizedFrame(conn, big);
//     resp.Error = big->Text();   // "brokeruds: declared frame length ... exceeds max ..."
//   }
//   if (base::Is(err, ErrFrameExceedsMax)) ...       // the same failure, by sentinel
//
//   Error e = ValidateResultSize(size);             // ok up to MaxResultBytes
//   base::Is(e, ErrResultExceedsCeiling); base::As<ResultTooLargeError>(e)->Size;
#ifndef KORVEL_BROKERUDS_SIZE_ERRORS_H_
#define KORVEL_BROKERUDS_SIZE_ERRORS_H_

#include <cstdint>
#include <string>

#include "base/error.h"

namespace korvel::brokeruds {

inline const base::Error ErrFrameExceedsMax = base::NewError("brokeruds: frame exceeds max size");
inline const base::Error ErrResultExceedsCeiling =
    base::NewError("brokeruds: result exceeds the published payload ceiling");

// Payload of the error for a frame whose header announces more than
// MaxFrameBytes. The error's message is Text(); it wraps ErrFrameExceedsMax.
struct FrameTooLargeError : base::ErrorPayload {
  explicit FrameTooLargeError(uint32_t declared) : Declared(declared) {}
  uint32_t Declared;  // the body length the header announced
  std::string Text() const;
};

// Payload of the error for a result over the payload ceiling. The error's
// message is Text(); it wraps ErrResultExceedsCeiling.
struct ResultTooLargeError : base::ErrorPayload {
  ResultTooLargeError(int64_t size, int64_t limit) : Size(size), Limit(limit) {}
  int64_t Size;
  int64_t Limit;
  std::string Text() const;
};

// The error for a frame header announcing `declared` bytes.
base::Error NewFrameTooLargeError(uint32_t declared);
// The error for a result of `size` bytes against `limit`.
base::Error NewResultTooLargeError(int64_t size, int64_t limit);

// Ok when size <= MaxResultBytes; otherwise a ResultTooLargeError with
// Limit = MaxResultBytes.
base::Error ValidateResultSize(int64_t size);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_SIZE_ERRORS_H_
