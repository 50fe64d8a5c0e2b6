// `korvel invoke hello` against the app that `korvel init` scaffolds, run
// with the system's python3.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "cli/verbs.h"
#include "testing/env_var.h"
#include "testing/temp_dir.h"

// POSIX expects the program to declare this itself.
extern char** environ;

namespace korvel::cli {
namespace {

using korvel::testing::EnvVar;
using korvel::testing::TempDir;

TEST(InvokeScaffoldedApp, HelloAnswers) {
  // Tries to run the interpreter, so a machine without a working python3 skips the test instead of
  // failing it.
  if (::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  TempDir dir;
  const std::string app_dir = dir.Join("demo");
  std::ostringstream out, err;
  ASSERT_EQ(runInit({"demo", "--dir", app_dir}, out, err), 0) << err.str();

  const std::string sock = dir.Join("app.sock");
  EnvVar listen("ORLITH_APP_LISTEN_UDS", sock);  // for server.py, and for invoke to find it
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Drops the server's own error output so it does not mix with the test log.
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string script = app_dir + "/server.py";
  char* argv[] = {const_cast<char*>("python3"), script.data(), nullptr};
  pid_t pid;
  // The child gets the environment as it is now, so the socket variable above has to be set first.
  ASSERT_EQ(posix_spawnp(&pid, "python3", &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // There is no wait for the server to come up: invoke's own readiness wait covers its start.
  std::ostringstream iout, ierr;
  int code = runInvoke({"hello", "--app-dir", app_dir, "--input", "{\"name\":\"korvel\"}"}, iout,
                       ierr);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  // The server has been stopped and reaped by now, so a failed check leaves no process behind.
  EXPECT_EQ(code, 0) << ierr.str();
  EXPECT_EQ(ierr.str(), "");
  const std::string report = iout.str();
  // Everything up to and including the first empty line, which is the fixed part of the report.
  EXPECT_EQ(report.substr(0, report.find("\n\n") + 2),
            "  app        demo\n  socket     " + sock +
                "\n  readyz     ok\n  declared   hello is declared in app.yaml \u2014 "
                "dispatching\n  invoke     200\n\n");
  // The name sent with --input has to come back inside the message, which shows the input reached
  // the action.
  EXPECT_NE(report.find("\n  {\"action\": \"hello\", \"message\": \"hello, korvel\"}\n\n  Not "
                        "production:"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace korvel::cli
