/*
 * Exercises the two stamp parsers directly, then the merge of stamps, record and target with
 * made-up inputs, and last the real Info() of the test executable. The merge tests give stamps and
 * record different values, so each expectation shows which source supplied a field. The final test
 * cannot know its own build's values, so it compares Info() with the raw stamps and record
 * instead.
 */
#include "version/build_identity.h"
#include "version/build_identity_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "version/stamps.h"

namespace korvel::version {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

constexpr Target kTarget{"gcc12.2.0", "linux", "amd64"};
constexpr std::string_view kRev = "0123456789abcdef0123456789abcdef01234567";
// Must differ from kRev, or the tests could not tell a stamped commit from one taken from the
// record.
constexpr std::string_view kStampRev = "fedcba9876543210fedcba9876543210fedcba98";

// Builds the expected time from a UTC date plus a time of day, independently of the parser under
// test.
Time at(int y, unsigned mo, unsigned d, std::chrono::nanoseconds tod = {}) {
  return sys_days{std::chrono::year{y} / mo / d} + tod;
}

TEST(ParseBuiltAt, Rfc3339) {
  struct Case {
    std::string_view in;
    std::optional<Time> want;
  };
  // Covers offsets in both directions (+02:00 moves 12:30:45 back to 10:30:45, -01:30 moves
  // midnight on to 01:30), fractions, a leap day, and one defect at a time for most rejected
  // texts.
  const Case cases[] = {
      {"2024-05-01T12:30:45Z", at(2024, 5, 1, 12h + 30min + 45s)},
      {"2024-05-01T12:30:45+02:00", at(2024, 5, 1, 10h + 30min + 45s)},
      {"2024-05-01T00:00:00-01:30", at(2024, 5, 1, 1h + 30min)},
      {"2024-05-01T12:30:45.5Z", at(2024, 5, 1, 12h + 30min + 45s + 500ms)},
      {"2024-05-01T12:30:45.123456789Z", at(2024, 5, 1, 12h + 30min + 45s + 123456789ns)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29)},
      {"", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},   // not a leap year
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T12:60:00Z", std::nullopt},
      {"2024-05-01T12:00:60Z", std::nullopt},
      {"2024-05-01T12:00:00", std::nullopt},     // no zone
      {"2024-05-01 12:00:00Z", std::nullopt},    // blank instead of T
      {"2024-05-01T12:00:00z", std::nullopt},
      {"2024-05-01T12:00:00+0200", std::nullopt},
      {"2024-05-01T12:00:00.Z", std::nullopt},
      {"2024-05-01T12:00:00Zjunk", std::nullopt},
      {"2024-5-01T12:00:00Z", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseBuiltAt(c.in), c.want) << c.in;
}

TEST(ParseDirty, Spellings) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseDirty(t), true) << t;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(parseDirty(f), false) << f;
  // Matching is exact: mixed case such as "tRUE" and a leading blank give "unknown", not false.
  for (std::string_view x : {"", "yes", "tRUE", " true", "2"}) EXPECT_EQ(parseDirty(x), std::nullopt) << x;
}

// A record's settings as for a git checkout. The defaults, a 2024 time and modified "true", are
// the opposite of the stamps used below, which say 2025 and "false".
std::vector<BuildSetting> vcsSettings(std::string_view time = "2024-01-02T03:04:05Z",
                                      std::string_view modified = "true") {
  return {{"vcs", "git"}, {"vcs.revision", kRev}, {"vcs.time", time}, {"vcs.modified", modified}};
}

TEST(InfoFrom, StampedUsesStampsAndFillsGapsFromRecord) {
  // Kept in a named variable because BuildRecord holds only a span over the settings; a temporary
  // vector would be gone before infoFrom() reads it.
  const auto settings = vcsSettings();
  const BuildRecord rec{"gcc99.0.0", settings};
  const BuildIdentity id =
      infoFrom(Stamps{"0.1.0", kStampRev, "2025-06-07T08:09:10Z", "false"}, &rec, kTarget);
  EXPECT_EQ(id.Version, "0.1.0");
  EXPECT_EQ(id.Commit, kStampRev);
  EXPECT_EQ(id.BuiltAt, at(2025, 6, 7, 8h + 9min + 10s));
  EXPECT_EQ(id.Dirty, false);
  EXPECT_TRUE(id.Stamped);
  EXPECT_EQ(id.Toolchain, "gcc12.2.0");  // the compiled-in one wins over the record's
  EXPECT_EQ(id.OS, "linux");
  EXPECT_EQ(id.Arch, "amd64");
}

