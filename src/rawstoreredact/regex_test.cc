#include "rawstoreredact/regex.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvel::rawstoreredact {
namespace {

std::string dash(const RE2& re, std::string_view text) {
  return ReplaceAll(re, text, [](std::string_view, std::string* out) { out->push_back('-'); });
}

TEST(ReplaceAll, WordBoundarySeesTextBeforeTheSearchPosition) {
  const std::unique_ptr<const RE2> owned(CompileLatin1(R"(\bab)"));
  const RE2& re = *owned;
  // After replacing the first "ab" the search resumes inside "abab": the
  // second "ab" follows a word character and must not match.
  EXPECT_EQ(dash(re, "ab abab xab"), "- -ab xab");
}

TEST(ReplaceAll, EmptyMatchesFollowTheLeftmostFirstRules) {
  const std::unique_ptr<const RE2> owned(CompileLatin1("a*"));
  const RE2& re = *owned;
  EXPECT_EQ(dash(re, "baaac"), "-b-c-");
  EXPECT_EQ(dash(re, ""), "-");
}

TEST(ReplaceAll, PassesEachMatchAndKeepsBytesOutsideMatches) {
  const std::unique_ptr<const RE2> owned(CompileLatin1(R"((\w+)=\S+)"));
  const RE2& re = *owned;
  std::string out = ReplaceAll(re, "\xff k=v \xfe j=w", [](std::string_view m, std::string* o) {
    o->append("[").append(m).append("]");
  });
  EXPECT_EQ(out, "\xff [k=v] \xfe [j=w]");
  // Latin-1: \S takes bytes that are not valid UTF-8.
  EXPECT_EQ(dash(re, "a=\xff\xfe b"), "- b");
}

}  // namespace
}  // namespace korvel::rawstoreredact
