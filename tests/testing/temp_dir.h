// A private temporary directory for one test, removed with everything in it
// when the TempDir goes out of scope.
//
//   TempDir dir;
//   WriteFile(dir.path() + "/app.yaml", "id: demo\n");
//
// Header-only so that tests of the base library, which does not link the
// shared fixtures, can use it too.
#ifndef KORVEL_TESTING_TEMP_DIR_H_
#define KORVEL_TESTING_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace korvel::testing {

class TempDir {
 public:
  // Mode 0700, under $TMPDIR or /tmp. A failure fails the current test.
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvel-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << tmpl << " failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Test conveniences; they fail the current test on error.
inline void WriteFile(const std::string& path, std::string_view contents) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) ADD_FAILURE() << "cannot read " << path;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_TEMP_DIR_H_
