#include "types/app_refusal_class.h"
#include "types/app_refusal_class_internal.h"

#include <gtest/gtest.h>

#include <map>

namespace korvel::types {
namespace {

TEST(RefusalClassByCode, HasEveryRowOnceWithTheRightClassSizes) {
  const auto& table = refusalClassByCode();
  EXPECT_EQ(table.size(), 280u);  // a duplicated code would collapse a row
  std::map<AppRefusalClass, int> per_class;
  for (const auto& [code, c] : table) per_class[c]++;
  EXPECT_EQ(per_class[AppRefusalClass::kPolicyDenied], 32);
  EXPECT_EQ(per_class[AppRefusalClass::kLimitExceeded], 5);
  EXPECT_EQ(per_class[AppRefusalClass::kPlatformRefusal], 25);
  EXPECT_EQ(per_class[AppRefusalClass::kAppUsageError], 218);
}

TEST(RefusalClassByCode, SampleRowsFromEachClass) {
  struct Row {
    const char* code;
    AppRefusalClass want;
  };
  const Row rows[] = {
      {"unauthorized", AppRefusalClass::kPolicyDenied},
      {"key_revoked", AppRefusalClass::kPolicyDenied},
      {"document_not_readable", AppRefusalClass::kPolicyDenied},
      {"voice_input_disabled", AppRefusalClass::kPolicyDenied},
      {"quota_limit_reached", AppRefusalClass::kLimitExceeded},
      {"rate_limit_exceeded", AppRefusalClass::kLimitExceeded},
      {"cap_exceeded", AppRefusalClass::kLimitExceeded},
      {"no_model_configured", AppRefusalClass::kPlatformRefusal},
      {"internal_error", AppRefusalClass::kPlatformRefusal},
      {"voice_provider_unreachable", AppRefusalClass::kPlatformRefusal},
      {"activation_required", AppRefusalClass::kAppUsageError},
      {"invalid_token", AppRefusalClass::kAppUsageError},
      {"ontology.link.inverse_name_collision_with_forward", AppRefusalClass::kAppUsageError},
      {"classifications.override.cannot_widen", AppRefusalClass::kAppUsageError},
      {"payload_too_large", AppRefusalClass::kAppUsageError},
      {"env_name_collision", AppRefusalClass::kAppUsageError},
  };
  for (const Row& r : rows) {
    auto got = LookupRefusalClass(r.code);
    ASSERT_TRUE(got.has_value()) << r.code;
    EXPECT_EQ(*got, r.want) << r.code;
  }
}

TEST(RefusalClassByCode, CodesDecidedBeforeTheTableAreAbsent) {
  for (const char* code : {"frame_too_large", "result_too_large", "no_exchange_context", "",
                           "Unauthorized"})
    EXPECT_FALSE(LookupRefusalClass(code).has_value()) << code;
}

TEST(RefusalClassName, WireNames) {
  EXPECT_EQ(RefusalClassName(AppRefusalClass::kPolicyDenied), "policy-denied");
  EXPECT_EQ(RefusalClassName(AppRefusalClass::kLimitExceeded), "limit-exceeded");
  EXPECT_EQ(RefusalClassName(AppRefusalClass::kAppUsageError), "app-usage-error");
  EXPECT_EQ(RefusalClassName(AppRefusalClass::kPlatformRefusal), "platform-refusal");
}

}  // namespace
}  // namespace korvel::types
