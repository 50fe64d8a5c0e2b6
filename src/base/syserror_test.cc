/*
 * Pins the wording and the lookup of operating-system errors. It compares whole messages, checks
 * that sentinels and the errno number are still found under layers of wrapping, and ends with an
 * open that really fails. The texts come from the C library, so its English wording is expected.
 */
#include "base/syserror.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace korvel::base {
namespace {

TEST(SysErrorTest, Texts) {
  EXPECT_EQ(SysError("connect", ECONNREFUSED).message(), "connect: connection refused");
  EXPECT_EQ(PathError("stat", "/run/x", ENOENT).message(),
            "stat /run/x: no such file or directory");
  EXPECT_EQ(PathError("mkdir", "/d", EACCES).message(), "mkdir /d: permission denied");
  EXPECT_EQ(Errno(EEXIST).message(), "file exists");
  EXPECT_EQ(ErrnoText(EPIPE), "broken pipe");
}

TEST(SysErrorTest, ErrnoMatchesSentinelsThroughWrapping) {
  const struct {
    int code;
    bool not_exist, exist, permission;
  } cases[] = {
      {ENOENT, true, false, false},
      {EEXIST, false, true, false},
      {EACCES, false, false, true},
      {EPERM, false, false, true},
      {ECONNREFUSED, false, false, false},
  };
  for (const auto& c : cases) {
    // The payload sits two wraps down: Wrapf around PathError's own wrap around the Errno leaf.
    Error e = Wrapf(PathError("open", "/p", c.code), "korvel dev: {}", "reading");
    EXPECT_EQ(Is(e, ErrNotExist), c.not_exist) << c.code;
    EXPECT_EQ(Is(e, ErrExist), c.exist) << c.code;
    EXPECT_EQ(Is(e, ErrPermission), c.permission) << c.code;
    EXPECT_EQ(ErrnoOf(e), c.code);
  }
  EXPECT_EQ(ErrnoOf(NewError("plain")), 0);
  EXPECT_EQ(ErrnoOf(Error()), 0);
}

TEST(SysErrorTest, RealFailedOpen) {
  const char* path = "/nonexistent-korvel-dir/file";
  ASSERT_EQ(::open(path, O_RDONLY), -1);
  // errno has to be read here, before a later call can overwrite it.
  Error e = PathError("open", path, errno);
  EXPECT_EQ(e.message(), "open /nonexistent-korvel-dir/file: no such file or directory");
  EXPECT_TRUE(Is(e, ErrNotExist));
}

}  // namespace
}  // namespace korvel::base