TEST(InfoFrom, BadBuiltAtFallsBackToRecordTime) {
  const auto settings = vcsSettings();
  const BuildRecord rec{"gcc12.2.0", settings};
  // Only Version is usable here. It still marks the identity as stamped, while the other three
  // fields each fall through to the record.
  BuildIdentity id = infoFrom(Stamps{"0.1.0", "", "last tuesday", ""}, &rec, kTarget);
  EXPECT_TRUE(id.Stamped);
  EXPECT_EQ(id.BuiltAt, at(2024, 1, 2, 3h + 4min + 5s));
  EXPECT_EQ(id.Commit, kRev);  // empty Commit stamp is filled
  EXPECT_EQ(id.Dirty, true);   // empty Dirty stamp is filled

  // With both times unparsable there is no third source, so BuiltAt ends up absent.
  const auto bad_time = vcsSettings("not a time");
  const BuildRecord rec2{"gcc12.2.0", bad_time};
  id = infoFrom(Stamps{"0.1.0", "", "last tuesday", ""}, &rec2, kTarget);
  EXPECT_TRUE(id.Stamped);
  EXPECT_EQ(id.BuiltAt, std::nullopt);
}

TEST(InfoFrom, DevOrEmptyVersionIgnoresAllStamps) {
  const auto settings = vcsSettings();
  const BuildRecord rec{"gcc12.2.0", settings};
  // The other stamps are well formed, so only the Version value can be the reason they are
  // ignored.
  for (std::string_view v : {"", "dev"}) {
    BuildIdentity id = infoFrom(Stamps{v, kStampRev, "2025-06-07T08:09:10Z", "false"}, &rec, kTarget);
    EXPECT_EQ(id.Version, "") << v;
    EXPECT_FALSE(id.Stamped) << v;
    EXPECT_EQ(id.Commit, kRev) << v;
    EXPECT_EQ(id.BuiltAt, at(2024, 1, 2, 3h + 4min + 5s)) << v;
    EXPECT_EQ(id.Dirty, true) << v;

    // Without a record nothing can fill the gaps, which proves that the ignored stamps do not leak
    // through.
    id = infoFrom(Stamps{v, kStampRev, "2025-06-07T08:09:10Z", "false"}, nullptr, kTarget);
    EXPECT_EQ(id.Commit, "") << v;
    EXPECT_EQ(id.BuiltAt, std::nullopt) << v;
    EXPECT_EQ(id.Dirty, std::nullopt) << v;
  }
}

TEST(InfoFrom, LastSettingWinsAndToolchainFromRecordWhenMissing) {
  // Both repeated keys end on a different value than they began with. "vcs.revisionx" comes after
  // the real revision, so a prefix match instead of an exact one would give "bbbb".
  const std::vector<BuildSetting> settings = {
      {"vcs.revision", "aaaa"}, {"vcs.modified", "true"},  {"vcs.revision", kRev},
      {"vcs.modified", "junk"}, {"vcs.revisionx", "bbbb"}, {"-compiler", "gc"},
  };
  const BuildRecord rec{"gcc11.1.0", settings};
  // The empty target toolchain is what lets the record's "gcc11.1.0" through; a non-empty one
  // would win.
  const BuildIdentity id = infoFrom(Stamps{}, &rec, Target{"", "linux", "arm64"});
  EXPECT_EQ(id.Commit, kRev);
  EXPECT_EQ(id.Dirty, std::nullopt);  // the last modified value does not parse
  EXPECT_EQ(id.Toolchain, "gcc11.1.0");
  EXPECT_EQ(id.Arch, "arm64");
}

TEST(Info, ReportsThisBuild) {
  const BuildIdentity id = Info();
  EXPECT_EQ(id.OS, "linux");
  EXPECT_TRUE(id.Toolchain.starts_with(ToolchainName())) << id.Toolchain;
  // Longer than the bare name, so something such as a version number must follow it.
  EXPECT_GT(id.Toolchain.size(), ToolchainName().size());
#if defined(__x86_64__)
  EXPECT_EQ(id.Arch, "amd64");
#elif defined(__aarch64__)
  EXPECT_EQ(id.Arch, "arm64");
#endif
  // Repeats the condition infoFrom() applies, so the test holds for stamped and developer builds
  // alike; the two must change together.
  const bool stamped = !Version.empty() && Version != "dev";
  EXPECT_EQ(id.Stamped, stamped);
  BuildRecord rec;
  ASSERT_TRUE(ReadBuildRecord(&rec));
  // The commit is compared only in an unstamped build, since a stamped Commit takes precedence
  // over the record. A record without "vcs.revision" passes with nothing compared.
  for (const BuildSetting& s : rec.Settings)
    if (s.Key == "vcs.revision" && !stamped) {
      EXPECT_EQ(id.Commit, s.Value);
    }
}

}  // namespace
}  // namespace korvel::version
