/*
 * Tests `korvel invoke` from its grammar up to the built program. Most runs go through invoke(),
 * which calls the verb inside the test process and collects both streams. The InvokeVerb fixture
 * supplies the manifest, the socket path and the variable naming it; With() points a command at
 * that manifest and Report() builds the text a successful exchange prints. A StandInApp on the
 * socket plays the app, and tests without one exercise the checks that come before a connection,
 * or the failure to connect.
 */
#include "cli/invoke.h"
#include "cli/invoke_internal.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "cli/socket_path.h"
#include "testing/env_var.h"
#include "testing/korvel_bin.h"
#include "testing/stand_in_app.h"
#include "testing/temp_dir.h"

// Passed to the child in runBinary, which finds the fixture's socket through it.
extern char** environ;

namespace korvel::cli {
namespace {

using korvel::testing::KorvelBin;
using korvel::testing::MiniResponse;
using korvel::testing::StandInApp;
using korvel::testing::TempDir;
using korvel::testing::WriteFile;

// Repeated here because the text in invoke.cc is in an unnamed namespace and cannot be reached.
// Unlike that one, it includes the final newline.
const char kInvokeUsage[] = "Usage: korvel invoke <action> [--app-dir <path>] [--input <json>]\n";
// Also a copy of a text private to invoke.cc; the two have to be changed together.
const char kNote[] =
    "  Not production: this dialled your app directly. The platform's own admission \u2014\n"
    "  approval holds, gating-argument re-resolution, action withholding \u2014 did not run,\n"
    "  and this invocation left no audit row. What your action may READ is unchanged.\n";

using korvel::testing::EnvVar;

// A code of -1 comes from runBinary when the program did not start or did not exit by itself.
struct Outcome {
  int code;
  std::string out, err;
};

// Without limits the defaults apply, so a test that reaches the socket with no app there should
// pass a short budget or it waits up to 30 seconds.
Outcome invoke(const Args& args, InvokeLimits limits = {}) {
  std::ostringstream out, err;
  int code = runInvokeWithLimits(args, out, err, limits);
  return {code, out.str(), err.str()};
}

// The deadline for the call and the cap on the answer keep their defaults.
InvokeLimits withBudget(std::chrono::milliseconds readiness_budget) {
  InvokeLimits l;
  l.readiness_budget = readiness_budget;
  return l;
}

// Flags may stand on either side of the action, and the last of a repeated flag wins. `--app-dir
// --input x` shows that a value is taken blindly: the directory becomes "--input" and x is the
// action.
TEST(ParseInvokeArgs, Grammar) {
  struct Case {
    Args args;
    std::string want_err;  // empty: parses
    InvokeArgs want;
  };
  const Case cases[] = {
      {{"hello"}, "", {.action = "hello"}},
      {{"--input", "{\"a\":1}", "hello", "--app-dir", "/x"}, "",
       {.action = "hello", .app_dir = "/x", .input = "{\"a\":1}"}},
      {{"hello", "--input={\"a\":1}", "--app-dir=/x"}, "",
       {.action = "hello", .app_dir = "/x", .input = "{\"a\":1}"}},
      {{"--app-dir=", "--input=", "x"}, "", {.action = "x", .app_dir = "", .input = ""}},
      {{"--app-dir", "--input", "x"}, "", {.action = "x", .app_dir = "--input"}},
      {{"--input", "a", "--input", "b", "x"}, "", {.action = "x", .input = "b"}},
      {{"hello", "--help"}, "", {.action = "", .help = true}},
      {{"a", "b", "-h"}, "", {.help = true}},
      {{"hello", "--input"}, "--input requires a value", {}},
      {{"--app-dir"}, "--app-dir requires a value", {}},
      {{"-h", "--bogus"}, "unrecognized flag \"--bogus\"", {}},
      {{"-input", "{}", "x"}, "unrecognized flag \"-input\"", {}},
      {{"x", "-"}, "unrecognized flag \"-\"", {}},
      {{"x", "--"}, "unrecognized flag \"--\"", {}},
      {{"a", "b"}, "unexpected extra argument \"b\"", {}},
      {{"--app-dir", "x"}, "a <action> argument is required", {}},
      {{}, "a <action> argument is required", {}},
  };
  for (const Case& tc : cases) {
    InvokeArgs got;
    base::Error err = parseInvokeArgs(tc.args, &got);
    std::string label;
    // The brackets keep an empty word visible in the failure text.
    for (const auto& a : tc.args) label += "[" + a + "]";
    if (!tc.want_err.empty()) {
      EXPECT_EQ(err.message(), tc.want_err) << label;
      continue;
    }
    ASSERT_TRUE(err.ok()) << label << ": " << err.message();
    EXPECT_EQ(got.help, tc.want.help) << label;
    // Once help is set the verb reads nothing else, so the other fields are not held to anything.
    if (got.help) continue;
    EXPECT_EQ(got.action, tc.want.action) << label;
    EXPECT_EQ(got.app_dir, tc.want.app_dir) << label;
    EXPECT_EQ(got.input, tc.want.input) << label;
  }
}

// An app directory with a manifest, and the stand-in app on a socket that
// ORLITH_APP_LISTEN_UDS names.
class InvokeVerb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three declared actions, one with an `action` key beside its name and two with a name only.
    // "Other" has a capital so that the spelling is seen to pass through unchanged.
    WriteFile(dir_.Join("app.yaml"),
              "id: demo\nactions:\n  - name: hello\n    action: hello\n  - name: Other\n  - name: blank\n");
  }
  std::string Socket() const { return sock_dir_.Join("app.sock"); }
  // Works on its own copy and adds the flag at the end. As the last --app-dir wins, a case that
  // needs another directory must do without this helper.
  Args With(Args a) const {
    a.push_back("--app-dir");
    a.push_back(dir_.path());
    return a;
  }
  // `body_block` has to bring its own indent and closing empty line, or be empty when the app sent
  // no body.
  std::string Report(const std::string& action, int status, const std::string& body_block) const {
    return "  app        demo\n  socket     " + Socket() +
           "\n  readyz     ok\n  declared   " + action +
           " is declared in app.yaml \u2014 dispatching\n  invoke     " + std::to_string(status) +
           "\n\n" + body_block + kNote;
  }

