/*
 * Checks `korvel init` on three levels: the argument parser and the name check as tables, the
 * directory probe against real directories, and whole runs through runInitWith. The whole runs
 * share the InitRun fixture, which moves the process into a temporary directory, so relative
 * targets land there and abs() gives the path where a test looks for them. A run comes back as an
 * exit code plus both output streams, which are mostly compared word for word. The file writer is
 * a parameter, so one test can make a chosen write fail and then look at what is left on disk.
 */
#include "cli/init.h"
#include "cli/init_internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/syserror.h"
#include "cli/init_templates.h"
#include "testing/temp_dir.h"

namespace korvel::cli {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Same order as initScaffoldFiles returns: the scaffold test compares by index, so a reordering
// there has to be repeated here.
const char* const kScaffold[] = {"app.yaml",  "Dockerfile",    ".dockerignore",
                                 "server.py", "ui/index.html", "tests/test_actions.py"};

// Flag errors are reported even after -h, while help waives the rules on positionals: `--help a b`
// parses although `a b` does not. A value flag takes the next word whatever it looks like, so
// `--dir --force app` sets dir to "--force" and leaves force off.
TEST(ParseInitArgs, Table) {
  struct Case {
    Args args;
    std::string err;  // empty: parses
    InitOptions want;
  };
  // A repeated flag keeps its last value (x, then y, gives y). An empty word still counts as the
  // name here; validateInitName is what turns it down.
  const Case cases[] = {
      {{}, "a <name> argument is required", {}},
      {{"-h"}, "", {.help = true}},
      {{"--help", "a", "b"}, "", {.help = true}},
      {{"-h", "--bogus"}, "unrecognized flag \"--bogus\"", {}},
      {{"--bogus", "-h"}, "unrecognized flag \"--bogus\"", {}},
      {{"-"}, "unrecognized flag \"-\"", {}},
      {{"--dir=out", "app"}, "unrecognized flag \"--dir=out\"", {}},
      {{"--dir"}, "--dir requires a value", {}},
      {{"app", "--agent"}, "--agent requires a value", {}},
      {{"-h", "--dir"}, "--dir requires a value", {}},
      {{"--dir", "--force", "app"}, "", {.name = "app", .dir = "--force"}},
      {{"--agent", "-h", "app"}, "", {.name = "app", .agent = "-h"}},
      {{"a", "b"}, "unexpected extra argument \"b\"", {}},
      {{"a", "", "c"}, "unexpected extra argument \"\"", {}},
      {{""}, "", {.name = ""}},
      {{"app", "--dir", "x", "--dir", "y", "--agent", "", "--force"},
       "",
       {.name = "app", .dir = "y", .agent = "", .force = true}},
  };
  for (const Case& c : cases) {
    InitOptions got;
    const base::Error err = parseInitArgs(c.args, &got);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(err.message(), c.err) << label;
    // What a failed parse leaves in `got` is not pinned down, so the fields are compared only
    // after a success.
    if (!c.err.empty()) continue;
    EXPECT_EQ(got.name, c.want.name) << label;
    EXPECT_EQ(got.dir, c.want.dir) << label;
    EXPECT_EQ(got.agent, c.want.agent) << label;
    EXPECT_EQ(got.force, c.want.force) << label;
    EXPECT_EQ(got.help, c.want.help) << label;
  }
}

// Accepted names have an empty message. The length cases sit on both sides of the limit: "Z" plus
// 62 nines is 63 characters and passes, "a" plus 63 more is 64 and fails with the same text as a
// bad character.
TEST(ValidateInitName, Table) {
  const std::string letters = " is not a valid app name (use letters, digits, underscore, hyphen; start with a letter)";
  const std::string path = " is not a valid app name (no path separators or \".\"/\"..\")";
  struct Case {
    std::string name, err;
  };
  // The name is quoted in the message, so a backslash shows doubled and a newline shows as \n,
  // while the accented letter stays as it is. The colon in "c:" is answered with the path text,
  // not the letters text.
  const Case cases[] = {
      {"a", ""},
      {"my-app_2", ""},
      {"Z" + std::string(62, '9'), ""},
      {"a" + std::string(63, 'b'), "\"a" + std::string(63, 'b') + "\"" + letters},
      {"", "\"\" is not a valid app name (empty)"},
      {".", "\".\"" + path},
      {"..", "\"..\"" + path},
      {"a/b", "\"a/b\"" + path},
      {"a\\b", "\"a\\\\b\"" + path},
      {"c:", "\"c:\"" + path},
      {"1app", "\"1app\"" + letters},
      {"_app", "\"_app\"" + letters},
      {"my.app", "\"my.app\"" + letters},
      {"my app", "\"my app\"" + letters},
      {"app\n", "\"app\\n\"" + letters},
      {"caf\u00e9", "\"caf\u00e9\"" + letters},
  };
  for (const Case& c : cases) EXPECT_EQ(validateInitName(c.name).message(), c.err) << c.name;
}

// Runs each test inside a fresh working directory, with a known umask.
class InitRun : public ::testing::Test {
 protected:
  // The old directory has to be read before the chdir. Both it and the umask belong to the whole
  // process, so they would leak into later tests if they were not saved.
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    // With 022 a file asked for as 0666 comes out as 0644 and a directory asked for as 0777 as
    // 0755, whatever mask the developer's shell has. The mode checks below depend on that.
    old_umask_ = ::umask(022);
    ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  }
  void TearDown() override {
    // Leaves the temporary directory while tmp_ still exists, since members are destroyed only
    // after TearDown. The saved path is absolute, so this also works when a test has removed its
    // own working directory.
    std::filesystem::current_path(old_cwd_);
    ::umask(old_umask_);
  }

