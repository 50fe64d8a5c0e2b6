/*
 * Tests the dispatcher from outside: runArgs calls run() with two string streams and hands back
 * the exit code and both texts for comparison. The help, unknown-verb and retired-verb texts are
 * spelled out here in full, so a change of wording in the dispatcher has to be repeated in kHelp,
 * unknown or retired. For the working verbs the expected result comes from calling the handler
 * directly and comparing it with what run() gives for the same arguments.
 */
#include "cli/run.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli_version.h"
#include "cli/verbs.h"
#include "version/build_identity.h"
#include "version/build_record.h"

namespace korvel::cli {
namespace {

struct RunResult {
  int code;
  std::string out, err;
};

RunResult runArgs(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = run(args, out, err);
  return {code, out.str(), err.str()};
}

// The dash is given as its three UTF-8 bytes, so the comparison does not depend on the compiler's
// character set. The space after \x94 also ends the hex escape; a hex digit placed right there
// would be read as part of it.
const std::string kHelp =
    "korvel \xE2\x80\x94 the Korvel app development CLI\n"
    "\n"
    "Usage:\n"
    "  korvel init [name] [flags]   scaffold a minimal container app\n"
    "  korvel dev [flags]           host the governed-call proxy for one workspace\n"
    "  korvel invoke <action> [flags]  re-run one declared action against the local app\n"
    "  korvel check [flags]         ask the platform whether it would accept this app's manifest\n"
    "  korvel --version             print the CLI and bundled proxy versions\n"
    "  korvel help                  show this help\n"
    "\n"
    "Run `korvel <verb> --help` for a verb's flags.\n";

// `quoted` must arrive with its quotation marks and escapes in place; nothing is added here.
std::string unknown(const std::string& quoted) {
  return "korvel: unknown verb " + quoted + "\nRun `korvel help` for usage.\n";
}

std::string retired(const std::string& old_spelling, const std::string& new_spelling) {
  return "korvel: `" + old_spelling + "` moved \xE2\x80\x94 it is now `" + new_spelling +
         "`.\n        The `app` word is gone; every verb is top-level.\n\nRun `korvel help` for the full list.\n";
}

// No arguments at all counts as a request for help, and whatever follows a help spelling is
// ignored, even another option such as --version.
TEST(Run, HelpSpellings) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"help"}, {"-h"}, {"--help"}, {"help", "dev"}, {"--help", "--version", "x"}, {"-h", ""},
  };
  for (const auto& args : cases) {
    const RunResult r = runArgs(args);
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, kHelp) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
  }
}

TEST(Run, HelpColumns) {
  // Descriptions start in column 32, except the invoke line (35).
  std::istringstream lines(runArgs({"help"}).out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    if (n < 4 || n > 9) continue;
    // Columns count from 1 and string indexes from 0, so column 32 is index 31.
    const std::size_t col = (n == 6 ? 35 : 32) - 1;
    // Must be fatal: the checks below index into the line and would run past the end of a short
    // one.
    ASSERT_GT(line.size(), col) << line;
    EXPECT_EQ(line.substr(col - 2, 2), "  ") << line;
    EXPECT_NE(line[col], ' ') << line;
  }
  EXPECT_EQ(n, 11);
}

