// Info() (build_identity.h) over explicit inputs, and the stamp parsers it
// uses, for build_identity.cc and its test.
#ifndef KORVEL_VERSION_BUILD_IDENTITY_INTERNAL_H_
#define KORVEL_VERSION_BUILD_IDENTITY_INTERNAL_H_

#include <optional>
#include <string_view>

#include "version/build_identity.h"
#include "version/build_record.h"

namespace korvel::version {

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

// Info() is infoFrom() over this executable's stamps, build record and
// target.
// An RFC 3339 timestamp ("2024-05-01T12:00:00Z", "...T12:00:00.5+02:00");
// absent for empty or malformed text.
std::optional<Time> parseBuiltAt(std::string_view text);

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts "0",
// "f", "F", "FALSE", "false", "False"; absent for anything else.
std::optional<bool> parseDirty(std::string_view text);

}  // namespace korvel::version

#endif  // KORVEL_VERSION_BUILD_IDENTITY_INTERNAL_H_
