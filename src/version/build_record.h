// The executable's build record: the toolchain that compiled it and the
// version-control state of the source it was built from, read from git when
// the build was configured.
//
//   BuildRecord rec;
//   if (ReadBuildRecord(&rec))
//     for (const BuildSetting& s : rec.Settings) ...   // "vcs.revision", ...
//
// Settings, when the source is a git checkout: "vcs" = "git", "vcs.revision"
// (the full commit hash), "vcs.time" (commit time, RFC 3339 UTC) and
// "vcs.modified" ("true" when the work tree had uncommitted changes). The
// record reflects the last CMake configure, not the moment of linking.
#ifndef KORVEL_VERSION_BUILD_RECORD_H_
#define KORVEL_VERSION_BUILD_RECORD_H_

#include <span>
#include <string_view>

namespace korvel::version {

struct BuildSetting {
  std::string_view Key;
  std::string_view Value;
};

struct BuildRecord {
  std::string_view Toolchain;           // as CompiledToolchain()
  std::span<const BuildSetting> Settings;  // in order; may be empty
};

// Fills *record with the compiled-in record. Always succeeds in this build;
// the result is a bool so callers treat "no record" as a normal case.
bool ReadBuildRecord(BuildRecord* record);

// The toolchain that compiled this file: "gcc12.2.0", "clang14.0.6".
// Always begins with ToolchainName().
std::string_view CompiledToolchain();
// Its short name in lower case: "gcc" or "clang".
std::string_view ToolchainName();

// The build target as Go names it: OS "linux", Arch "amd64"/"arm64"/...
std::string_view TargetOS();
std::string_view TargetArch();

}  // namespace korvel::version

#endif  // KORVEL_VERSION_BUILD_RECORD_H_
