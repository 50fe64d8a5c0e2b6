// The korvel executable that whole-program tests run: $KORVEL_BIN (ctest
// sets it), else the `korvel` beside the test binary (both are built into
// build/src/cli/), so a test run by hand does not skip anything.
//
//   const std::string bin = KorvelBin();
//   ASSERT_EQ(::access(bin.c_str(), X_OK), 0) << bin;
#ifndef KORVEL_TESTING_KORVEL_BIN_H_
#define KORVEL_TESTING_KORVEL_BIN_H_

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace korvel::testing {

inline std::string KorvelBin() {
  if (const char* bin = std::getenv("KORVEL_BIN"); bin && *bin) return bin;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string exe(self, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/') + 1) + "korvel";
}

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_KORVEL_BIN_H_
