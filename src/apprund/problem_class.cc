/*
 * Maps a status and code to a refusal class by a chain of early returns, and each class to its
 * title and type URI.
 */
#include "apprund/problem_class.h"

namespace korvel::apprund {

AppRefusalClass problemClassFor(int status, std::string_view code) {
  if (code == "frame_too_large" || code == "result_too_large") return AppRefusalClass::kLimitExceeded;
  if (code == "no_exchange_context") return AppRefusalClass::kAppUsageError;
  // The status rules return before the table is consulted: document_not_readable gives
  // policy-denied with 404 but platform-refusal with 500.
  if (status >= 500 && status <= 599) return AppRefusalClass::kPlatformRefusal;
  if (status == 401 || status == 403) return AppRefusalClass::kPolicyDenied;
  if (status == 429) return AppRefusalClass::kLimitExceeded;
  if (!code.empty())
    if (auto found = types::LookupRefusalClass(code)) return *found;
  return AppRefusalClass::kAppUsageError;
}

std::string_view problemTitle(AppRefusalClass c) {
  switch (c) {
    case AppRefusalClass::kPolicyDenied:
      return "the platform refused this request under its governance policy";
    case AppRefusalClass::kLimitExceeded:
      return "a platform limit was exceeded";
    case AppRefusalClass::kPlatformRefusal:
      return "the platform could not complete the request";
    // Shares the return after the switch, which also gives a value outside the enumerators a
    // title.
    case AppRefusalClass::kAppUsageError:
      break;
  }
  return "the request was invalid";
}

std::string problemTypeURI(AppRefusalClass c) {
  std::string uri = "tag:";
  uri += kProblemTagAuthority;
  uri += ",2026:problem:";
  uri += types::RefusalClassName(c);
  return uri;
}

}  // namespace korvel::apprund