  TempDir dir_;
  TempDir sock_dir_;
  // Has to stay below sock_dir_, which its initialiser reads. Members are destroyed in reverse, so
  // the variable is dropped before the directory it points into.
  EnvVar listen_{"ORLITH_APP_LISTEN_UDS", sock_dir_.Join("app.sock")};
};

TEST_F(InvokeVerb, ReportsTheAnswer) {
  StandInApp app(Socket(),
                 {.actions = {{"/invoke/Other",
                               {.status = 404, .body = "{\"error\":\"nope\"}\nline 2\n\n"}},
                              {"/invoke/hello", {.status = 204}},
                              {"/invoke/blank", {.status = 200, .body = "\n\n"}}}});
  Outcome r = invoke(With({"hello", "--input", "{\"who\": \"me\"}"}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Report("hello", 204, ""));  // an empty body prints no block
  // The space after the colon survives, so the input is sent on as typed and not rebuilt from
  // parsed JSON.
  EXPECT_EQ(app.Invocations().back().body, "{\"who\": \"me\"}");

  r = invoke(With({"Other"}));
  // An answer outside 2xx changes only the exit code; the report still goes to the output and the
  // error stream stays empty.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  // The newline inside the body is kept and the second line gets no indent. The two at the end are
  // cut and the report adds its own two.
  EXPECT_EQ(r.out, Report("Other", 404, "  {\"error\":\"nope\"}\nline 2\n\n"));
  EXPECT_EQ(app.Invocations().back().body, "{}");  // the default input

  // Newlines alone are a body: its block is the indent and an empty line.
  r = invoke(With({"blank"}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Report("blank", 200, "  \n\n"));
}

// No app runs here, so a case that slipped past the local checks would show up as a long readiness
// wait and exit code 1.
TEST_F(InvokeVerb, InputAndManifestProblemsExitTwo) {
  TempDir other;
  WriteFile(other.Join("file"), "");
  // Valid YAML without an id, so this directory serves both the missing-id case and, through
  // "file", the case of a path that is no directory.
  WriteFile(other.Join("app.yaml"), "actions:\n  - name: hello\n");
  TempDir bad;
  WriteFile(bad.Join("app.yaml"), "id: [x\n");
  TempDir empty;
  struct Case {
    Args args;
    std::string err;
  };
  const std::string nope = other.Join("nope");
  // An empty action is caught by the verb, which adds the usage line; a missing one is caught by
  // the parser, which does not. "Hello" is refused although "hello" is declared, so case matters.
  // The slash after the empty directory is gone in its message.
  const Case cases[] = {
      {{"x", "--bogus"}, "korvel invoke: unrecognized flag \"--bogus\"\n"},
      {{""}, std::string("korvel invoke: a <action> argument is required\n") + kInvokeUsage},
      {{"--app-dir", dir_.path()}, "korvel invoke: a <action> argument is required\n"},
      {With({"hello", "--input="}), "korvel invoke: --input is not valid JSON\n"},
      {With({"hello", "--input", "{"}), "korvel invoke: --input is not valid JSON\n"},
      {{"hello", "--app-dir", nope},
       "korvel invoke: --app-dir \"" + nope + "\" is not a directory: stat " + nope +
           ": no such file or directory\n"},
      {{"hello", "--app-dir", other.Join("file")},
       "korvel invoke: --app-dir \"" + other.Join("file") + "\" is not a directory\n"},
      {{"hello", "--app-dir", empty.path() + "/"},
       "korvel invoke: \"" + empty.path() + "\" does not contain an app.yaml manifest: open " +
           empty.Join("app.yaml") + ": no such file or directory\n"},
      {{"hello", "--app-dir", other.path()},
       "korvel invoke: \"" + other.Join("app.yaml") + "\" has no `id` field\n"},
      {With({"Hello"}),
       "korvel invoke: action \"Hello\" is not declared in " + dir_.Join("app.yaml") + "\n"},
  };
  for (const Case& tc : cases) {
    Outcome r = invoke(tc.args);
    EXPECT_EQ(r.code, 2) << tc.err;
    EXPECT_EQ(r.err, tc.err);
    EXPECT_EQ(r.out, "");
  }
  // Kept out of the table because only the start of the message is fixed; the rest is the YAML
  // parser's wording.
  Outcome r = invoke({"hello", "--app-dir", bad.path()});
  EXPECT_EQ(r.code, 2);
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this.
  EXPECT_EQ(r.err.rfind("korvel invoke: parsing \"" + bad.Join("app.yaml") + "\": yaml: line ", 0),
            0u)
      << r.err;
}

TEST_F(InvokeVerb, HelpTouchesNothing) {
  // The directory does not exist, so looking at it at all would turn exit code 0 into 2.
  Outcome r = invoke({"hello", "--app-dir", "/does/not/exist", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string(kInvokeUsage) +
                       "\nRuns one declared action against the app listening on the local "
                       "inbound socket.\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(InvokeVerb, ReadinessFailures) {
  // Nothing there: the start-your-app advice.
  Outcome r = invoke(With({"hello"}), withBudget(std::chrono::milliseconds(100)));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "korvel invoke: nothing is listening at " + Socket() +
                       "\n\n  `invoke` calls the app you are running, the same way the platform "
                       "does.\n  Start your app first, in another terminal:\n\n      export "
                       "ORLITH_APP_LISTEN_UDS=" +
                       Socket() + "\n      python3 server.py\n");

  {  // Reached, never ready. Any one of the probes in the budget reaching
     // the app makes it this text, not the nothing-listening advice.
    StandInApp app(Socket(), {.readyz_status = 503});
    // The budget is part of the expected message, as "(1s)", so the two have to change together.
    // The block ends the app before a plain file takes over its path.
    r = invoke(With({"hello"}), withBudget(std::chrono::seconds(1)));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "korvel invoke: apprund: readiness: did not answer 200 from GET /readyz within the "
              "deadline (1s)\n");
    EXPECT_GE(app.Probes(), 1);
  }
  // A regular file where the socket should be.
  WriteFile(Socket(), "");
  // The mode is printed in the message as -rw-------, so it is set here and not left to the umask.
  ASSERT_EQ(::chmod(Socket().c_str(), 0600), 0);
  r = invoke(With({"hello"}), withBudget(std::chrono::seconds(30)));  // refused at once
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "korvel invoke: apprund: readiness: path is not a socket: \"" + Socket() +
                       "\" has mode -rw------- (Lstat does not follow symlinks, so a planted "
                       "symlink is caught here)\n");
}

TEST_F(InvokeVerb, InvocationFailurePrintsNoReport) {
  // 200 bytes against a cap of 100, so the answer is too long although the action itself
  // succeeded.
  StandInApp app(Socket(), {.actions = {{"/invoke/hello", {.body = std::string(200, 'x')}}}});
  InvokeLimits l;
  l.response_cap = 100;
  Outcome r = invoke(With({"hello"}), l);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The message says 101, not 200: one byte past the cap is enough to know the answer is too long,
  // and its full length is not reported.
  EXPECT_EQ(r.err,
            "korvel invoke: apprund: container response exceeded the container-path response "
            "cap: response reached at least 101 bytes, exceeding the 100-byte cap "
            "(APPRUNTIME_CONTAINER_RESPONSE_MAX_BYTES)\n");
}

TEST(ResolveAppListenSocket, DefaultsBesideTheDevSocket) {
  TempDir runtime;
  // Fixes the base of the default socket path, which otherwise would depend on the machine.
  EnvVar xdg("XDG_RUNTIME_DIR", runtime.path());
  {
    EnvVar unset("ORLITH_APP_LISTEN_UDS", std::nullopt);
    // The directory name is derived from the application path given, so changing that argument
    // changes the expected text.
    EXPECT_EQ(resolveAppListenSocket("/home/dev/myapp"),
              runtime.path() + "/korvel-bc4c60188d80826f/app.sock");
  }
  {
    EnvVar empty("ORLITH_APP_LISTEN_UDS", "");
    EXPECT_EQ(resolveAppListenSocket("/home/dev/myapp"),
              runtime.path() + "/korvel-bc4c60188d80826f/app.sock");
  }
  // The value is not made absolute or joined to the application directory.
  EnvVar set("ORLITH_APP_LISTEN_UDS", "relative/app.sock");
  EXPECT_EQ(resolveAppListenSocket("/home/dev/myapp"), "relative/app.sock");
}

// Runs the real binary; returns exit code and both streams.
Outcome runBinary(const std::vector<std::string>& args) {
  const std::string bin = KorvelBin();
  // One pipe for each stream, so that output and errors can be compared separately.
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {-1, "", ""};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // These run in the child only; the test's own output streams are not touched.
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // argv holds pointers into `bin` and `args`, so both have to live until the spawn has returned.
  std::vector<char*> argv{const_cast<char*>(bin.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // The call returns its error number instead of setting errno, hence the variable for the check
  // further down.
  const int spawned = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Reads until end of file, which comes only when every write end is closed. The test's own
  // copies therefore had to be closed first, or this would wait for ever.
  auto drain = [](int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return s;
  };
  std::string out = drain(out_pipe[0]);  // small outputs: no deadlock on stderr
  std::string err = drain(err_pipe[0]);
  // Looked at after both drains so that the read ends are closed on this path too. With no child
  // there is no writer left and the drains return at once.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << bin << ": " << std::strerror(spawned);
    return {-1, out, err};
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, err};
}

TEST_F(InvokeVerb, ThroughTheBinary) {
  // Stops here with a clear text if the program has not been built, before anything is started.
  ASSERT_EQ(::access(KorvelBin().c_str(), X_OK), 0) << KorvelBin() << " is not built";
  // The first probe is told that the app is not ready, so the run succeeds only if the program
  // asks again.
  StandInApp app(Socket(), {.not_ready_probes = 1});
  Outcome r = runBinary(With({"invoke", "hello", "--input", "[1,2]"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Report("hello", 200, "  {\"action\":\"hello\",\"input\":[1,2]}\n\n"));

  // The app is still listening, so exit code 2 comes from the arguments alone.
  r = runBinary(With({"invoke", "hello", "extra"}));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "korvel invoke: unexpected extra argument \"extra\"\n");
}

}  // namespace
}  // namespace korvel::cli
