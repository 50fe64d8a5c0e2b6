/*
 * Stats the path once, then either creates the directory or judges what is there, first by type
 * and then by permission bits; an existing directory's mode is never changed.
 */
#include "apprund/socket_dir.h"

#include <errno.h>
#include <sys/stat.h>

#include "base/path.h"
#include "base/quote.h"
#include "base/syserror.h"

namespace korvel::apprund {

base::Error ensureLocalSocketDir(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    // Copied at once, because later calls may overwrite errno before the error is built.
    int code = errno;
    if (code == ENOENT) {
      if (base::Error err = base::MkdirAll(dir, 0700); !err.ok())
        return base::Wrapf(err, "apprund: create local socket dir {}: {}", base::Quoted(dir),
                           err.message());
      return base::Error();
    }
    // Reached, for example, when a parent component is a regular file (ENOTDIR); only ENOENT leads
    // to creation.
    base::Error cause = base::PathError("stat", dir, code);
    return base::Wrapf(cause, "apprund: stat local socket dir {}: {}", base::Quoted(dir),
                       cause.message());
  }
  if (!S_ISDIR(st.st_mode))
    return base::Errorf("apprund: local socket parent {} is not a directory", base::Quoted(dir));
  unsigned perm = st.st_mode & 0777;
  // 0710 & 077 leaves 010, so it is refused; 01700 was cut to 0700 above, leaves 0 and passes.
  if ((perm & 077) != 0)
    return base::Errorf(
        "apprund: local socket parent dir {} has group/other access (mode {:o}); refusing to "
        "use a directory looser than 0700",
        base::Quoted(dir), perm);
  return base::Error();
}

}  // namespace korvel::apprund
