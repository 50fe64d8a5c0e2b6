// The proxy's build stamps, fixed when the executable is built.
//
//   if (!version::Version.empty() && version::Version != "dev") ...
//
// Each is overridable without a source change (CMake cache variables
// KORVEL_VERSION, KORVEL_COMMIT, KORVEL_BUILT_AT, KORVEL_DIRTY), which
// recompiles stamps.cc only. A developer build leaves them all empty, which
// counts as "not stamped"; see Info() in build_identity.h.
#ifndef KORVEL_VERSION_STAMPS_H_
#define KORVEL_VERSION_STAMPS_H_

#include <string_view>

namespace korvel::version {

extern const std::string_view Version;  // "0.1.0" in a release; "" or "dev" otherwise
extern const std::string_view Commit;   // 40 lower-case hex digits, or ""
extern const std::string_view BuiltAt;  // RFC 3339 UTC ("...Z"), or ""
extern const std::string_view Dirty;    // "true"/"false", or ""

}  // namespace korvel::version

#endif  // KORVEL_VERSION_STAMPS_H_
