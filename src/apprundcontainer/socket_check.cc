/*
 * Decides from a path's own metadata whether it may be dialled. verifySocketPath separates three
 * outcomes: nothing there, which is no error, an acceptable socket, and a refusal. Type is judged
 * before owner, and fileModeText supplies the mode shown when the type is wrong.
 */
#include "apprundcontainer/socket_check.h"
#include "apprundcontainer/socket_check_internal.h"

#include <sys/stat.h>

#include <cerrno>

#include "apprundcontainer/errors.h"
#include "base/quote.h"
#include "base/syserror.h"

namespace korvel::apprundcontainer {

using base::Error;
using base::Quoted;

std::string fileModeText(mode_t mode) {
  // The letters in the fixed order of the ls-like form; a file type sets at
  // most the first few, the special bits the rest.
  char buf[24];
  size_t n = 0;
  const mode_t type = mode & S_IFMT;
  if (type == S_IFDIR) buf[n++] = 'd';
  if (type == S_IFLNK) buf[n++] = 'L';
  // Both device kinds get D; a character device adds c further down, after u and g, so S_IFCHR
  // with 0666 reads "Dcrw-rw-rw-".
  if (type == S_IFBLK || type == S_IFCHR) buf[n++] = 'D';
  if (type == S_IFIFO) buf[n++] = 'p';
  if (type == S_IFSOCK) buf[n++] = 'S';
  if (mode & S_ISUID) buf[n++] = 'u';
  if (mode & S_ISGID) buf[n++] = 'g';
  if (type == S_IFCHR) buf[n++] = 'c';
  if (mode & S_ISVTX) buf[n++] = 't';
  if (n == 0) buf[n++] = '-';
  const char* rwx = "rwxrwxrwx";
  // Walks from the owner's read bit, 1 << 8, down to the others' execute bit, 1 << 0.
  for (int i = 0; i < 9; ++i) buf[n++] = (mode & (1u << (8 - i))) ? rwx[i] : '-';
  return std::string(buf, n);
}

Error verifySocketPath(const std::string& path, int64_t expected_uid, bool* present) {
  *present = false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // Only ENOENT counts as not bound yet; a failure such as ENOTDIR is refused, which ends the
    // caller's wait.
    if (errno == ENOENT) return Error();
    Error cause = base::PathError("lstat", path, errno);
    return Wrap(ErrReadinessPathNotSocket, cause,
                fmt::format("{}: {}: {}", ErrReadinessPathNotSocket.message(), Quoted(path),
                            cause.message()));
  }
  if (!S_ISSOCK(st.st_mode))
    return Wrapf(ErrReadinessPathNotSocket,
                 "{}: {} has mode {} (Lstat does not follow symlinks, so a planted symlink is "
                 "caught here)",
                 ErrReadinessPathNotSocket.message(), Quoted(path), fileModeText(st.st_mode));
  // Compared in 64 bits: narrowing expected_uid to uid_t instead could turn -1 into a large uid.
  if (expected_uid < 0 || static_cast<int64_t>(st.st_uid) != expected_uid)
    return Wrapf(ErrReadinessPathNotSocket,
                 "{}: {} is owned by uid {}, not by the invoking user (uid {}); refusing to "
                 "dial another user's socket",
                 ErrReadinessPathNotSocket.message(), Quoted(path), st.st_uid, expected_uid);
  *present = true;
  return Error();
}

}  // namespace korvel::apprundcontainer