TEST(Run, VersionSpellings) {
  const version::BuildIdentity id = version::Info();
  // An empty Version is printed as "dev", so the same expectation holds for stamped and unstamped
  // builds.
  const std::string want = "korvel " + std::string(cliVersion) + "\nproxy: " +
                           (id.Version.empty() ? "dev" : id.Version) + " (" +
                           std::string(version::ToolchainName()) + " " + id.Toolchain + ")\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-version"}, {"-v"}, {"-v", "anything", "--help"}}) {
    const RunResult r = runArgs(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Run, VersionLineNamesToolchainTwice) {
  const RunResult r = runArgs({"--version"});
  const std::size_t nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(r.out.substr(0, nl), "korvel 0.1.0");  // the default build stamp
  const std::string second = r.out.substr(nl + 1);
  ASSERT_TRUE(second.starts_with("proxy: ")) << second;
  const std::size_t open = second.find(" (");
  const std::size_t blank = second.find(' ', open + 2);
  ASSERT_NE(blank, std::string::npos) << second;
  // In "proxy: dev (gcc gcc ...", open is 10 and blank is 15, so the name is the 3 characters from
  // index 12.
  const std::string name = second.substr(open + 2, blank - open - 2);
  EXPECT_TRUE(name == "gcc" || name == "clang") << second;
  // The toolchain string begins with the compiler's own name, which is why the name appears twice
  // in a row.
  EXPECT_EQ(second.substr(blank + 1, name.size()), name) << second;
  EXPECT_TRUE(second.ends_with(")\n")) << second;
}

TEST(Run, UnknownVerbs) {
  struct Case {
    std::vector<std::string> args;
    std::string quoted;
  };
  // Near misses of real spellings must not match, and only the first argument is quoted in the
  // notice. "app" is unknown unless a retired verb follows it. The last case shows quotes,
  // backslashes, control bytes and invalid UTF-8 being escaped.
  const Case cases[] = {
      {{"version"}, "\"version\""},
      {{"-help"}, "\"-help\""},
      {{"-V"}, "\"-V\""},
      {{"HELP"}, "\"HELP\""},
      {{"Init"}, "\"Init\""},
      {{""}, "\"\""},
      {{"app"}, "\"app\""},
      {{"app", "dev", "--flag"}, "\"app\""},
      {{"app", "verify"}, "\"app\""},
      {{"korvel", "app", "verify"}, "\"korvel\""},
      {{"a\"b\\c\n\x01\xff"}, "\"a\\\"b\\\\c\\n\\x01\\xff\""},
  };
  for (const Case& c : cases) {
    const RunResult r = runArgs(c.args);
    EXPECT_EQ(r.err, unknown(c.quoted)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Run, RetiredVerbs) {
  struct Case {
    std::vector<std::string> args;
    std::string old_spelling, new_spelling;
  };
  // The split between arguments does not matter: spaces, tabs and a no-break space inside one
  // argument separate words just as argument boundaries do, and a leading "korvel" is optional.
  const Case cases[] = {
      {{"app", "dev"}, "korvel app dev", "korvel dev"},
      {{"app  dev"}, "korvel app dev", "korvel dev"},
      {{"app\tdev"}, "korvel app dev", "korvel dev"},
      {{"korvel", "app", "dev"}, "korvel app dev", "korvel dev"},
      {{"korvel  app dev"}, "korvel app dev", "korvel dev"},
      {{"", "app", "", "dev"}, "korvel app dev", "korvel dev"},  // empty pieces vanish
      {{"app", "init"}, "korvel app init", "korvel init"},
      {{"app\u00A0invoke"}, "korvel app invoke", "korvel invoke"},
  };
  for (const Case& c : cases) {
    const RunResult r = runArgs(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, retired(c.old_spelling, c.new_spelling)) << ::testing::PrintToString(c.args);
  }
}

TEST(Run, VerbsGetTheRestOfTheArguments) {
  using Fn = int (*)(const Args&, std::ostream&, std::ostream&);
  const std::pair<std::string, Fn> verbs[] = {
      {"dev", runDev}, {"init", runInit}, {"invoke", runInvoke}, {"check", runCheck}};
  for (const auto& [name, fn] : verbs) {
    for (const Args& rest : {Args{"--help"}, Args{"--no-such-flag-here"}}) {
      std::ostringstream out, err;
      // The handler really runs twice per list, here and again through run(), so the arguments
      // must make it return promptly and print the same text both times.
      const int want = fn(rest, out, err);
      Args all = {name};
      all.insert(all.end(), rest.begin(), rest.end());
      const RunResult r = runArgs(all);
      EXPECT_EQ(r.code, want) << name;
      EXPECT_EQ(r.out, out.str()) << name;
      EXPECT_EQ(r.err, err.str()) << name;
    }
  }
  // init is ours: its help proves the verb word itself is not passed on.
  const RunResult r = runArgs({"init", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: korvel init <name>")) << r.out;
}

}  // namespace
}  // namespace korvel::cli
