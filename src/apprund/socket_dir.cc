#include "apprund/socket_dir.h"

#include <errno.h>
#include <sys/stat.h>

#include "base/quote.h"
#include "base/syserror.h"

namespace korvel::apprund {
namespace {

// mkdir -p with mode 0700 for every directory it creates. Returns the first
// failure as "mkdir <path>: <text>".
base::Error mkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Error();
    return base::PathError("mkdir", path, ENOTDIR);
  }
  // Create the parent first (strip trailing slashes, then the last element).
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (base::Error err = mkdirAll(path.substr(0, slash)); !err.ok()) return err;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    int code = errno;
    // Lost a race with another creator: fine if it is a directory now.
    if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return base::Error();
    return base::PathError("mkdir", path, code);
  }
  return base::Error();
}

}  // namespace

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Error ensureLocalSocketDir(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    int code = errno;
    if (code == ENOENT) {
      if (base::Error err = mkdirAll(dir); !err.ok())
        return base::Wrapf(err, "apprund: create local socket dir {}: {}", base::Quoted(dir),
                           err.message());
      return base::Error();
    }
    base::Error cause = base::PathError("stat", dir, code);
    return base::Wrapf(cause, "apprund: stat local socket dir {}: {}", base::Quoted(dir),
                       cause.message());
  }
  if (!S_ISDIR(st.st_mode))
    return base::Errorf("apprund: local socket parent {} is not a directory", base::Quoted(dir));
  unsigned perm = st.st_mode & 0777;
  if ((perm & 077) != 0)
    return base::Errorf(
        "apprund: local socket parent dir {} has group/other access (mode {:o}); refusing to "
        "use a directory looser than 0700",
        base::Quoted(dir), perm);
  return base::Error();
}

}  // namespace korvel::apprund
