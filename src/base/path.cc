/*
 * Tidies paths by their text alone and creates directories with their missing parents. CleanPath
 * and DirName do not consult the file system, so symbolic links are not resolved. MkdirAll takes
 * the path as given and recurses towards the root until it meets a directory that exists.
 */
#include "base/path.h"

#include <errno.h>
#include <sys/stat.h>

#include <vector>

#include "base/syserror.h"

namespace korvel::base {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    // In a/../../b the first ".." removes a and the second is kept, giving ../b; in /../b it is
    // dropped, as nothing lies above the root.
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that /a gives "/" and not "."; a/b/ gives a/b.
  return CleanPath(path.substr(0, slash + 1));
}

Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", path, ENOTDIR);
  }
  // The parent first: drop trailing slashes, then the last element.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  // For /a/b start is 3 and the parent /a; for /a or a plain name there is no parent to make.
  if (start > 1) {
    if (Error err = MkdirAll(path.substr(0, start - 1), mode); !err.ok()) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved at once, since lstat may overwrite errno.
    const int code = errno;
    // Created meanwhile by someone else, or there all along behind a slash.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", path, code);
  }
  return Error();
}

}  // namespace korvel::base
