// The texts of renderObserver (render_observer.h), for render_observer.cc and
// its test.
#ifndef KORVEL_CLI_RENDER_OBSERVER_INTERNAL_H_
#define KORVEL_CLI_RENDER_OBSERVER_INTERNAL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::cli {

// The report OnCall prints for these values ("" for a success).
std::string renderCall(int status, std::string_view body, const base::Error& err);

// The top-level "code" of a problem document; "unknown" when the bytes do
// not decode as a JSON object with a non-empty text "code".
std::string extractProblemCode(std::string_view body);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_RENDER_OBSERVER_INTERNAL_H_
