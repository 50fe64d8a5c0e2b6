#include "brokeruds/confine.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "base/path.h"
#include "base/syserror.h"
#include "brokeruds/path_lexical.h"

namespace korvel::brokeruds {

namespace {

// Both arguments clean and resolved the same way.
bool strictlyInside(std::string_view path, std::string_view prefix) {
  return path != prefix && hasDirPrefix(path, prefix);
}

// open() that refuses a name with a NUL byte instead of silently opening the
// shorter name before it.
int openName(const std::string& name, int flags, mode_t perm) {
  if (name.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  return ::open(name.c_str(), flags | O_CLOEXEC, perm);
}

}  // namespace

base::Error resolveSymlinksBestEffort(std::string_view path, std::string* out) {
  // The C library would read only up to a NUL byte and resolve another path.
  if (path.find('\0') != std::string_view::npos) return base::PathError("realpath", path, EINVAL);
  std::string current(path);
  std::string tail;
  for (;;) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(current.c_str(), nullptr),
                                                      &::free);
    if (resolved != nullptr) {
      *out = joinPath(resolved.get(), tail);
      return base::Error();
    }
    const int code = errno;
    if (code != ENOENT) return base::PathError("realpath", current, code);
    std::string parent = base::DirName(current);
    if (parent == current) return base::PathError("realpath", current, code);
    tail = joinPath(basePath(current), tail);
    current = std::move(parent);
  }
}

base::Error validatePathPrefix(std::string_view path, std::string_view prefix,
                               const base::Error& sentinel) {
  if (prefix.empty()) return base::Error();
  const std::string clean_prefix = base::CleanPath(prefix);
  const std::string clean_path = base::CleanPath(path);
  if (!strictlyInside(clean_path, clean_prefix)) return sentinel;
  std::string real_prefix, real_path;
  if (!resolveSymlinksBestEffort(clean_prefix, &real_prefix).ok()) return sentinel;
  if (!resolveSymlinksBestEffort(clean_path, &real_path).ok()) return sentinel;
  if (!strictlyInside(real_path, real_prefix)) return sentinel;
  return base::Error();
}

base::Error openPathOf(const File& f, std::string* out) {
  if (!f.is_open()) return base::Errorf("readlink: {}", base::ErrnoText(EBADF));
  const std::string link = "/proc/self/fd/" + std::to_string(f.fd());
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return base::PathError("readlink", link, errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);  // possibly truncated; try again larger
  }
  // The kernel names files that are not reachable by a path (pipes, sockets,
  // anonymous inodes) without a leading '/'; they lie in no directory.
  if (buf.empty() || buf[0] != '/') return base::Errorf("readlink {}: not a path: {}", link, buf);
  *out = std::move(buf);
  return base::Error();
}

base::Error confirmFDWithin(const File& f, std::string_view prefix, const base::Error& sentinel,
                            bool allow_prefix_itself) {
  std::string real;
  if (!openPathOf(f, &real).ok()) return sentinel;
  std::string real_prefix;
  if (!resolveSymlinksBestEffort(base::CleanPath(prefix), &real_prefix).ok()) return sentinel;
  const std::string clean_real = base::CleanPath(real);
  if (clean_real == real_prefix) return allow_prefix_itself ? base::Error() : sentinel;
  if (hasDirPrefix(clean_real, real_prefix)) return base::Error();
  return sentinel;
}

base::Error openValidated(std::string_view path, std::string_view prefix,
                          const base::Error& sentinel, int flags, mode_t perm, File* out,
                          const std::function<void()>& between) {
  *out = File();
  if (base::Error err = validatePathPrefix(path, prefix, sentinel); !err.ok()) return err;
  if (between) between();
  const std::string p(path);
  // A FIFO without a writer would hold open() for good: opened without
  // waiting, then read as any file.
  const bool reading = (flags & O_ACCMODE) == O_RDONLY;
  int fd = openName(p, reading ? flags | O_NONBLOCK : flags, perm);
  if (fd < 0) return base::PathError("open", p, errno);
  File f(fd, p);
  if (reading && (flags & O_NONBLOCK) == 0 &&
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return base::PathError("open", p, errno);
  if (!prefix.empty()) {
    if (base::Error err = confirmFDWithin(f, prefix, sentinel, false); !err.ok()) return err;
  }
  *out = std::move(f);
  return base::Error();
}

base::Error ValidateOutPathPrefix(const Request& r, std::string_view prefix) {
  return validatePathPrefix(r.OutPath, prefix, ErrOutPathOutside);
}

base::Error ValidateInPathPrefix(const Request& r, std::string_view prefix) {
  return validatePathPrefix(r.InPath, prefix, ErrInPathOutside);
}

base::Error OpenValidatedOutPath(const Request& r, std::string_view prefix, File* out) {
  return openValidated(r.OutPath, prefix, ErrOutPathOutside, O_RDONLY, 0, out);
}

base::Error OpenValidatedInPath(const Request& r, std::string_view prefix, File* out) {
  return openValidated(r.InPath, prefix, ErrInPathOutside, O_RDONLY, 0, out);
}

base::Error ResolvedValidatedOutPath(const Request& r, std::string_view prefix,
                                     std::string* dir, std::string* full) {
  if (base::Error err = validatePathPrefix(r.OutPath, prefix, ErrOutPathOutside); !err.ok())
    return err;
  auto [dir_part, last] = splitPath(r.OutPath);
  if (prefix.empty()) {
    *dir = dir_part;
    *full = r.OutPath;
    return base::Error();
  }
  // The full path must name an entry of the pinned directory: not the
  // directory itself ("", "."), nor, through "..", its parent, which a link
  // in the directory part can put outside the prefix.
  if (last.empty() || last == "." || last == "..") return ErrOutPathOutside;
  const std::string open_name = dir_part.empty() ? "." : dir_part;
  int fd = openName(open_name, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return base::PathError("open", open_name, errno);
  File d(fd, open_name);
  if (base::Error err = confirmFDWithin(d, prefix, ErrOutPathOutside, true); !err.ok())
    return err;
  std::string real;
  if (!openPathOf(d, &real).ok()) return ErrOutPathOutside;
  *dir = base::CleanPath(real);
  *full = joinPath(*dir, last);
  return base::Error();
}

}  // namespace korvel::brokeruds
