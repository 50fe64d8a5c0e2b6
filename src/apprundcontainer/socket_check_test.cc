/*
 * Tests the mode text on bare mode values and the path check on real files in a temporary
 * directory. A StandInApp supplies a live socket, so the refusals of a wrong owner or a symlink
 * concern a path that could really be dialled. Messages are compared whole, which ties these tests
 * to the exact wording in socket_check.cc.
 */
#include "apprundcontainer/socket_check.h"
#include "apprundcontainer/socket_check_internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apprundcontainer/errors.h"
#include "testing/stand_in_app.h"
#include "testing/temp_dir.h"

namespace korvel::apprundcontainer {
namespace {

using base::Error;
using korvel::testing::StandInApp;
using korvel::testing::TempDir;

TEST(FileModeText, LettersThenPermissions) {
  struct Case {
    mode_t mode;
    const char* want;
  };
  // The last row has set-gid and no permission bits: g already fills the type and special part, so
  // the nine dashes after it are all permissions and no leading '-' is added.
  const Case cases[] = {
      {S_IFSOCK | 0700, "Srwx------"},  {S_IFREG | 0644, "-rw-r--r--"},
      {S_IFDIR | 0755, "drwxr-xr-x"},   {S_IFLNK | 0777, "Lrwxrwxrwx"},
      {S_IFIFO | 0600, "prw-------"},   {S_IFCHR | 0666, "Dcrw-rw-rw-"},
      {S_IFBLK | 0660, "Drw-rw----"},   {S_IFREG | S_ISUID | 0755, "urwxr-xr-x"},
      {S_IFDIR | S_ISVTX | 0777, "dtrwxrwxrwx"}, {S_IFREG | S_ISGID | 0, "g---------"},
  };
  for (const Case& tc : cases) EXPECT_EQ(fileModeText(tc.mode), tc.want) << std::oct << tc.mode;
}

std::string refusal(const std::string& path, const std::string& mode) {
  return "apprund: readiness: path is not a socket: \"" + path + "\" has mode " + mode +
         " (Lstat does not follow symlinks, so a planted symlink is caught here)";
}

TEST(VerifySocketPath, AcceptsOnlyAnOwnSocket) {
  TempDir dir;
  StandInApp app(dir.Join("app.sock"));
  const int64_t me = ::getuid();
  bool present = false;

  // An absent path is a success with present false, so callers must look at both results.
  ASSERT_TRUE(verifySocketPath(dir.Join("missing.sock"), me, &present).ok());
  EXPECT_FALSE(present);

  ASSERT_TRUE(verifySocketPath(app.path(), me, &present).ok());
  EXPECT_TRUE(present);

  // Another owner's socket is refused (and so is the "no uids" marker).
  for (int64_t other : {me + 1, int64_t{-1}}) {
    // present is still true from the accepted call when the first round starts, so the check below
    // also shows that a refusal resets it.
    Error err = verifySocketPath(app.path(), other, &present);
    EXPECT_TRUE(Is(err, ErrReadinessPathNotSocket));
    EXPECT_FALSE(present);
    EXPECT_EQ(err.message(), "apprund: readiness: path is not a socket: \"" + app.path() +
                                 "\" is owned by uid " + std::to_string(me) +
                                 ", not by the invoking user (uid " + std::to_string(other) +
                                 "); refusing to dial another user's socket");
  }
}

TEST(VerifySocketPath, RefusesWhatIsNotASocket) {
  TempDir dir;
  StandInApp app(dir.Join("app.sock"));
  korvel::testing::WriteFile(dir.Join("file"), "x");
  ASSERT_EQ(::chmod(dir.Join("file").c_str(), 0644), 0);
  // Points at the live socket: a check that followed links would accept this path.
  ASSERT_EQ(::symlink(app.path().c_str(), dir.Join("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string mode;
  };
  const Case cases[] = {{dir.Join("file"), "-rw-r--r--"},
                        {dir.Join("link"), "Lrwxrwxrwx"},
                        {dir.Join("fifo"), "prw-------"},
                        {dir.Join("sub"), "drwx------"}};
  for (const Case& tc : cases) {
    bool present = true;
    Error err = verifySocketPath(tc.path, ::getuid(), &present);
    EXPECT_TRUE(Is(err, ErrReadinessPathNotSocket));
    EXPECT_EQ(err.message(), refusal(tc.path, tc.mode));
    EXPECT_FALSE(present);
  }
  // Metadata that cannot be read for another reason than absence.
  bool present = true;
  // A regular file used as a directory makes lstat fail with ENOTDIR rather than ENOENT, so this
  // must be an error and not absence.
  Error err = verifySocketPath(dir.Join("file") + "/app.sock", ::getuid(), &present);
  EXPECT_TRUE(Is(err, ErrReadinessPathNotSocket));
  EXPECT_EQ(err.message(), "apprund: readiness: path is not a socket: \"" + dir.Join("file") +
                               "/app.sock\": lstat " + dir.Join("file") +
                               "/app.sock: not a directory");
  EXPECT_EQ(app.Accepted(), 0);  // nothing was dialled
}

}  // namespace
}  // namespace korvel::apprundcontainer
