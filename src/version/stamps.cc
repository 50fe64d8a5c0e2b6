#include "version/stamps.h"

// The values come from compile definitions set by CMake on this file alone.
#ifndef KORVEL_STAMP_VERSION
#define KORVEL_STAMP_VERSION ""
#endif
#ifndef KORVEL_STAMP_COMMIT
#define KORVEL_STAMP_COMMIT ""
#endif
#ifndef KORVEL_STAMP_BUILT_AT
#define KORVEL_STAMP_BUILT_AT ""
#endif
#ifndef KORVEL_STAMP_DIRTY
#define KORVEL_STAMP_DIRTY ""
#endif

namespace korvel::version {

constinit const std::string_view Version = KORVEL_STAMP_VERSION;
constinit const std::string_view Commit = KORVEL_STAMP_COMMIT;
constinit const std::string_view BuiltAt = KORVEL_STAMP_BUILT_AT;
constinit const std::string_view Dirty = KORVEL_STAMP_DIRTY;

}  // namespace korvel::version
