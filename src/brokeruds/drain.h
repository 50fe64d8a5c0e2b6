// Discarding the body of an oversized frame, so that its sender can still
// read an answer.
//
//   if (const auto* big = base::As<FrameTooLargeError>(err))
//     if (Error d = DrainOversizedFrame(conn, big); !d.ok()) ... give up
//
// Bounded in bytes (DrainLimitBytes; a larger declared length is refused
// without reading) and, when the stream is a DeadlineSetter, in time
// (DrainDeadline). The deadline is cleared again before returning.
#ifndef KORVEL_BROKERUDS_DRAIN_H_
#define KORVEL_BROKERUDS_DRAIN_H_

#include "base/context.h"
#include "base/error.h"
#include "brokeruds/size_errors.h"
#include "brokeruds/stream.h"

namespace korvel::brokeruds {

// Reads and discards exactly big->Declared bytes. On success the stream
// stands just after the oversized frame. `big` may be null (an error).
base::Error DrainOversizedFrame(Stream& in, const FrameTooLargeError* big);

// As above with the time allowed given; DrainOversizedFrame uses
// DrainDeadline. Exposed for tests that cannot wait five seconds.
base::Error drainOversizedFrameWithin(Stream& in, const FrameTooLargeError* big,
                                      base::Clock::duration allowed);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_DRAIN_H_
