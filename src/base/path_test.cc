/*
 * Checks path cleaning and DirName against one table of inputs, and MkdirAll against a real file
 * system. The directory tests work below a TempDir and compare permission bits, message texts and
 * the errno kept inside the error. Expected modes depend on the process umask, so the mode test
 * fixes it first. The last test lets several threads race to create the same path.
 */
#include "base/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/syserror.h"
#include "testing/temp_dir.h"

namespace korvel::base {
namespace {

using korvel::testing::TempDir;
using korvel::testing::WriteFile;

// DirName is CleanPath of everything up to and including the last slash.
TEST(PathLexical, CleanPathAndDirName) {
  struct Case {
    const char *in, *clean, *dir;
  };
  // DirName cuts before it cleans, so the two columns can differ in surprising ways: "a/.." cleans
  // to ".", but its directory part is "a/", hence "a".
  const Case cases[] = {
      {"", ".", "."},
      {"/", "/", "/"},
      {"uds.sock", "uds.sock", "."},
      {"/run/x/uds.sock", "/run/x/uds.sock", "/run/x"},
      {"/a", "/a", "/"},
      {"a/b/", "a/b", "a/b"},
      {"a//b", "a/b", "a"},
      {"//a//b/", "/a/b", "/a/b"},
      {"./x", "x", "."},
      {"./", ".", "."},
      {"a/..", ".", "a"},
      {"a/../..", "..", "."},
      {"../a/..", "..", "../a"},
      {"../../x", "../../x", "../.."},
      {"/../a", "/a", "/"},
      {"/a/b/../c", "/a/c", "/a"},
      {"/a/b/c/../../..", "/", "/a"},
      {"abc/..x/.", "abc/..x", "abc/..x"},
      {"a/.../b", "a/.../b", "a/..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(DirName(c.in), c.dir) << c.in;
  }
}

// Sets the process umask for a scope.
class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor puts back. The mask belongs to the whole
  // process, not to one thread.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Follows symbolic links. A failed stat gives 0, which matches none of the modes expected here.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(MkdirAll, CreatesMissingParentsWithTheMode) {
  TempDir tmp;
  ScopedUmask mask(022);
  ASSERT_TRUE(MkdirAll(tmp.Join("a/b/c"), 0700).ok());
  for (const char* d : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(tmp.Join(d)), 0700u) << d;

  // An existing directory is fine and keeps its mode; new ones below it get theirs.
  ASSERT_TRUE(MkdirAll(tmp.Join("a/b"), 0755).ok());
  EXPECT_EQ(modeOf(tmp.Join("a/b")), 0700u);
  ASSERT_TRUE(MkdirAll(tmp.Join("a/x//y/"), 0777).ok());
  EXPECT_EQ(modeOf(tmp.Join("a/x")), 0755u) << "less the umask";
  EXPECT_EQ(modeOf(tmp.Join("a/x/y")), 0755u);

  // A symbolic link to a directory counts as the directory.
  ASSERT_EQ(::symlink(tmp.Join("a").c_str(), tmp.Join("link").c_str()), 0);
  EXPECT_TRUE(MkdirAll(tmp.Join("link"), 0700).ok());
  ASSERT_TRUE(MkdirAll(tmp.Join("link/new"), 0700).ok());
  EXPECT_EQ(modeOf(tmp.Join("a/new")), 0700u);
}

TEST(MkdirAll, AFileInTheWayIsNotADirectory) {
  TempDir tmp;
  WriteFile(tmp.Join("file"), "");
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {tmp.Join("file"), "mkdir " + tmp.Join("file") + ": not a directory"},
      {tmp.Join("file/sub/dir"), "mkdir " + tmp.Join("file") + ": not a directory"},
  };
  for (const Case& c : cases) {
    Error err = MkdirAll(c.path, 0700);
    EXPECT_EQ(err.message(), c.want) << c.path;
    EXPECT_EQ(ErrnoOf(err), ENOTDIR) << c.path;
  }
  // mkdir reports EEXIST for a link even when its target is missing, so the expected reason
  // differs from the plain-file cases.
  ASSERT_EQ(::symlink(tmp.Join("nowhere").c_str(), tmp.Join("dangling").c_str()), 0);
  Error err = MkdirAll(tmp.Join("dangling"), 0700);
  EXPECT_EQ(err.message(), "mkdir " + tmp.Join("dangling") + ": file exists");
  EXPECT_TRUE(Is(err, ErrExist));
}

TEST(MkdirAll, ConcurrentCreatorsAllSucceed) {
  TempDir tmp;
  const std::string deep = tmp.Join("p/q/r/s");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own slot through a reference that stays
  // valid.
  std::vector<Error> errs(8);
  for (auto& e : errs) threads.emplace_back([&e, &deep] { e = MkdirAll(deep, 0700); });
  for (auto& t : threads) t.join();
  for (const Error& e : errs) EXPECT_TRUE(e.ok()) << e.message();
  // Masks out set-group-ID, which a new directory may inherit from its parent.
  EXPECT_EQ(modeOf(deep) & 0777, 0700u);
}

}  // namespace
}  // namespace korvel::base
