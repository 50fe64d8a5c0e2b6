// Slash-separated paths: lexical cleaning, the directory part, and creating a
// directory with its missing parents.
//
//   CleanPath("/a//b/./c/..") == "/a/b";    CleanPath("") == ".";
//   DirName("/run/x/uds.sock") == "/run/x"; DirName("uds.sock") == ".";
//   if (Error err = MkdirAll(DirName(socket_path), 0700); !err.ok()) ...
//     // "mkdir /run/x: permission denied"
//
// CleanPath: repeated separators collapse, "." elements go, ".." removes the
// element before it (and is dropped at the root), no trailing separator except
// on the root itself, and an empty result becomes ".". Nothing touches the
// file system.
#ifndef KORVEL_BASE_PATH_H_
#define KORVEL_BASE_PATH_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::base {

std::string CleanPath(std::string_view path);

// Everything before the last slash, cleaned: "/a/b" -> "/a", "/a" -> "/",
// "a/b/" -> "a/b", "a//b" -> "a", "b" -> ".", "" -> ".".
std::string DirName(std::string_view path);

// Creates `path` and any missing parents, each with `mode` (less the umask).
// A directory that is already there, or a symbolic link to one, is fine, also
// when another process creates it meanwhile. Errors read
// "mkdir <path>: <reason>", with "not a directory" when a file is in the way.
Error MkdirAll(const std::string& path, mode_t mode);

}  // namespace korvel::base

#endif  // KORVEL_BASE_PATH_H_
