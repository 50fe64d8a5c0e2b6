#include "brokeruds/confine.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "base/syserror.h"
#include "brokeruds/path_lexical.h"
#include "testing/temp_dir.h"

namespace korvel::brokeruds {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(PathLexical, JoinBaseAndSplit) {
  EXPECT_EQ(basePath("/a/b/"), "b");
  EXPECT_EQ(basePath("/"), "/");
  EXPECT_EQ(joinPath("/a", ""), "/a");
  EXPECT_EQ(joinPath("/a", "b/../c"), "/a/c");
  EXPECT_EQ(splitPath("/a/b"), (std::pair<std::string, std::string>{"/a/", "b"}));
  EXPECT_EQ(splitPath("b"), (std::pair<std::string, std::string>{"", "b"}));
}

// A scope directory with a sibling whose name extends it, a directory
// outside, and links out of and back into the scope.
class Confine : public ::testing::Test {
 protected:
  void SetUp() override {
    char* real = ::realpath(tmp_.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    root_ = real;
    ::free(real);
    scope_ = root_ + "/scope";
    fs::create_directories(scope_ + "/sub");
    fs::create_directories(root_ + "/scope2");
    fs::create_directories(root_ + "/outside");
    WriteFile(scope_ + "/in.json", "inside");
    WriteFile(root_ + "/outside/secret", "secret");
    fs::create_directory_symlink(root_ + "/outside", scope_ + "/esc");
    fs::create_symlink(root_ + "/outside/secret", scope_ + "/esc-file");
    fs::create_directory_symlink(scope_, scope_ + "/self");
    fs::create_directory_symlink(scope_ + "/sub", scope_ + "/to-sub");
    fs::create_symlink(scope_ + "/loop", scope_ + "/loop");
    fs::create_directory_symlink(scope_, root_ + "/scope-link");
  }

  TempDir tmp_;
  std::string root_;   // real path of the temporary directory
  std::string scope_;  // root_/scope
};

TEST_F(Confine, ValidatePathPrefix) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {scope_ + "/out.json", true},  // need not exist yet
      {scope_ + "/in.json", true},
      {scope_ + "//sub/./../out.json", true},
      {scope_ + "/sub/new/deeper/x", true},  // missing directories too
      {scope_, false},
      {scope_ + "/", false},
      {scope_ + "/sub/..", false},
      {root_ + "/scope2/x", false},  // a sibling sharing the prefix's bytes
      {scope_ + "/../outside/secret", false},
      {root_ + "/Scope/out.json", false},  // letter case counts
      {"scope/out.json", false},           // relative never inside absolute
      {scope_ + "/esc", false},            // link to a directory outside
      {scope_ + "/esc/secret", false},
      {scope_ + "/esc/new-file", false},
      {scope_ + "/esc-file", false},       // link to a file outside
      {scope_ + "/self", false},           // link back to the scope itself
      {scope_ + "/to-sub/x", true},        // link that stays inside
      {scope_ + "/loop/x", false},         // resolution fails
      {scope_ + std::string("/in.json\0x", 10), false},  // a NUL byte never shortens it
  };
  for (const Case& c : cases) {
    base::Error err = validatePathPrefix(c.path, scope_, ErrOutPathOutside);
    if (c.ok) {
      EXPECT_TRUE(err.ok()) << c.path << ": " << err.message();
    } else {
      EXPECT_TRUE(err.SameAs(ErrOutPathOutside)) << c.path << ": " << err.ToString();
    }
  }
}

