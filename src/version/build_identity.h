// The build identity of the governed-call proxy this executable carries.
//
//   version::BuildIdentity id = version::Info();
//   out << (id.Version.empty() ? "dev" : id.Version);
//
// Info() prefers the build stamps (stamps.h) when Version is stamped, and
// fills what is still unknown from the build record (build_record.h).
// infoFrom() is the same logic over explicit inputs, for tests.
#ifndef KORVEL_VERSION_BUILD_IDENTITY_H_
#define KORVEL_VERSION_BUILD_IDENTITY_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "version/build_record.h"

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

// The four proxy stamps as text, exactly as built in.
struct Stamps {
  std::string_view Version;
  std::string_view Commit;
  std::string_view BuiltAt;
  std::string_view Dirty;
};

// What the executable knows about its own target.
struct Target {
  std::string_view Toolchain;
  std::string_view OS;
  std::string_view Arch;
};

// `record` is null when no build record can be read.
BuildIdentity infoFrom(const Stamps& stamps, const BuildRecord* record, const Target& target);

// infoFrom() over this executable's stamps, build record and target.
BuildIdentity Info();

// An RFC 3339 timestamp ("2024-05-01T12:00:00Z", "...T12:00:00.5+02:00");
// absent for empty or malformed text.
std::optional<Time> parseBuiltAt(std::string_view text);

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts "0",
// "f", "F", "FALSE", "false", "False"; absent for anything else.
std::optional<bool> parseDirty(std::string_view text);

}  // namespace korvel::version

#endif  // KORVEL_VERSION_BUILD_IDENTITY_H_
