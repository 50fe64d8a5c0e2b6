/*
 * Turns errno codes into errors that keep the number beside the text. Errno builds the leaf with
 * its ErrnoPayload, SysError and PathError wrap that leaf with a prefix, and ErrnoOf finds the
 * payload again.
 */
#include "base/syserror.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace korvel::base {

bool ErrnoPayload::Matches(const Error& target) const {
  if (target.SameAs(ErrNotExist)) return code == ENOENT;
  if (target.SameAs(ErrExist)) return code == EEXIST;
  if (target.SameAs(ErrPermission)) return code == EACCES || code == EPERM;
  return false;
}

std::string ErrnoText(int code) {
  char buf[256];
  // Uses the returned pointer, not buf: GNU strerror_r may return a static string and leave buf
  // unwritten.
  std::string text = ::strerror_r(code, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error Errno(int code) {
  return MakeError(ErrnoText(code), {}, std::make_shared<const ErrnoPayload>(code));
}

Error SysError(std::string_view op, int code) {
  Error cause = Errno(code);
  return Wrap(cause, fmt::format("{}: {}", op, cause.message()));
}

Error PathError(std::string_view op, std::string_view path, int code) {
  Error cause = Errno(code);
  return Wrap(cause, fmt::format("{} {}: {}", op, path, cause.message()));
}

int ErrnoOf(const Error& err) {
  const auto* p = As<ErrnoPayload>(err);
  return p ? p->code : 0;
}

}  // namespace korvel::base
