/*
 * Discards an announced body in pieces of up to 16 KiB, having first refused a null error or an
 * excessive length and then, where the stream allows it, set one absolute deadline for the whole
 * loop.
 */
#include "brokeruds/drain.h"

#include <algorithm>

#include "brokeruds/limits.h"

namespace korvel::brokeruds {

base::Error DrainOversizedFrame(Stream& in, const FrameTooLargeError* big) {
  return drainOversizedFrameWithin(in, big, DrainDeadline);
}

base::Error drainOversizedFrameWithin(Stream& in, const FrameTooLargeError* big,
                                      base::Clock::duration allowed) {
  if (big == nullptr)
    return base::NewError(
        "brokeruds: DrainOversizedFrame requires a non-nil FrameTooLargeError");
  if (big->Declared > DrainLimitBytes)
    return base::Errorf("brokeruds: declared frame length {} exceeds drain limit {}",
                        big->Declared, DrainLimitBytes);

  auto* setter = dynamic_cast<DeadlineSetter*>(&in);
  if (setter != nullptr) {
    if (base::Error err = setter->SetReadDeadline(base::Clock::now() + allowed); !err.ok())
      return base::Wrapf(err, "brokeruds: set drain deadline: {}", err.message());
  }
  // Destroyed on each return below, so a failure halfway through the body does not leave the
  // deadline in force for later reads.
  struct ClearDeadline {
    DeadlineSetter* setter;
    ~ClearDeadline() {
      if (setter != nullptr) (void)setter->SetReadDeadline(std::nullopt);
    }
  } clear{setter};

  char buf[16384];
  uint32_t left = big->Declared;
  while (left > 0) {
    size_t got = 0;
    // Capping at left keeps the last read out of the next frame: after 122 full buffers of
    // 2,000,000 bytes, it asks for 1,152.
    base::Error err = in.Read(buf, std::min<size_t>(left, sizeof buf), &got);
    if (!err.ok()) return base::Wrapf(err, "brokeruds: drain oversized frame: {}", err.message());
    left -= static_cast<uint32_t>(got);
  }
  return base::Error();
}

}  // namespace korvel::brokeruds
