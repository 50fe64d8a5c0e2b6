// The refusal class of a problem document, and the class's title and type URI.
//
//   AppRefusalClass c = problemClassFor(429, "");       // kLimitExceeded
//   problemTitle(c);   // "a platform limit was exceeded"
//   problemTypeURI(c); // "tag:korvel.dev,2026:problem:limit-exceeded"
//
// Pure functions over fixed tables; safe from any thread.
#ifndef KORVEL_APPRUND_PROBLEM_CLASS_H_
#define KORVEL_APPRUND_PROBLEM_CLASS_H_

#include <string>
#include <string_view>

#include "types/app_refusal_class.h"

namespace korvel::apprund {

using types::AppRefusalClass;

// The authority of every problem type URI (RFC 4151 tag). Fixed for all time:
// apps may compare type URIs.
inline constexpr std::string_view kProblemTagAuthority = "korvel.dev";

// The first rule that applies decides:
//   1. code frame_too_large or result_too_large -> limit-exceeded
//   2. code no_exchange_context                 -> app-usage-error
//   3. status 500..599                          -> platform-refusal
//   4. status 401 or 403                        -> policy-denied
//   5. status 429                               -> limit-exceeded
//   6. a non-empty code found in the platform's code table -> its class
//   7. otherwise                                -> app-usage-error
AppRefusalClass problemClassFor(int status, std::string_view code);

std::string_view problemTitle(AppRefusalClass c);

// "tag:" + kProblemTagAuthority + ",2026:problem:" + the class's name.
std::string problemTypeURI(AppRefusalClass c);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_PROBLEM_CLASS_H_
