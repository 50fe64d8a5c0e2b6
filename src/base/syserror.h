// Errors from the operating system, worded the way users expect to read them.
//
//   if (::connect(fd, ...) != 0) return SysError("connect", errno);
//     // "connect: connection refused"
//   if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, errno);
//     // "stat /run/x: no such file or directory"
//   if (Is(err, ErrNotExist)) ...   // matches ENOENT anywhere inside err
//
// Texts are the C library's strerror with the first letter lower-cased.
#ifndef KORVEL_BASE_SYSERROR_H_
#define KORVEL_BASE_SYSERROR_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::base {

// Sentinels an errno payload matches: ENOENT, EEXIST, EACCES/EPERM.
inline const Error ErrNotExist = NewError("file does not exist");
inline const Error ErrExist = NewError("file already exists");
inline const Error ErrPermission = NewError("permission denied");

class ErrnoPayload : public ErrorPayload {
 public:
  explicit ErrnoPayload(int code) : code(code) {}
  bool Matches(const Error& target) const override;
  const int code;
};

// "no such file or directory" for ENOENT, and so on.
std::string ErrnoText(int code);

// A leaf error "<text>" carrying errno `code`.
Error Errno(int code);
// "<op>: <text>".
Error SysError(std::string_view op, int code);
// "<op> <path>: <text>".
Error PathError(std::string_view op, std::string_view path, int code);

// The errno inside `err`, or 0.
int ErrnoOf(const Error& err);

}  // namespace korvel::base

#endif  // KORVEL_BASE_SYSERROR_H_
