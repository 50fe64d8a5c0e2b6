#include "cli/check.h"
#include "cli/check_internal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "cli/cli_version.h"
#include "cli/verbs.h"
#include "testing/closed_port.h"
#include "testing/env_var.h"
#include "testing/stand_in_platform.h"
#include "testing/temp_dir.h"

namespace korvel::cli {
namespace {

using korvel::testing::ClosedPort;
using korvel::testing::EnvVar;
using korvel::testing::StandInPlatform;
using korvel::testing::TempDir;
using korvel::testing::WriteFile;

// Already in canonical form, lower case with dashes, so it can be compared directly with what the
// header and the request path show.
constexpr const char* kWS = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kApp = "00000000-0000-4000-8000-0000000000aa";
const std::string kPath = std::string("/api/workspaces/") + kWS + "/apps/" + kApp + "/manifest/verify";
const std::string kManifest = "id: demo-app\nname: Demo\n";

// Flags are listed by name, not in the order runCheck registers them. Only app-dir shows a
// default, because the others default to an empty string.
const std::string kCheckUsage =
    "Usage of check:\n"
    "  -app string\n"
    "    \tapp UUID (required; no default; not read from app.yaml)\n"
    "  -app-dir string\n"
    "    \tpath to the app directory containing app.yaml (default \".\")\n"
    "  -platform string\n"
    "    \tplatform base URL; falls back to $KORVEL_BASE_URL\n"
    "  -token string\n"
    "    \tworkspace API key (kwk_*) with apps:author; falls back to $KORVEL_TOKEN\n"
    "  -workspace string\n"
    "    \tworkspace UUID (required; no default; not read from app.yaml)\n";

// The closing lines of a could-not-ask report, shared by the closed-port and oversized-answer
// cases.
const std::string kNotVerdict =
    "  This is NOT a verdict. Nothing here says your manifest is good or bad;\n"
    "  publish will still run its own check.\n";

// Builds the expected header from the same cliVersion and formatWithCommas as the code under test,
// so a version change does not break these tests. The grouping of digits is therefore proved only
// by the FormatWithCommas table.
std::string header(const std::string& app, size_t bytes) {
  return "korvel " + std::string(cliVersion) + " \u00b7 manifest check\n" + "  app         " + app + "\n" +
         "  workspace   " + kWS + "\n" + "  manifest    app.yaml (" + formatWithCommas(bytes) +
         " bytes, sent verbatim)\n\n";
}

struct Result {
  int code;
  std::string out, err;
};

class CheckVerb : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir_.Join("app.yaml"), kManifest); }

  // Calls runCheck directly, without a child process, so environment variables and the working
  // directory are those of the test process itself.
  Result run(const Args& args) {
    std::ostringstream out, err;
    int code = runCheck(args, out, err);
    return {code, out.str(), err.str()};
  }
  // Every flag given, the platform last so a test may append another one.
  Args args(const std::string& platform) {
    return {"--workspace", kWS, "--app", kApp, "--app-dir", dir_.path(), "--token", "kwk_t", "--platform",
            platform};
  }

  // Without these a KORVEL_TOKEN or KORVEL_BASE_URL set in the developer's shell would satisfy the
  // missing-input cases and let them run on past the message they expect.
  EnvVar no_token_{"KORVEL_TOKEN", nullptr};
  EnvVar no_url_{"KORVEL_BASE_URL", nullptr};
  EnvVar no_trust_{"SSL_CERT_FILE", nullptr};
  TempDir dir_;
};

