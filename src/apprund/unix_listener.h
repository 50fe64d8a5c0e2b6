// Binds the proxy's socket.
//
//   int fd = -1;
//   if (Error err = listen(p, path, &fd); !err.ok()) return err;   // nothing bound
//   ... serve on fd ...; ::close(fd); ::unlink(path.c_str());       // the caller's, from here
//
// listen binds a listening AF_UNIX stream socket at `path`, runs
// p.afterBind, then sets the socket file to 0600 (a file already gone is
// fine). Errors: "apprund: listen on uds socket %q: listen unix <path>:
// bind: <reason>" with nothing left behind; "apprund: chmod uds socket %q:
// <cause>" with the socket closed and its file removed.
#ifndef KORVEL_APPRUND_UNIX_LISTENER_H_
#define KORVEL_APPRUND_UNIX_LISTENER_H_

#include <string>

#include "apprund/proxy.h"
#include "base/error.h"

namespace korvel::apprund {

base::Error listen(const proxy& p, const std::string& path, int* fd);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_UNIX_LISTENER_H_