TEST_F(Confine, PrefixForms) {
  // The path must lie inside the prefix as written, then also once resolved.
  EXPECT_TRUE(
      validatePathPrefix(root_ + "/scope-link/x", root_ + "/scope-link", ErrInPathOutside).ok());
  EXPECT_TRUE(validatePathPrefix(scope_ + "/x", root_ + "/scope-link", ErrInPathOutside)
                  .SameAs(ErrInPathOutside));
  EXPECT_TRUE(validatePathPrefix(root_ + "/scope-link/esc/x", root_ + "/scope-link",
                                 ErrInPathOutside)
                  .SameAs(ErrInPathOutside));
  EXPECT_TRUE(validatePathPrefix(scope_ + "/x", scope_ + "/", ErrInPathOutside).ok());
  // A prefix that cleans to the root admits nothing.
  EXPECT_TRUE(validatePathPrefix(scope_ + "/x", "/", ErrInPathOutside).SameAs(ErrInPathOutside));
  // A scope that does not exist yet: both sides resolve through their
  // deepest existing ancestor.
  EXPECT_TRUE(
      validatePathPrefix(root_ + "/none/scope/x", root_ + "/none/scope", ErrInPathOutside).ok());
  // An empty prefix lets everything through.
  EXPECT_TRUE(validatePathPrefix("../../etc/passwd", "", ErrInPathOutside).ok());
  EXPECT_TRUE(validatePathPrefix("", "", ErrInPathOutside).ok());
}

TEST_F(Confine, ResolveSymlinksBestEffort) {
  std::string out;
  ASSERT_TRUE(resolveSymlinksBestEffort(scope_ + "/esc/a/b", &out).ok());
  EXPECT_EQ(out, root_ + "/outside/a/b");
  ASSERT_TRUE(resolveSymlinksBestEffort(root_ + "/scope-link/in.json", &out).ok());
  EXPECT_EQ(out, scope_ + "/in.json");
  EXPECT_FALSE(resolveSymlinksBestEffort(scope_ + "/loop/x", &out).ok());
  // A missing element below a file is not "does not exist": it fails.
  EXPECT_FALSE(resolveSymlinksBestEffort(scope_ + "/in.json/x", &out).ok());
}

TEST_F(Confine, OpenValidated) {
  Request r;
  File f;
  r.OutPath = scope_ + "/in.json";
  ASSERT_TRUE(OpenValidatedOutPath(r, scope_, &f).ok());
  char buf[16];
  EXPECT_EQ(::read(f.fd(), buf, sizeof buf), 6);

  // A missing file gives the system's error, not the sentinel.
  r.OutPath = scope_ + "/missing.json";
  base::Error err = OpenValidatedOutPath(r, scope_, &f);
  EXPECT_EQ(err.message(), "open " + r.OutPath + ": no such file or directory");
  EXPECT_TRUE(base::Is(err, base::ErrNotExist));
  EXPECT_FALSE(f.is_open());

  // An empty prefix skips every check, but a NUL byte still cannot cut the
  // name short.
  r.OutPath = scope_ + std::string("/in.json\0.bak", 13);
  err = OpenValidatedOutPath(r, "", &f);
  EXPECT_THAT(err.message(), ::testing::EndsWith(": invalid argument"));
  EXPECT_FALSE(f.is_open());

  // The scope directory itself is never opened, even through a link.
  for (std::string p : {scope_, scope_ + "/self"}) {
    r.InPath = p;
    EXPECT_TRUE(OpenValidatedInPath(r, scope_, &f).SameAs(ErrInPathOutside)) << p;
  }
  r.InPath = scope_ + "/esc-file";
  EXPECT_TRUE(OpenValidatedInPath(r, scope_, &f).SameAs(ErrInPathOutside));

  // With no prefix any path opens.
  r.InPath = scope_ + "/esc-file";
  ASSERT_TRUE(OpenValidatedInPath(r, "", &f).ok());
  EXPECT_EQ(::read(f.fd(), buf, sizeof buf), 6);
}

