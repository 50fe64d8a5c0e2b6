// The build identity of the governed-call proxy this executable carries.
//
//   version::BuildIdentity id = version::Info();
//   out << (id.Version.empty() ? "dev" : id.Version);
//
// Info() prefers the build stamps (stamps.h) when Version is stamped, and
// fills what is still unknown from the build record (build_record.h).
#ifndef KORVEL_VERSION_BUILD_IDENTITY_H_
#define KORVEL_VERSION_BUILD_IDENTITY_H_

#include <chrono>
#include <optional>
#include <string>

namespace korvel::version {

// A point in time, UTC, to the nanosecond.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

struct BuildIdentity {
  std::string Version;           // empty when not stamped
  std::string Commit;            // empty when unknown
  std::optional<bool> Dirty;     // absent when unknown
  std::optional<Time> BuiltAt;   // absent when unknown
  std::string Toolchain;         // e.g. "gcc12.2.0"
  std::string OS;                // e.g. "linux"
  std::string Arch;              // e.g. "amd64"
  bool Stamped = false;          // the first four fields came from the stamps
};

// This executable's identity.
BuildIdentity Info();

}  // namespace korvel::version

#endif  // KORVEL_VERSION_BUILD_IDENTITY_H_
