/*
 * Pins the socket path for a known directory under each choice of base directory, and checks how
 * relative paths become absolute. The tests change environment variables through EnvVar objects,
 * so the result does not depend on the caller's settings.
 */
#include "cli/socket_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/env_var.h"
#include "testing/temp_dir.h"

namespace korvel::cli {
namespace {

using korvel::testing::EnvVar;

TEST(DefaultSocketPath, BaseDirectoryAndDigest) {
  // printf '%s' /home/dev/myapp | sha256sum  ->  bc4c60188d80826f...
  const std::string dir = "/home/dev/myapp";
  struct Case {
    const char* xdg;
    const char* tmp;
    std::string want;
  };
  // An empty variable is passed over like an absent one, and a trailing slash on the base is not
  // doubled.
  const Case cases[] = {
      {"/run/user/1000", "/var/tmp", "/run/user/1000/korvel-bc4c60188d80826f/uds.sock"},
      {"/run/user/1000/", nullptr, "/run/user/1000/korvel-bc4c60188d80826f/uds.sock"},
      {"", "/var/tmp", "/var/tmp/korvel-bc4c60188d80826f/uds.sock"},
      {nullptr, "", "/tmp/korvel-bc4c60188d80826f/uds.sock"},
      {nullptr, nullptr, "/tmp/korvel-bc4c60188d80826f/uds.sock"},
  };
  for (const Case& tc : cases) {
    EnvVar x("XDG_RUNTIME_DIR", tc.xdg), t("TMPDIR", tc.tmp);
    EXPECT_EQ(defaultSocketPath(dir), tc.want);
  }
  EnvVar x("XDG_RUNTIME_DIR", "/r");
  EXPECT_NE(defaultSocketPath("/home/dev/other"), defaultSocketPath(dir));
}

TEST(AbsPath, RelativeToTheWorkingDirectory) {
  std::string out;
  ASSERT_TRUE(absPath("/x/../y/", &out).ok());
  EXPECT_EQ(out, "/y");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Forces the getcwd branch; a $PWD that runs through a symbolic link would be kept and differ
  // from cwd.
  EnvVar pwd("PWD", nullptr);
  ASSERT_TRUE(absPath("", &out).ok());
  EXPECT_EQ(out, cwd);
  ASSERT_TRUE(absPath("sub/../app", &out).ok());
  EXPECT_EQ(out, std::string(cwd) + "/app");
}

}  // namespace
}  // namespace korvel::cli