  struct Result {
    int code;
    std::string out, err;
  };
  // Files are really written unless a test hands in its own writer.
  Result init(const Args& args, const WriteFileFunc& w = writeScaffoldFile) {
    std::ostringstream out, err;
    const int code = runInitWith(args, out, err, w);
    return {code, out.str(), err.str()};
  }
  // Needed because error texts name the failing path in absolute form even where the argument was
  // relative.
  std::string abs(const std::string& rel) const { return tmp_.Join(rel); }

  TempDir tmp_;
  std::filesystem::path old_cwd_;
  mode_t old_umask_ = 0;
};

// Expected output of a successful run. `created` and `cd` are separate because the first keeps the
// slashes the user typed and the second drops them: "two//" is shown as "two//" and as "two".
std::string guide(const std::string& created, const std::string& cd, bool note) {
  std::string g = "  Created " + created +
                  "\n"
                  "\n"
                  "    app.yaml            what your app is allowed to reach\n"
                  "    Dockerfile          your image \u2014 you own it\n"
                  "    .dockerignore\n"
                  "    server.py           binds the socket, serves the four routes\n"
                  "    ui/index.html       your screen\n"
                  "    tests/test_actions.py\n"
                  "\n"
                  "  Next:\n"
                  "    cd " +
                  cd + " && python3 -m unittest discover tests\n";
  if (note)
    g += "\n  Note: agent.ref is \"REPLACE_WITH_AGENT_REF\" \u2014 replace it with a real agent before publish.\n";
  return g;
}

