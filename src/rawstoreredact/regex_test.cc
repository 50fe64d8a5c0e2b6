#include "rawstoreredact/regex.h"

#include <gtest/gtest.h>

namespace korvel::rawstoreredact {
namespace {

std::string dash(const RE2& re, std::string_view text) {
  return ReplaceAll(re, text, [](std::string_view, std::string* out) { out->push_back('-'); });
}

TEST(ReplaceAll, WordBoundarySeesTextBeforeTheSearchPosition) {
  const RE2& re = *CompileLatin1(R"(\bab)");
  // After replacing the first "ab" the search resumes inside "abab": the
  // second "ab" follows a word character and must not match.
  EXPECT_EQ(dash(re, "ab abab xab"), "- -ab xab");
}

TEST(ReplaceAll, EmptyMatchesFollowTheLeftmostFirstRules) {
  const RE2& re = *CompileLatin1("a*");
  EXPECT_EQ(dash(re, "baaac"), "-b-c-");
  EXPECT_EQ(dash(re, ""), "-");
}

TEST(ReplaceAll, PassesEachMatchAndKeepsBytesOutsideMatches) {
  const RE2& re = *CompileLatin1(R"((\w+)=\S+)");
  std::string out = ReplaceAll(re, "\xff k=v \xfe j=w", [](std::string_view m, std::string* o) {
    o->append("[").append(m).append("]");
  });
  EXPECT_EQ(out, "\xff [k=v] \xfe [j=w]");
  // Latin-1: \S takes bytes that are not valid UTF-8.
  EXPECT_EQ(dash(re, "a=\xff\xfe b"), "- b");
}

}  // namespace
}  // namespace korvel::rawstoreredact