// A FIFO nobody writes to opens at once and reads as empty, instead of
// holding the thread that opens it; the file reads blocking as any other.
TEST_F(Confine, AFifoWithoutWriterDoesNotHoldTheOpen) {
  const std::string fifo = scope_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Request r;
  r.OutPath = fifo;
  std::promise<void> opened;
  base::Error err;
  File f;
  std::thread opener([&] {
    err = OpenValidatedOutPath(r, scope_, &f);
    opened.set_value();
  });
  const bool held =
      opened.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::timeout;
  if (held) {  // let the blocked open go, so the thread can be joined
    const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (w >= 0) ::close(w);
  }
  opener.join();
  EXPECT_FALSE(held) << "open() waited for a writer";
  ASSERT_TRUE(err.ok()) << err.message();
  char buf[4];
  EXPECT_EQ(::read(f.fd(), buf, sizeof buf), 0);
  EXPECT_EQ(::fcntl(f.fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(Confine, LinkSwappedInAfterValidationIsCaughtOnTheOpenFile) {
  const std::string path = scope_ + "/result.json";
  WriteFile(path, "mine");
  // The race: between the check and the open the file becomes a link out.
  auto swap = [&] {
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "/outside/secret").c_str(), path.c_str()), 0);
  };
  File f;
  base::Error err = openValidated(path, scope_, ErrOutPathOutside, O_RDONLY, 0, &f, swap);
  EXPECT_TRUE(err.SameAs(ErrOutPathOutside)) << err.ToString();
  EXPECT_FALSE(f.is_open()) << "no file stays open after a refusal";

  File inside(::open((scope_ + "/in.json").c_str(), O_RDONLY | O_CLOEXEC), "in.json");
  EXPECT_TRUE(confirmFDWithin(inside, scope_, ErrOutPathOutside, false).ok());
  // Through a linked prefix too.
  EXPECT_TRUE(confirmFDWithin(inside, root_ + "/scope-link", ErrOutPathOutside, false).ok());

  File dir(::open(scope_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), scope_);
  EXPECT_TRUE(confirmFDWithin(dir, scope_, ErrOutPathOutside, true).ok());
  EXPECT_TRUE(confirmFDWithin(dir, scope_, ErrOutPathOutside, false).SameAs(ErrOutPathOutside));
  // The sibling scope2 must not pass as inside "scope".
  File sibling(::open((root_ + "/scope2").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "s2");
  EXPECT_TRUE(confirmFDWithin(sibling, scope_, ErrOutPathOutside, true).SameAs(ErrOutPathOutside));
}

TEST_F(Confine, ResolvedValidatedOutPathPinsTheRealDirectory) {
  Request r;
  std::string dir, full;
  r.OutPath = scope_ + "/out.json";  // directly in the scope: allowed here
  ASSERT_TRUE(ResolvedValidatedOutPath(r, scope_, &dir, &full).ok());
  EXPECT_EQ(dir, scope_);
  EXPECT_EQ(full, scope_ + "/out.json");

  r.OutPath = root_ + "/scope-link/to-sub/out.json";
  ASSERT_TRUE(ResolvedValidatedOutPath(r, root_ + "/scope-link", &dir, &full).ok());
  EXPECT_EQ(dir, scope_ + "/sub");
  EXPECT_EQ(full, scope_ + "/sub/out.json");

  r.OutPath = scope_ + "/nodir/out.json";
  base::Error err = ResolvedValidatedOutPath(r, scope_, &dir, &full);
  EXPECT_TRUE(base::Is(err, base::ErrNotExist)) << err.message();

  for (std::string p : {scope_ + "/esc/out.json", root_ + "/scope2/out.json", scope_}) {
    EXPECT_TRUE(ResolvedValidatedOutPath(r = Request{.OutPath = p}, scope_, &dir, &full)
                    .SameAs(ErrOutPathOutside))
        << p;
  }

  // The last element must name an entry of the pinned directory. Through a
  // link back to the scope, ".." would name the scope's parent.
  fs::create_directory_symlink(scope_, scope_ + "/sub/back");
  for (std::string p : {scope_ + "/sub/back/..", scope_ + "/sub/.", scope_ + "/sub/"}) {
    EXPECT_TRUE(ResolvedValidatedOutPath(r = Request{.OutPath = p}, scope_, &dir, &full)
                    .SameAs(ErrOutPathOutside))
        << p << " pinned " << dir << ", full path " << full;
  }

  // No prefix: nothing pinned, the path comes back as written.
  r.OutPath = "rel/dir/../out.json";
  ASSERT_TRUE(ResolvedValidatedOutPath(r, "", &dir, &full).ok());
  EXPECT_EQ(dir, "rel/dir/../");
  EXPECT_EQ(full, "rel/dir/../out.json");
}

}  // namespace
}  // namespace korvel::brokeruds
