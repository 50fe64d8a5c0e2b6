// The check run on the app's socket path before every readiness attempt.
//
//   bool present = false;
//   if (Error err = verifySocketPath(path, ::getuid(), &present); !err.ok()) ...
//   if (!present) ...  // nothing there yet: the app may not have bound it
//
// The path's own metadata is read without following a symbolic link, so a
// planted link is refused even when it points at a live socket. A socket is
// accepted only when its owner is `expected_uid` (-1 matches no owner).
#ifndef KORVEL_APPRUNDCONTAINER_SOCKET_CHECK_H_
#define KORVEL_APPRUNDCONTAINER_SOCKET_CHECK_H_

#include <cstdint>
#include <string>

#include "base/error.h"

namespace korvel::apprundcontainer {

// Sets *present to true for an acceptable socket, to false when nothing is
// at the path; every other outcome is an error wrapping
// ErrReadinessPathNotSocket.
base::Error verifySocketPath(const std::string& path, int64_t expected_uid, bool* present);

}  // namespace korvel::apprundcontainer

#endif  // KORVEL_APPRUNDCONTAINER_SOCKET_CHECK_H_
