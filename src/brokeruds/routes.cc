/*
 * Finds a governed route by comparing verbs exactly, letter case included, in table order.
 */
#include "brokeruds/routes.h"

namespace korvel::brokeruds {

const AppRuntimeCallbackRoute* CallbackRouteFor(std::string_view verb) {
  for (const auto& row : AppRuntimeCallbackRoutes)
    if (row.Verb == verb) return &row;
  return nullptr;
}

}  // namespace korvel::brokeruds
