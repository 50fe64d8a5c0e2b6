/*
 * Tests flag parsing, usage output and the number parser, mostly with tables of inputs and
 * expected results. DevFlags bundles a stream, a FlagSet and its bound strings, and the tests
 * compare both the variables and the exact text written to the stream. Tests that need bool or int
 * flags build their own small sets. Each table row that parses flags gets a new set, because
 * values and output would otherwise carry over to the next row.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvel::base {
namespace {

using Args = std::vector<std::string>;

// A set shaped like the dev verb's: five text flags, one with a default.
struct DevFlags {
  // Declared before fs, which keeps a pointer to it: members are destroyed in reverse order, so
  // the stream outlives the set.
  std::ostringstream err;
  FlagSet fs{"dev", err};
  std::string workspace, app_dir, token, platform, socket;
  DevFlags() {
    fs.StringVar(&workspace, "workspace", "",
                 "the workspace to scope this session to (required; no default)");
    fs.StringVar(&app_dir, "app-dir", ".", "path to the app directory containing app.yaml");
    fs.StringVar(&token, "token", "", "development-session token; falls back to $KORVEL_TOKEN");
    fs.StringVar(&platform, "platform", "", "platform base URL; falls back to $KORVEL_BASE_URL");
    fs.StringVar(&socket, "socket", "",
                 "AF_UNIX socket path for the proxy; defaults to a 0700 dir under "
                 "$XDG_RUNTIME_DIR/$TMPDIR");
  }
};

// Entries come in name order, not in the order the constructor defines them. Just -app-dir shows a
// default, because the other four are empty strings.
const char kDevUsage[] =
    "Usage of dev:\n"
    "  -app-dir string\n"
    "    \tpath to the app directory containing app.yaml (default \".\")\n"
    "  -platform string\n"
    "    \tplatform base URL; falls back to $KORVEL_BASE_URL\n"
    "  -socket string\n"
    "    \tAF_UNIX socket path for the proxy; defaults to a 0700 dir under "
    "$XDG_RUNTIME_DIR/$TMPDIR\n"
    "  -token string\n"
    "    \tdevelopment-session token; falls back to $KORVEL_TOKEN\n"
    "  -workspace string\n"
    "    \tthe workspace to scope this session to (required; no default)\n";

TEST(FlagSetTest, UsageLayoutOfDevShapedSet) {
  DevFlags d;
  d.fs.PrintUsage();
  EXPECT_EQ(d.err.str(), kDevUsage);
}

TEST(FlagSetTest, ParsesValuesAndStopsAtPositionals) {
  // Each row gives the arguments, then the expected workspace, app_dir and token, then the
  // positionals left over. A "." for app_dir means its default was not touched.
  const struct {
    Args args;
    std::string workspace, app_dir, token;
    Args rest;
  } cases[] = {
      {{}, "", ".", "", {}},
      {{"-workspace", "w1", "--token=t", "--app-dir", "dir"}, "w1", "dir", "t", {}},
      // The first positional ends the flags; later flags are positionals.
      {{"--workspace", "w1", "pos", "-token", "t"}, "w1", ".", "", {"pos", "-token", "t"}},
      // A lone "--" is consumed and ends the flags.
      {{"-workspace=w", "--", "-token", "t"}, "w", ".", "", {"-token", "t"}},
      {{"--", "--"}, "", ".", "", {"--"}},
      // A lone "-" is a positional.
      {{"-", "-workspace", "w"}, "", ".", "", {"-", "-workspace", "w"}},
      // "=" splits at the first equals sign; an empty value is allowed.
      {{"--workspace=a=b", "--app-dir="}, "a=b", "", "", {}},
      // The separate value is taken even when it looks like a flag.
      {{"-app-dir", "-token"}, "", "-token", "", {}},
      // A later occurrence replaces an earlier one.
      {{"-token", "a", "-token", "b"}, "", ".", "b", {}},
  };
  for (const auto& c : cases) {
    // Parse does not reset variables to their defaults, so reusing one set would let a row see
    // values from the row before.
    DevFlags d;
    Error e = d.fs.Parse(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(d.workspace, c.workspace);
    EXPECT_EQ(d.app_dir, c.app_dir);
    EXPECT_EQ(d.token, c.token);
    EXPECT_EQ(d.fs.Args(), c.rest);
    // A successful parse writes nothing to the stream.
    EXPECT_EQ(d.err.str(), "");
  }
}

TEST(FlagSetTest, ErrorsPrintMessageThenUsage) {
  // Messages about a known or unknown flag show its name with one dash, however it was typed:
  // "--nope=1" is reported as "-nope". Bad syntax quotes the whole argument instead, as no name
  // could be taken from it.
  const struct {
    Args args;
    std::string message;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-workspace", "w", "-H"}, "flag provided but not defined: -H"},
      {{"-workspace"}, "flag needs an argument: -workspace"},
      {{"--token"}, "flag needs an argument: -token"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    DevFlags d;
    Error e = d.fs.Parse(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(e.message(), c.message);
    EXPECT_FALSE(Is(e, ErrHelp));
    // Compares the whole output, so the order of message and usage is fixed, as is the single
    // newline between them.
    EXPECT_EQ(d.err.str(), c.message + "\n" + kDevUsage);
  }
}

TEST(FlagSetTest, HelpRequestPrintsUsageOnly) {
  // "-help=x" shows that a value on the help request is ignored. In the last row parsing ends at
  // "-h", so the undefined "-nope" after it is not reported.
  for (const Args& args : {Args{"-h"}, Args{"--h"}, Args{"-help"}, Args{"--help"},
                           Args{"-help=x"}, Args{"-workspace", "w", "-h", "-nope"}}) {
    DevFlags d;
    Error e = d.fs.Parse(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_TRUE(Is(e, ErrHelp));
    EXPECT_EQ(d.err.str(), kDevUsage);
  }
  // After a positional, -h is just another positional.
  DevFlags d;
  // The positional stops parsing before "-h" is looked at, so the result is ok and both arguments
  // remain.
  EXPECT_TRUE(d.fs.Parse({"pos", "-h"}).ok());
  EXPECT_EQ(d.fs.Args(), (Args{"pos", "-h"}));
}

TEST(FlagSetTest, DefinedHelpFlagIsOrdinary) {
  std::ostringstream err;
  FlagSet fs("t", err);
  // Once defined, the name is found in the flag map and the built-in help request is not reached,
  // so the variable is set and no usage appears.
  bool* help = fs.Bool("help", false, "show help");
  EXPECT_TRUE(fs.Parse({"--help"}).ok());
  EXPECT_TRUE(*help);
  EXPECT_EQ(err.str(), "");
}

TEST(FlagSetTest, BoolAndIntFlags) {
  // The columns are the expected -v, -n, positionals and error. Rows that do not give -n expect
  // its default of 5. The numbers cover each prefix: 0x1F is 16 + 15 = 31, 0b101 is 4 + 1 = 5, and
  // both 0o17 and 017 are 8 + 7 = 15. For rows with an error, the value and positional columns are
  // not compared.
  const struct {
    Args args;
    bool v;
    int64_t n;
    Args rest;
    std::string error;  // empty: success
  } cases[] = {
      {{"-v", "x"}, true, 5, {"x"}, ""},  // a bool flag never takes the next argument
      {{"-v=false", "--n", "0x1F"}, false, 31, {}, ""},
      {{"-v=T", "-n=-0b101"}, true, -5, {}, ""},
      {{"-n", "1_000"}, false, 1000, {}, ""},
      {{"-n=0o17"}, false, 15, {}, ""},
      {{"-n=017"}, false, 15, {}, ""},
      {{"-n", "x"}, false, 5, {}, R"(invalid value "x" for flag -n: parse error)"},
      {{"-n=99999999999999999999"}, false, 5, {},
       R"(invalid value "99999999999999999999" for flag -n: value out of range)"},
      {{"-n="}, false, 5, {}, R"(invalid value "" for flag -n: parse error)"},
      {{"-v=maybe"}, false, 5, {}, R"(invalid boolean value "maybe" for -v: parse error)"},
      {{"-v=\xff"}, false, 5, {}, R"(invalid boolean value "\xff" for -v: parse error)"},
      {{"-n"}, false, 5, {}, "flag needs an argument: -n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    FlagSet fs("t", err);
    bool* v = fs.Bool("v", false, "verbose");
    int64_t* n = fs.Int("n", 5, "how many");
    Error e = fs.Parse(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (c.error.empty()) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(*v, c.v);
      EXPECT_EQ(*n, c.n);
      EXPECT_EQ(fs.Args(), c.rest);
    } else {
      EXPECT_EQ(e.message(), c.error);
      // The extra character takes in the newline, so the message has to end its line there. The
      // usage that follows is not compared.
      EXPECT_EQ(err.str().substr(0, c.error.size() + 1), c.error + "\n");
    }
  }
}

TEST(FlagSetTest, UsageOfOtherTypes) {
  std::ostringstream err;
  FlagSet fs("t", err);
  // The back-quoted word takes the place of "int" after the name, and its quotes vanish from the
  // help text.
  fs.Int("n", 5, "how many `count` to run");
  // A default of 0 gets no "(default 0)" note, unlike the 5 above.
  fs.Int("z", 0, "zero default");
  // "  -v" is four characters long, short enough to keep the help on the same line after a tab. "
  // -long" is not, so its help starts on a new line.
  fs.Bool("v", false, "verbose");
  fs.Bool("x", true, "x on");
  fs.Bool("long", false, "a long bool");
  // A newline inside the help is followed by the same indent as the first help line.
  fs.String("s", "", "multi\nline");
  // String defaults go through Quote, so the inner quotes appear escaped, while int and bool
  // defaults are printed bare.
  fs.String("q", "a \"b\"", "quoted default");
  fs.PrintUsage();
  EXPECT_EQ(err.str(),
            "Usage of t:\n"
            "  -long\n"
            "    \ta long bool\n"
            "  -n count\n"
            "    \thow many count to run (default 5)\n"
            "  -q string\n"
            "    \tquoted default (default \"a \\\"b\\\"\")\n"
            "  -s string\n"
            "    \tmulti\n"
            "    \tline\n"
            "  -v\tverbose\n"
            "  -x\tx on (default true)\n"
            "  -z int\n"
            "    \tzero default\n");
}

TEST(FlagSetTest, MovedSetKeepsPointersAndTracksSetFlags) {
  std::ostringstream err;
  FlagSet a("t", err);
  // This pointer leads to storage that the set owns, which is why the move below matters: b takes
  // over the string, and s must still point to it.
  std::string* s = a.String("s", "d", "");
  a.String("u", "", "");
  FlagSet b = std::move(a);
  EXPECT_EQ(*s, "d");
  ASSERT_TRUE(b.Parse({"-s", "v"}).ok());
  EXPECT_EQ(*s, "v");
  EXPECT_TRUE(b.IsSet("s"));
  // Defined but not given, so having a default does not count as being set.
  EXPECT_FALSE(b.IsSet("u"));
  EXPECT_EQ(b.name(), "t");
}

TEST(ParseIntTest, Table) {
  // `want` is compared in the success rows alone. Two kinds of overflow are covered:
  // 9223372036854775808 is 2^63, which fits the unsigned parser and fails the signed limit, while
  // 0x10000000000000000 is 2^64 and already fails in the unsigned one. The same 2^63 with a minus
  // sign is accepted as INT64_MIN. "0X_1f" and "0_7" show that an underscore may follow a prefix.
  const struct {
    const char* in;
    int64_t want;
    const char* error;  // null: success
  } cases[] = {
      {"0", 0, nullptr},
      {"-0", 0, nullptr},
      {"+42", 42, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"0x7fffffffffffffff", INT64_MAX, nullptr},
      {"0X_1f", 31, nullptr},
      {"0_7", 7, nullptr},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"0x10000000000000000", 0, "value out of range"},
      {"", 0, "parse error"},
      {"+", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1.5", 0, "parse error"},
  };
  for (const auto& c : cases) {
    // No success row expects -1, so a call that returned ok without writing its result would be
    // noticed.
    int64_t got = -1;
    Error e = ParseInt(c.in, got);
    if (c.error == nullptr) {
      EXPECT_TRUE(e.ok()) << c.in << ": " << e.message();
      EXPECT_EQ(got, c.want) << c.in;
    } else {
      EXPECT_EQ(e.message(), c.error) << c.in;
    }
  }
}

}  // namespace
}  // namespace korvel::base
