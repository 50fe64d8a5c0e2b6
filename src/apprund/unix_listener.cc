/*
 * Opens a listening Unix stream socket in the order socket, bind, listen, hook, chmod, and hands
 * over the descriptor only when all of it worked. Once bind has created the file, a failure has to
 * undo both the descriptor and the path, which is what release does.
 */
#include "apprund/unix_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/quote.h"
#include "base/syserror.h"

namespace korvel::apprund {

base::Error listen(const proxy& p, const std::string& path, int* out) {
  auto fail = [&](int code) {
    base::Error cause = base::SysError(fmt::format("listen unix {}: bind", path), code);
    return base::Wrapf(cause, "apprund: listen on uds socket {}: {}", base::Quoted(path),
                       cause.message());
  };
  sockaddr_un addr{};
  // Strictly shorter than sun_path, so that the zeroed address keeps a terminating NUL after the
  // copied path.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail(EINVAL);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, since close may overwrite errno.
    int code = errno;
    ::close(fd);
    return fail(code);
  }
  auto release = [&] {
    ::close(fd);
    ::unlink(path.c_str());
  };
  // Clients that find every slot busy wait here rather than being refused.
  if (::listen(fd, SOMAXCONN) != 0) {
    int code = errno;
    release();
    return fail(code);
  }

  if (p.afterBind) p.afterBind();

  if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT) {
    // Built before release(), whose close and unlink may change errno.
    base::Error cause = base::PathError("chmod", path, errno);
    release();
    return base::Wrapf(cause, "apprund: chmod uds socket {}: {}", base::Quoted(path),
                       cause.message());
  }
  *out = fd;
  return base::Error();
}

}  // namespace korvel::apprund
