// The compiler and target this executable was built with.
#include "version/build_record.h"

// An operand of # is not macro-expanded, so KORVEL_STR2(__GNUC__) alone would give "__GNUC__"; the
// extra level expands it first, giving "12".
#define KORVEL_STR2(x) #x
#define KORVEL_STR(x) KORVEL_STR2(x)

namespace korvel::version {

// clang defines __GNUC__ as well, so it is tested first.
#if defined(__clang__)
#define KORVEL_TOOLCHAIN_NAME "clang"
#define KORVEL_TOOLCHAIN \
  "clang" KORVEL_STR(__clang_major__) "." KORVEL_STR(__clang_minor__) "." KORVEL_STR(__clang_patchlevel__)
#elif defined(__GNUC__)
#define KORVEL_TOOLCHAIN_NAME "gcc"
#define KORVEL_TOOLCHAIN \
  "gcc" KORVEL_STR(__GNUC__) "." KORVEL_STR(__GNUC_MINOR__) "." KORVEL_STR(__GNUC_PATCHLEVEL__)
#else
#define KORVEL_TOOLCHAIN_NAME "cc"
// With no version to append, both macros are equal, so the toolchain still begins with its name.
#define KORVEL_TOOLCHAIN "cc"
#endif

// The view refers to a string literal, so it stays valid for the program's whole run.
std::string_view CompiledToolchain() { return KORVEL_TOOLCHAIN; }
std::string_view ToolchainName() { return KORVEL_TOOLCHAIN_NAME; }

std::string_view TargetOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

// Predefined macros describe the target, so a cross build reports that machine, not the build
// host.
std::string_view TargetArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  // A 32-bit RISC-V target fails the width test and reports "unknown".
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace korvel::version
