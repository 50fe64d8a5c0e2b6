// The four classes into which the platform's refusals fall, and the fixed
// table that classes the platform's error codes.
//
//   AppRefusalClass c = AppRefusalClass::kLimitExceeded;
//   RefusalClassName(c) == "limit-exceeded";
//   if (auto found = LookupRefusalClass("key_revoked")) ...  // kPolicyDenied
//
// The table is built once, on first use, and is read-only afterwards: safe to
// read from any number of threads.
#ifndef KORVEL_TYPES_APP_REFUSAL_CLASS_H_
#define KORVEL_TYPES_APP_REFUSAL_CLASS_H_

#include <optional>
#include <string_view>

namespace korvel::types {

enum class AppRefusalClass {
  kPolicyDenied,     // "policy-denied"
  kLimitExceeded,    // "limit-exceeded"
  kAppUsageError,    // "app-usage-error"
  kPlatformRefusal,  // "platform-refusal"
};

// The class's wire name, e.g. "policy-denied".
std::string_view RefusalClassName(AppRefusalClass c);

// The class of a platform error code, from a fixed table of 280 codes, or
// nothing when the table lacks it (such a code counts as kAppUsageError by the
// callers' rules).
std::optional<AppRefusalClass> LookupRefusalClass(std::string_view code);

}  // namespace korvel::types

#endif  // KORVEL_TYPES_APP_REFUSAL_CLASS_H_
