/*
 * Builds each size error from a typed payload and a sentinel, so callers can match on either; the
 * message is formatted from the numbers in the payload.
 */
#include "brokeruds/size_errors.h"

#include <memory>

#include "brokeruds/limits.h"

namespace korvel::brokeruds {

std::string FrameTooLargeError::Text() const {
  return fmt::format("brokeruds: declared frame length {} exceeds max {}", Declared,
                     MaxFrameBytes);
}

std::string ResultTooLargeError::Text() const {
  return fmt::format(
      "brokeruds: result size {} bytes exceeds the published payload ceiling of {} bytes", Size,
      Limit);
}

base::Error NewFrameTooLargeError(uint32_t declared) {
  auto payload = std::make_shared<const FrameTooLargeError>(declared);
  return base::MakeError(payload->Text(), {ErrFrameExceedsMax}, payload);
}

base::Error NewResultTooLargeError(int64_t size, int64_t limit) {
  auto payload = std::make_shared<const ResultTooLargeError>(size, limit);
  return base::MakeError(payload->Text(), {ErrResultExceedsCeiling}, payload);
}

base::Error ValidateResultSize(int64_t size) {
  // The ceiling itself passes: 26214400 is accepted and 26214401 is refused. A negative size
  // passes too.
  if (size <= MaxResultBytes) return base::Error();
  return NewResultTooLargeError(size, MaxResultBytes);
}

}  // namespace korvel::brokeruds
