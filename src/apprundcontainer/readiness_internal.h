// One readiness probe, for readiness.cc and the fuzz target of the app's
// answers.
#ifndef KORVEL_APPRUNDCONTAINER_READINESS_INTERNAL_H_
#define KORVEL_APPRUNDCONTAINER_READINESS_INTERNAL_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"

namespace korvel::apprundcontainer {

// One probe through `client`: *ready is true exactly when the app answered
// 200. *connected is set when a connection was made. The body is not read.
base::Error probeReadyz(const base::Context& ctx, base::http::Client& client,
                        const std::string& socket_path, bool* ready, bool* connected);

}  // namespace korvel::apprundcontainer

#endif  // KORVEL_APPRUNDCONTAINER_READINESS_INTERNAL_H_