TEST_F(InitRun, ScaffoldsIntoNameUnderWorkingDirectory) {
  const Result r = init({"myapp"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, guide("myapp/", "myapp", true));

  // The expected contents come from the same templates the command uses, so this test covers what
  // gets written where, not the wording of the templates.
  const auto files = initScaffoldFiles("myapp", "REPLACE_WITH_AGENT_REF");
  ASSERT_EQ(files.size(), 6u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].rel, kScaffold[i]);
    const std::string p = abs("myapp/" + files[i].rel);
    EXPECT_EQ(ReadFile(p), files[i].content) << p;
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
    // those fails the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << p;
  }
  for (const char* d : {"myapp", "myapp/ui", "myapp/tests"}) {
    struct stat st;
    ASSERT_EQ(::stat(abs(d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
  }
  // The iterator does not descend, so this counts top-level entries and would show up an extra
  // file left beside the scaffold.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(abs("myapp")), {}), 6);  // 4 files, ui, tests
}

// The path is shown as typed, with one slash added if it has none at the end: "deep/er/x" becomes
// "deep/er/x/". It is not tidied either, so "./y/../z" is printed in full although the files land
// in z.
TEST_F(InitRun, DisplayPathAndAgentNote) {
  struct Case {
    Args args;
    std::string created, cd;
    bool note;
    std::string dir;  // where the files land, relative to the working directory
  };
  // The note depends on the resulting ref, not on whether --agent was given: an empty value and
  // the placeholder typed by hand both still print it.
  const Case cases[] = {
      {{"a", "--dir", "out/"}, "out/", "out", true, "out"},
      {{"a", "--dir", "two//"}, "two//", "two", true, "two"},
      {{"a", "--dir", "deep/er/x"}, "deep/er/x/", "deep/er/x", true, "deep/er/x"},
      {{"a", "--dir", "./y/../z"}, "./y/../z/", "./y/../z", true, "z"},
      {{"a", "--dir", "w", "--agent", ""}, "w/", "w", true, "w"},
      {{"a", "--dir", "v", "--agent", "REPLACE_WITH_AGENT_REF"}, "v/", "v", true, "v"},
      {{"a", "--dir", "u", "--agent", "agents/helper:v1 # main"}, "u/", "u", false, "u"},
  };
  for (const Case& c : cases) {
    const Result r = init(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, 0) << label << r.err;
    EXPECT_EQ(r.out, guide(c.created, c.cd, c.note)) << label;
    const std::string yaml = ReadFile(abs(c.dir + "/app.yaml"));
    // Relies on the one case without a note having its ref as the last argument; a new case of
    // that kind must also end with the ref.
    const std::string ref = c.note ? "REPLACE_WITH_AGENT_REF" : c.args.back();
    // The newline on each side makes this match the whole line, so extra text after the ref would
    // fail.
    EXPECT_NE(yaml.find("\n  ref: " + ref + "\n"), std::string::npos) << yaml;
  }
  // An absolute --dir is shown as given.
  const std::string absdir = abs("absolute");
  const Result r = init({"a", "--dir", absdir});
  EXPECT_EQ(r.out, guide(absdir + "/", absdir, true));
}

// The steps build on each other: the refused run has to leave "hidden" with nothing but .keep, and
// the --force run then works on that same directory.
TEST_F(InitRun, ExistingTargets) {
  // Empty: used without --force.
  ASSERT_EQ(::mkdir(abs("empty").c_str(), 0700), 0);
  Result r = init({"a", "--dir", "empty"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(abs("empty/server.py")));

  // Non-empty, even with only a hidden file: refused without --force.
  ASSERT_EQ(::mkdir(abs("hidden").c_str(), 0700), 0);
  WriteFile(abs("hidden/.keep"), "");
  r = init({"a", "--dir", "hidden"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "korvel init: hidden already exists and is not empty (pass --force to scaffold into it anyway)\n");
  EXPECT_FALSE(std::filesystem::exists(abs("hidden/app.yaml")));

  // With --force: our files replaced, others left alone.
  WriteFile(abs("hidden/app.yaml"), "old contents that are longer than the new ones ......................");
  r = init({"a", "--dir", "hidden", "--force"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Compares the whole file, so nothing of the old contents may remain, not even at the end.
  EXPECT_EQ(ReadFile(abs("hidden/app.yaml")), initAppYAML("a", "REPLACE_WITH_AGENT_REF"));
  EXPECT_TRUE(std::filesystem::exists(abs("hidden/.keep")));
}

// Parser errors and name errors look alike from outside: exit code 2, one prefixed line on the
// error stream and nothing on the output.
TEST_F(InitRun, UsageErrorsWriteOneLine) {
  struct Case {
    Args args;
    std::string err;
  };
  const Case cases[] = {
      {{}, "korvel init: a <name> argument is required\n"},
      {{"-h", "--x"}, "korvel init: unrecognized flag \"--x\"\n"},
      {{"a", "--dir"}, "korvel init: --dir requires a value\n"},
      {{"a", "b"}, "korvel init: unexpected extra argument \"b\"\n"},
      {{""}, "korvel init: \"\" is not a valid app name (empty)\n"},
      {{"../x"}, "korvel init: \"../x\" is not a valid app name (no path separators or \".\"/\"..\")\n"},
  };
  for (const Case& c : cases) {
    const Result r = init(c.args);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // One look after the loop is enough, because nothing is removed between the cases and anything
  // created by an earlier one would still be here.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

// Help is found at any position, with or without a name, and goes to the output stream with exit
// code 0.
TEST_F(InitRun, Help) {
  for (const Args& args : {Args{"-h"}, Args{"--help", "a", "b"}, Args{"x", "--help"}}) {
    const Result r = init(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Usage: korvel init <name> [--dir <path>] [--agent <ref>] [--force]\n"
              "\n"
              "Scaffolds a minimal container app (app.yaml, Dockerfile, server.py, ui, tests).\n");
  }
}

// Failures of the file system exit with 1, unlike the usage errors, which exit with 2. In the
// messages the step is named with the path as typed and the failed call with the absolute path.
TEST_F(InitRun, FileSystemFailures) {
  struct Case {
    std::string setup;  // what to prepare under the working directory
    Args args;
    std::string err;
  };
  WriteFile(abs("file"), "x");
  // A link to nothing looks missing when followed, yet mkdir does not follow it and finds the name
  // taken. That is where "file exists" comes from in the expected text.
  ASSERT_EQ(::symlink(abs("nowhere").c_str(), abs("dangling").c_str()), 0);
  ASSERT_EQ(::mkdir(abs("uifile").c_str(), 0755), 0);
  // A plain file called ui stands where the scaffold needs a directory, so the run gets as far as
  // server.py and stops there.
  WriteFile(abs("uifile/ui"), "not a directory");
  ASSERT_EQ(::mkdir(abs("yamldir").c_str(), 0755), 0);
  // app.yaml as a directory makes the very first write fail. It also makes yamldir non-empty,
  // hence --force in its case.
  ASSERT_EQ(::mkdir(abs("yamldir/app.yaml").c_str(), 0755), 0);
  const Case cases[] = {
      {"", {"a", "--dir", "file"}, "korvel init: open " + abs("file") + ": not a directory\n"},
      {"", {"a", "--dir", "file/sub"}, "korvel init: open " + abs("file/sub") + ": not a directory\n"},
      {"",
       {"a", "--dir", "dangling"},
       "korvel init: creating dangling: mkdir " + abs("dangling") + ": file exists\n"},
      {"",
       {"a", "--dir", "uifile", "--force"},
       "korvel init: creating directories under uifile: mkdir " + abs("uifile/ui") + ": not a directory\n"},
      {"",
       {"a", "--dir", "yamldir", "--force"},
       "korvel init: writing app.yaml: open " + abs("yamldir/app.yaml") + ": is a directory\n"},
  };
  for (const Case& c : cases) {
    const Result r = init(c.args);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // The directory this run did not create keeps what was written before the failure.
  EXPECT_TRUE(std::filesystem::exists(abs("uifile/server.py")));
  // tests/ comes after ui/ in the scaffold order, so its absence shows that the run stopped at the
  // first failure.
  EXPECT_FALSE(std::filesystem::exists(abs("uifile/tests")));
}

TEST_F(InitRun, FailedWriteRemovesOnlyATargetThisRunCreated) {
  int calls = 0;
  // The fourth file in scaffold order is server.py, so three files are on disk when this one
  // fails. The failing call itself writes nothing.
  const WriteFileFunc fail_fourth = [&calls](const std::string& path, std::string_view content) {
    if (++calls == 4) return base::PathError("open", path, ENOSPC);
    return writeScaffoldFile(path, content);
  };
  Result r = init({"a", "--dir", "parent/fresh"}, fail_fourth);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "korvel init: writing server.py: open " + abs("parent/fresh/server.py") +
                       ": no space left on device\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(abs("parent/fresh")));

  // The writer holds the counter by reference. Without the reset the second run would count on
  // from 4 and never meet the failing call again.
  calls = 0;
  ASSERT_EQ(::mkdir(abs("mine").c_str(), 0755), 0);
  r = init({"a", "--dir", "mine"}, fail_fourth);
  EXPECT_EQ(r.code, 1);
  // The directory existed before the run, so the files written ahead of the failure stay and only
  // server.py is missing.
  EXPECT_TRUE(std::filesystem::exists(abs("mine/.dockerignore")));
  EXPECT_FALSE(std::filesystem::exists(abs("mine/server.py")));
}

// Linux lets a process stay in a directory that has been removed, but asking for its path then
// fails with ENOENT. As the target cannot even be worked out, the exit code is 2.
TEST_F(InitRun, VanishedWorkingDirectory) {
  ASSERT_EQ(::mkdir(abs("gone").c_str(), 0755), 0);
  ASSERT_EQ(::chdir(abs("gone").c_str()), 0);
  ASSERT_EQ(::rmdir(abs("gone").c_str()), 0);
  const Result r = init({"a"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "korvel init: resolving target directory: getwd: no such file or directory\n");
  // An absolute --dir needs no working directory.
  EXPECT_EQ(init({"a", "--dir", abs("elsewhere")}).code, 0);
}

// The target is a plain file on purpose: the run then fails with a message that spells out the
// resolved path, which shows whether "link" or "real" was used.
TEST_F(InitRun, WorkingDirectoryReachedThroughALinkKeepsTheShellsSpelling) {
  ASSERT_EQ(::mkdir(abs("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(abs("real").c_str(), abs("link").c_str()), 0);
  WriteFile(abs("real/file"), "x");
  ASSERT_EQ(::chdir(abs("link").c_str()), 0);
  const char* old_pwd = std::getenv("PWD");
  // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old_pwd ? old_pwd : "";
  // A shell leaves PWD like this after cd through a link, whereas getcwd would report the real
  // directory.
  ASSERT_EQ(::setenv("PWD", abs("link").c_str(), 1), 0);
  const Result r = init({"a", "--dir", "file"});
  if (old_pwd) ::setenv("PWD", saved.c_str(), 1); else ::unsetenv("PWD");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "korvel init: open " + abs("link/file") + ": not a directory\n");
}

TEST(IsNonEmptyDir, Cases) {
  TempDir tmp;
  // Starts as true so that the first call has to set it to false; an untouched output would fail.
  bool non_empty = true;
  EXPECT_TRUE(isNonEmptyDir(tmp.Join("missing"), &non_empty).ok());
  EXPECT_FALSE(non_empty);
  EXPECT_TRUE(isNonEmptyDir(tmp.path(), &non_empty).ok());
  EXPECT_FALSE(non_empty);
  WriteFile(tmp.Join(".x"), "");
  EXPECT_TRUE(isNonEmptyDir(tmp.path(), &non_empty).ok());
  EXPECT_TRUE(non_empty);
  // A path that is no directory is an error, not an empty directory. Only a missing one counts as
  // empty.
  const base::Error err = isNonEmptyDir(tmp.Join(".x"), &non_empty);
  EXPECT_EQ(base::ErrnoOf(err), ENOTDIR) << err.message();
}

}  // namespace
}  // namespace korvel::cli