// Covers each stop before the header. Every row leaves standard output empty, which shows that
// nothing is printed there until all inputs have passed.
TEST_F(CheckVerb, InputProblemsExitTwoWithTheirMessage) {
  WriteFile(dir_.Join("file"), "x");
  ::mkdir(dir_.Join("empty").c_str(), 0700);
  const std::string d = dir_.path();
  struct Case {
    Args args;
    std::string err;
  };
  // Most rows satisfy the checks that come before the one they aim at. The row with "ws-1" and
  // "nope" has two bad IDs and expects only the workspace message, which fixes the order. The
  // "/empty/" row expects a path without the doubled slash, and the userinfo row expects the URL
  // to be redacted so that its password is not printed.
  const Case cases[] = {
      {{"-h"}, kCheckUsage},
      {{"--help"}, kCheckUsage},
      {{"--bogus"}, "flag provided but not defined: -bogus\n" + kCheckUsage},
      {{"--workspace", kWS, "--app", kApp, "extra", "more"}, "korvel check: unexpected argument \"extra\"\n"},
      {{}, "korvel check: --workspace is required (no default; name one workspace per run)\n"},
      {{"--app", kApp}, "korvel check: --workspace is required (no default; name one workspace per run)\n"},
      {{"--workspace", kWS},
       "korvel check: --app is required (no default; neither --app nor --workspace is read from app.yaml)\n"},
      {{"--workspace", "ws-1", "--app", "nope"},
       "korvel check: --workspace \"ws-1\" is not a UUID (neither --workspace nor --app is read from "
       "app.yaml)\n"},
      {{"--workspace", kWS, "--app", "nope"},
       "korvel check: --app \"nope\" is not a UUID (neither --workspace nor --app is read from app.yaml)\n"},
      {{"--workspace", kWS, "--app", kApp, "--app-dir", d + "/missing"},
       "korvel check: --app-dir \"" + d + "/missing\" is not a directory: stat " + d +
           "/missing: no such file or directory\n"},
      {{"--workspace", kWS, "--app", kApp, "--app-dir", d + "/file"},
       "korvel check: --app-dir \"" + d + "/file\" is not a directory\n"},
      {{"--workspace", kWS, "--app", kApp, "--app-dir", d + "/empty/"},
       "korvel check: reading \"" + d + "/empty/app.yaml\": open " + d +
           "/empty/app.yaml: no such file or directory\n"},
      {{"--workspace", kWS, "--app", kApp, "--app-dir", d},
       "korvel check: no platform credential. This verb needs a workspace API key (starts with kwk_) "
       "carrying the apps:author permission \u2014 mint one at Settings \u2192 Credentials & grants \u2192 "
       "API keys and pass it via --token or $KORVEL_TOKEN.\n"},
      {{"--workspace", kWS, "--app", kApp, "--app-dir", d, "--token", "t"},
       "korvel check: no platform base URL; pass --platform or set $KORVEL_BASE_URL\n"},
      {args("http://platform.example.com"),
       "korvel check: --platform \"http://platform.example.com\" refused \u2014 only https or a loopback "
       "origin is allowed\n"},
      {args("https://u:p@platform.example.com"),
       "korvel check: --platform \"<redacted-url>\" refused \u2014 a base URL must not carry userinfo\n"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args);
    // Holds the argument list for the failure messages, since the rows have no names.
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, 2) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST_F(CheckVerb, EmptyAppDirIsTheCurrentDirectory) {
  char cwd[4096];
  // Saved first, because the working directory belongs to the whole process and later tests share
  // it.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  // chdir(2) does not touch the PWD variable, so it is set here to agree with the new directory.
  EnvVar pwd("PWD", dir_.path());
  // The form --app-dir= passes an explicit empty value, which is different from leaving the flag
  // out and getting the default ".".
  Result r = run({"--workspace", kWS, "--app", kApp, "--app-dir="});
  // Goes back before the result is checked, so a failed expectation cannot leave the process in
  // the temporary directory.
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(r.code, 2);
  // Past the directory and the manifest: the first missing input is the credential.
  EXPECT_EQ(r.err.rfind("korvel check: no platform credential.", 0), 0u) << r.err;
}

TEST_F(CheckVerb, AdmittedWithEnvFallbacksAndCanonicalWorkspace) {
  StandInPlatform platform;
  // The message is a number rather than a string; the run must still count as admitted, and the
  // expected output does not mention it.
  platform.On("POST", kPath, {.body = R"({"isAdmitted":true,"message":7})"});
  EnvVar token("KORVEL_TOKEN", "kwk_from_env");
  // The two trailing slashes must not reach the request: the target received is compared with
  // kPath exactly.
  EnvVar base("KORVEL_BASE_URL", platform.base_url() + "//");
  // The workspace is kWS in upper case without dashes, yet the header and the target must show the
  // dashed lower-case form. The empty --token and --platform values make both environment
  // fallbacks apply.
  Result r = run({"--workspace", "6BA7B8109DAD11D180B400C04FD430C8", "--app", kApp, "--app-dir", dir_.path(),
                  "--token=", "--platform", ""});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header("demo-app", kManifest.size()) +
                       "  admitted \u2014 the platform would accept this manifest at publish.\n");
  auto got = platform.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, kPath);
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer kwk_from_env");
  // In this raw string \n is a backslash and a letter, the JSON escape of the manifest's line
  // breaks; decoded, the value equals kManifest byte for byte.
  EXPECT_EQ(got[0].body, R"({"manifest":"id: demo-app\nname: Demo\n"})");
}

