// The table behind LookupRefusalClass (app_refusal_class.h), for
// app_refusal_class.cc and its test.
#ifndef KORVEL_TYPES_APP_REFUSAL_CLASS_INTERNAL_H_
#define KORVEL_TYPES_APP_REFUSAL_CLASS_INTERNAL_H_

#include <string_view>
#include <unordered_map>

#include "types/app_refusal_class.h"

namespace korvel::types {

// Platform error code -> class, 280 rows. A code that is absent counts as
// kAppUsageError by the callers' rules.
const std::unordered_map<std::string_view, AppRefusalClass>& refusalClassByCode();

}  // namespace korvel::types

#endif  // KORVEL_TYPES_APP_REFUSAL_CLASS_INTERNAL_H_
