#include "apprund/unix_listener.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/quote.h"
#include "base/syserror.h"

namespace korvel::apprund {

unixListener::~unixListener() {
  Close();
  ::close(fd_);
}

base::Error unixListener::Accept(int* fd) {
  for (;;) {
    if (closed_.load()) return base::NewError("use of closed network connection");
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      *fd = c;
      return base::Error();
    }
    int code = errno;
    if (code == EINTR || code == ECONNABORTED) continue;
    if (closed_.load()) return base::NewError("use of closed network connection");
    return base::SysError("accept", code);
  }
}

void unixListener::Close() {
  if (closed_.exchange(true)) return;
  ::unlink(path_.c_str());
  // Wakes an accept blocked in another thread (it fails with EINVAL).
  ::shutdown(fd_, SHUT_RDWR);
}

base::Error listen(const proxy& p, const base::Context& /*ctx*/, const std::string& path,
                   std::shared_ptr<unixListener>* out) {
  auto fail = [&](int code) {
    base::Error cause = base::SysError(fmt::format("listen unix {}: bind", path), code);
    return base::Wrapf(cause, "apprund: listen on uds socket {}: {}", base::Quoted(path),
                       cause.message());
  };
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail(EINVAL);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int code = errno;
    ::close(fd);
    return fail(code);
  }
  auto ln = std::make_shared<unixListener>(fd, path);  // owns fd and the file now
  if (::listen(fd, SOMAXCONN) != 0) {
    int code = errno;
    ln->Close();
    return fail(code);
  }

  if (p.afterBind) p.afterBind();

  if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT) {
    base::Error cause = base::PathError("chmod", path, errno);
    ln->Close();
    return base::Wrapf(cause, "apprund: chmod uds socket {}: {}", base::Quoted(path),
                       cause.message());
  }
  *out = std::move(ln);
  return base::Error();
}

}  // namespace korvel::apprund