TEST_F(CheckVerb, HttpsPlatformWithTheTestCATrusted) {
  StandInPlatform platform(StandInPlatform::Options{.tls = true});
  platform.On("POST", kPath, {.body = R"({"isAdmitted":false,"blockReason":"no"})"});
  EnvVar trust("SSL_CERT_FILE", platform.ca_file());
  Result r = run(args(platform.base_url()));
  // A refusal is a real answer: it exits with 1 and is reported on standard output, with standard
  // error left empty.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header("demo-app", kManifest.size()) +
                       "  REFUSED \u2014 the platform would refuse this manifest at publish time\n"
                       "  reason: no\n\n"
                       "  This is the platform's own verdict, fetched from the check publish runs.\n");
}

TEST_F(CheckVerb, InvalidYamlIsStillSentAndShownAsUnknown) {
  // The comment line has 1,993 characters and the rest adds 7 bytes, line breaks included, which
  // makes the 2,000 expected in the header. The unclosed bracket is what stops the YAML from
  // parsing.
  const std::string manifest = std::string(1993, '#') + "\n: : [\n";
  WriteFile(dir_.Join("app.yaml"), manifest);
  StandInPlatform platform;
  platform.On("POST", kPath, {.status = 401, .body = "{}"});
  Result r = run(args(platform.base_url()));
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "");
  // Compares only the beginning of the output; the wording for a 401 is checked separately below.
  EXPECT_EQ(r.out.substr(0, header("(unknown)", manifest.size()).size()), header("(unknown)", manifest.size()));
  EXPECT_NE(r.out.find("(2,000 bytes, sent verbatim)"), std::string::npos);
  EXPECT_NE(r.out.find("  A 401 here means the credential itself was not accepted"), std::string::npos);
  // One request arrived, so the failed parse did not hold the manifest back.
  ASSERT_EQ(platform.Received().size(), 1u);
}

// Here the request itself fails, after the header has been printed, so the report follows it on
// standard output and the exit code is 3.
TEST_F(CheckVerb, RequestErrorsAreCouldNotAskOnStandardOutput) {
  {  // nobody listens
    ClosedPort nobody;
    Result r = run(args(nobody.Url()));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "");
    // Stops at "transport error: " so that the test does not depend on the exact wording of the
    // reason.
    const std::string start = header("demo-app", kManifest.size()) +
                              "  COULD NOT ASK \u2014 the check did not answer: transport error: ";
    EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
    // The usual system text for a closed port is "Connection refused", which could be mistaken for
    // a refused manifest, so the word must not appear.
    EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - kNotVerdict.size()), kNotVerdict);
  }
  {  // one byte over the cap
    StandInPlatform platform;
    // The cap is 1,048,576 bytes, so 1,048,577 is the smallest body that exceeds it.
    platform.On("POST", kPath, {.status = 404, .body = std::string(1048577, ' ')});
    Result r = run(args(platform.base_url()));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, header("demo-app", kManifest.size()) +
                         "  COULD NOT ASK \u2014 the check did not answer: response too large (limit 1,048,576 "
                         "bytes)\n" +
                         kNotVerdict);  // no 404 hint: the status is not passed on
  }
}

TEST(FormatWithCommas, Table) {
  struct Case {
    uint64_t n;
    const char* want;
  };
  // Values on both sides of a group boundary, such as 999 and 1000, and the largest uint64_t,
  // whose 20 digits leave a first group of two.
  const Case cases[] = {{0, "0"},          {7, "7"},           {999, "999"},
                        {1000, "1,000"},   {12345, "12,345"},  {999999, "999,999"},
                        {1048576, "1,048,576"}, {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const Case& c : cases) EXPECT_EQ(formatWithCommas(c.n), c.want) << c.n;
}

TEST(ManifestDisplayName, Table) {
  struct Case {
    std::string yaml, want;
  };
  // The number 42 is accepted because a scalar is read as text. An empty document and a top-level
  // list are not maps, so neither is searched for an id.
  const Case cases[] = {
      {"id: demo\n", "demo"},  {"id: 42\n", "42"},          {"id: \"\"\n", "(unknown)"},
      {"id: ~\n", "(unknown)"}, {"id: [a]\n", "(unknown)"}, {"", "(unknown)"},
      {"- id: x\n", "(unknown)"}, {"id: [\n", "(unknown)"}, {"name: x\n", "(unknown)"},
  };
  for (const Case& c : cases) EXPECT_EQ(manifestDisplayName(c.yaml), c.want) << c.yaml;
}

}  // namespace
}  // namespace korvel::cli
