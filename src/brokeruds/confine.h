// Confinement of a request's file paths to a scope directory (the prefix).
//
//   File f;
//   Error err = OpenValidatedOutPath(req, scope, &f);   // read-only
//   if (base::Is(err, ErrOutPathOutside)) ...            // refused
//
//   std::string dir, full;
//   err = ResolvedValidatedOutPath(req, scope, &dir, &full);
//   // create a temporary file in `dir`, rename it to `full`
//
// A path is confined when it lies strictly inside the prefix (never the
// prefix itself) both as written (after lexical cleaning, byte for byte) and
// after symbolic links are resolved in the part of it that exists; opened
// files are checked once more by the path the kernel reports for the open
// descriptor, which defeats a link swapped in after the first check. An empty
// prefix confines nothing. Every confinement failure is reported as the
// path's sentinel alone; only a failed open passes the system's error on.
// No file stays open after an error. Nothing here writes to the file system.
#ifndef KORVEL_BROKERUDS_CONFINE_H_
#define KORVEL_BROKERUDS_CONFINE_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "brokeruds/file.h"
#include "brokeruds/request.h"

namespace korvel::brokeruds {

inline const base::Error ErrOutPathOutside =
    base::NewError("brokeruds: request OutPath is outside the allowed directory");
inline const base::Error ErrInPathOutside =
    base::NewError("brokeruds: request InPath is outside the allowed directory");

base::Error ValidateOutPathPrefix(const Request& r, std::string_view prefix);
base::Error ValidateInPathPrefix(const Request& r, std::string_view prefix);

// Open OutPath (InPath) read-only after confining it; *out owns the file.
base::Error OpenValidatedOutPath(const Request& r, std::string_view prefix, File* out);
base::Error OpenValidatedInPath(const Request& r, std::string_view prefix, File* out);

// Confines OutPath and pins the directory that will receive it: *dir is the
// real path of OutPath's directory (which must exist inside the prefix or be
// the prefix itself), *full that directory joined with OutPath's last element,
// which must name an entry of it (a last element "", "." or ".." is refused).
// With an empty prefix nothing is pinned: *dir is OutPath's directory part as
// written (up to its last '/') and *full is OutPath.
base::Error ResolvedValidatedOutPath(const Request& r, std::string_view prefix,
                                     std::string* dir, std::string* full);

// Internal steps, exposed for the tests.

// The lexical test, then the same test on both paths with links resolved.
base::Error validatePathPrefix(std::string_view path, std::string_view prefix,
                               const base::Error& sentinel);
// Resolves every link in the deepest existing ancestor of `path` (which must
// be clean) and appends the missing rest as written. Fails when an element is
// inaccessible, a link loops, or nothing exists at all.
base::Error resolveSymlinksBestEffort(std::string_view path, std::string* out);
// validatePathPrefix, open(path, flags, perm), then confirmFDWithin with the
// prefix itself not allowed. `between`, when given, runs after the first
// check and before the open (tests use it to swap a link in).
base::Error openValidated(std::string_view path, std::string_view prefix,
                          const base::Error& sentinel, int flags, mode_t perm, File* out,
                          const std::function<void()>& between = {});
// Checks the opened file's real path against the resolved prefix.
base::Error confirmFDWithin(const File& f, std::string_view prefix, const base::Error& sentinel,
                            bool allow_prefix_itself);
// The real path of an open file as the kernel reports it.
base::Error openPathOf(const File& f, std::string* out);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_CONFINE_H_
