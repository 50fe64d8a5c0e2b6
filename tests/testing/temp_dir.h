// A private temporary directory for one test, removed with everything in it
// when the TempDir goes out of scope.
//
//   TempDir dir;
//   WriteFile(dir.path() + "/app.yaml", "id: demo\n");
#ifndef KORVEL_TESTING_TEMP_DIR_H_
#define KORVEL_TESTING_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace korvel::testing {

class TempDir {
 public:
  TempDir();  // mode 0700, under $TMPDIR or /tmp
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Test conveniences; they fail the current test on error.
void WriteFile(const std::string& path, std::string_view contents);
std::string ReadFile(const std::string& path);

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_TEMP_DIR_H_
