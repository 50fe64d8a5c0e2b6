// Prepares the directory that holds the proxy's socket.
//
//   if (base::Error err = ensureLocalSocketDir(dir); !err.ok()) return err;
//
// A missing directory is created, with any missing parents, as 0700 (and
// nothing more is checked). An existing one must be a directory (symbolic
// links followed) that grants nothing to group or others; the sticky,
// set-user and set-group bits are not looked at.
#ifndef KORVEL_APPRUND_SOCKET_DIR_H_
#define KORVEL_APPRUND_SOCKET_DIR_H_

#include <string>

#include "base/error.h"

namespace korvel::apprund {

base::Error ensureLocalSocketDir(const std::string& dir);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_SOCKET_DIR_H_
