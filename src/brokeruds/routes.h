// The governed callback routes: one row per governed verb, in a fixed order.
// The proxy builds upstream paths from them, and the HTTP face accepts
// exactly these paths from the app (the upstream path equals the app's path).
//
//   const AppRuntimeCallbackRoute* r = CallbackRouteFor("action");
//   std::string path = std::string(r->PathPrefix) + url::PathEscape(action);
//   for (const auto& row : AppRuntimeCallbackRoutes) ...   // table order
//
// A row has either a PathPrefix (the request's name is appended as one
// escaped path segment) or a fixed Path, never both. Method and Template
// describe the route; every call is a POST.
#ifndef KORVEL_BROKERUDS_ROUTES_H_
#define KORVEL_BROKERUDS_ROUTES_H_

#include <array>
#include <string_view>

namespace korvel::brokeruds {

struct AppRuntimeCallbackRoute {
  std::string_view Verb;
  std::string_view PathPrefix;
  std::string_view Path;
  std::string_view Method;
  std::string_view Template;
};

inline constexpr std::array<AppRuntimeCallbackRoute, 4> AppRuntimeCallbackRoutes = {{
    {"action", "/v1/actions/", "", "POST", "/v1/actions/{action}"},
    {"query", "", "/v1/query", "POST", "/v1/query"},
    {"synthesize", "", "/v1/synthesize", "POST", "/v1/synthesize"},
    {"fold_write", "/v1/folds/", "", "POST", "/v1/folds/{fold}"},
}};

// The first row whose Verb is `verb`, or null.
const AppRuntimeCallbackRoute* CallbackRouteFor(std::string_view verb);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_ROUTES_H_
