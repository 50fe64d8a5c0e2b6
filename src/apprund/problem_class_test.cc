/*
 * Table tests for the class rules and for the text tied to each class. Many rows of the first
 * table pair a status with a code that would lead elsewhere by itself, so that a row fails when
 * two rules swap places; its last rows reach the fallback. The second table pins each title and
 * URI in full, since apps may compare the URIs.
 */
#include "apprund/problem_class.h"

#include <gtest/gtest.h>

namespace korvel::apprund {
namespace {

TEST(ProblemClassFor, RulesInOrder) {
  struct Case {
    int status;
    const char* code;
    AppRefusalClass want;
  };
  // Rows 600, 499 and 0 sit outside the 500 to 599 range, and 599 on its upper edge, so a shifted
  // bound shows up here.
  const Case cases[] = {
      // code rules come before the status rules
      {500, "result_too_large", AppRefusalClass::kLimitExceeded},
      {413, "frame_too_large", AppRefusalClass::kLimitExceeded},
      {403, "frame_too_large", AppRefusalClass::kLimitExceeded},
      {500, "no_exchange_context", AppRefusalClass::kAppUsageError},
      {401, "no_exchange_context", AppRefusalClass::kAppUsageError},
      // status rules come before the table
      {503, "", AppRefusalClass::kPlatformRefusal},
      {599, "quota_limit_reached", AppRefusalClass::kPlatformRefusal},
      {500, "invalid_token", AppRefusalClass::kPlatformRefusal},
      {401, "invalid_token", AppRefusalClass::kPolicyDenied},
      {403, "rate_limit_exceeded", AppRefusalClass::kPolicyDenied},
      {429, "internal_error", AppRefusalClass::kLimitExceeded},
      {429, "", AppRefusalClass::kLimitExceeded},
      // the table
      {404, "document_not_readable", AppRefusalClass::kPolicyDenied},
      {400, "cap_exceeded", AppRefusalClass::kLimitExceeded},
      {409, "action_failed", AppRefusalClass::kPlatformRefusal},
      {400, "invalid_token", AppRefusalClass::kAppUsageError},
      // the rest
      {400, "no_such_code", AppRefusalClass::kAppUsageError},
      {400, "", AppRefusalClass::kAppUsageError},
      {600, "", AppRefusalClass::kAppUsageError},
      {499, "", AppRefusalClass::kAppUsageError},
      {0, "", AppRefusalClass::kAppUsageError},
  };
  // Status and code are printed on failure because several rows expect the same class.
  for (const Case& c : cases)
    EXPECT_EQ(problemClassFor(c.status, c.code), c.want) << c.status << " " << c.code;
}

TEST(ProblemTitleAndType, PerClass) {
  struct Case {
    AppRefusalClass c;
    const char* title;
    const char* uri;
  };
  // Written out as whole strings, not built from kProblemTagAuthority, so that a change to the
  // authority or to a class name fails the test.
  const Case cases[] = {
      {AppRefusalClass::kPolicyDenied, "the platform refused this request under its governance policy",
       "tag:korvel.dev,2026:problem:policy-denied"},
      {AppRefusalClass::kLimitExceeded, "a platform limit was exceeded",
       "tag:korvel.dev,2026:problem:limit-exceeded"},
      {AppRefusalClass::kPlatformRefusal, "the platform could not complete the request",
       "tag:korvel.dev,2026:problem:platform-refusal"},
      {AppRefusalClass::kAppUsageError, "the request was invalid",
       "tag:korvel.dev,2026:problem:app-usage-error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(problemTitle(c.c), c.title);
    EXPECT_EQ(problemTypeURI(c.c), c.uri);
  }
}

}  // namespace
}  // namespace korvel::apprund
