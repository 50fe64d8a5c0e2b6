// Where a development session's sockets live for one app directory.
//
//   std::string abs;
//   if (Error err = resolveAppDir(app_dir, &abs); !err.ok()) ...   // or absPath
//   std::string proxy = defaultSocketPath(abs);
//     // "$XDG_RUNTIME_DIR/korvel-0123456789abcdef/uds.sock"
//   std::string app = base::DirName(proxy) + "/app.sock";
//
// The private directory is named after the first 8 bytes of the SHA-256 of
// the absolute app directory (16 lower-case hex digits) under
// $XDG_RUNTIME_DIR when set and non-empty, else $TMPDIR when set and
// non-empty, else /tmp. `dev` and `invoke` for one directory thus agree,
// provided both make the directory absolute with absPath.
#ifndef KORVEL_CLI_SOCKET_PATH_H_
#define KORVEL_CLI_SOCKET_PATH_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::cli {

// Precondition: `abs_app_dir` is absolute and clean (absPath's result).
std::string defaultSocketPath(const std::string& abs_app_dir);

// `path` made absolute against the working directory (the shell's $PWD when
// it names the same directory, so a path through a symbolic link keeps its
// spelling), then cleaned. An empty path is the working directory.
base::Error absPath(std::string_view path, std::string* out);

// The --app-dir flag's value made absolute (absPath) and checked to name a
// directory. The error's message is what the verb prints after its name:
// "resolving --app-dir: ...", or "--app-dir \"x\" is not a directory" with
// ": stat ...: ..." when it cannot be examined.
base::Error resolveAppDir(std::string_view app_dir, std::string* abs_dir);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_SOCKET_PATH_H_
