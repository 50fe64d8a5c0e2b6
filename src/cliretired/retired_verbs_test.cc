/*
 * Checks the table of retired verbs, the normal form and the lookup that relies on both. The table
 * test pins row order, spellings and the one dropped verb; the normal-form cases settle which
 * characters count as white space and when the program name goes; the lookup cases send whole
 * argument lists through the two together. The inputs are fixed literals and the tests share no
 * state, so their order does not matter.
 */
#include "cliretired/retired_verbs.h"
#include "cliretired/retired_verbs_internal.h"

#include <gtest/gtest.h>

namespace korvel::cliretired {
namespace {

TEST(RetiredVerbs, TableIsFixed) {
  auto v = Verbs();
  // ASSERT rather than EXPECT: with fewer rows the indexing below would read past the end of the
  // span.
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].Old, "korvel app dev");
  EXPECT_EQ(v[0].New, "korvel dev");
  EXPECT_EQ(v[1].Old, "korvel app init");
  EXPECT_EQ(v[1].New, "korvel init");
  EXPECT_EQ(v[2].Old, "korvel app invoke");
  EXPECT_EQ(v[2].New, "korvel invoke");
  EXPECT_EQ(v[3].Old, "korvel app verify");
  EXPECT_EQ(v[3].New, "");
  EXPECT_EQ(v[3].Disposition, "Dropped");
  EXPECT_NE(v[3].Note.find("korvel init scaffolds \u2014 not a korvel verb"), std::string_view::npos);
}

// "korvel " keeps its name because the trailing blank is gone before the prefix is looked for, so
// no text follows it.
TEST(NormalizeVerb, UnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"korvel app dev", "app dev"},
      {"korvel  app\tdev ", "app dev"},
      {"korvel", "korvel"},
      {"korvel ", "korvel"},
      {"korvelx app", "korvelx app"},
      {"korvel korvel app", "korvel app"},  // only the first program name goes
      {"app\u0085dev", "app dev"},
      {"app\u00A0dev", "app dev"},
      {"app\u1680dev", "app dev"},
      {"app\u2000dev", "app dev"},
      {"app\u200Adev", "app dev"},
      {"app\u2028\u2029dev", "app dev"},
      {"app\u202Fdev", "app dev"},
      {"app\u205Fdev", "app dev"},
      {"app\u3000dev", "app dev"},
      {"app\u200Bdev", "app\u200Bdev"},  // zero-width space is not white space
      {"app\u2010dev", "app\u2010dev"},  // hyphen shares the E2 80 prefix
      {"app\u00E9 dev", "app\u00E9 dev"},
      {"a\xC2 b", "a\xC2 b"},           // invalid byte kept
      {"a\xE2\x80 b", "a\xE2\x80 b"},   // truncated sequence kept
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeVerb(c.in), c.want) << "input: " << c.in;
}

TEST(LookupVerb, MatchesWholeArgumentList) {
  struct Case {
    std::vector<std::string> args;
    std::string_view old;  // empty: no match
  };
  const Case cases[] = {
      {{"app", "dev"}, "korvel app dev"},
      {{"app  dev"}, "korvel app dev"},
      {{"korvel", "app", "dev"}, "korvel app dev"},
      {{"", "app", "", "dev", ""}, "korvel app dev"},
      {{"app\u3000invoke"}, "korvel app invoke"},
      {{"app", "init"}, "korvel app init"},
      {{"app", "verify"}, "korvel app verify"},
      {{"app", "dev", "--flag"}, ""},
      {{"app"}, ""},
      {{"APP", "dev"}, ""},
      {{""}, ""},
      {{}, ""},
      {{"korvel"}, ""},
  };
  for (const Case& c : cases) {
    // Every field starts non-empty, so a failed lookup that leaves Old or New untouched is caught.
    RetiredVerb row{"x", "y", "z", "w", "v"};
    const bool found = LookupVerb(c.args, &row);
    EXPECT_EQ(found, !c.old.empty()) << ::testing::PrintToString(c.args);
    // This holds on a miss too: `old` is then empty, and row.Old must have been reset to match.
    EXPECT_EQ(row.Old, c.old) << ::testing::PrintToString(c.args);
    if (!found) {
      EXPECT_EQ(row.New, "");
    }
  }
}

}  // namespace
}  // namespace korvel::cliretired
