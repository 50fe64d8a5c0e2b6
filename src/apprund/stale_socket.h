// Clears a socket file left behind by an earlier proxy run.
//
//   if (base::Error err = removeStaleSocket(ctx, path); !err.ok()) return err;
//
// Nothing at the path: nothing to do. A socket a connect is refused on
// (nobody listens on it any more) is removed. Any other socket is left
// alone and refused with the live-host error: one on which some process
// accepts a connection, or whose connect does not end within a 1-second
// probe (shortened to ctx's deadline when that comes sooner), or fails
// otherwise. Anything else at the path (a regular file, a directory, a
// symbolic link) is never removed: it is refused with
// "apprund: local socket path %q exists and is not a socket; refusing to remove it".
// A path too long for a socket address is left as it is, for the bind to
// refuse.
#ifndef KORVEL_APPRUND_STALE_SOCKET_H_
#define KORVEL_APPRUND_STALE_SOCKET_H_

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace korvel::apprund {

inline constexpr std::chrono::seconds kStaleProbeTimeout{1};

base::Error removeStaleSocket(const base::Context& ctx, const std::string& path);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_STALE_SOCKET_H_
