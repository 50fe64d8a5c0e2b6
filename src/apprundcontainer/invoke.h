// Sends one action invocation to the app at an AF_UNIX socket path.
//
//   int status = 0;
//   std::string body;
//   Error err = Invoke(ctx, socket_path, "hello", "{}", 32 << 20, &status, &body);
//
// POST http://unix/invoke/<action> with Content-Type application/json and the
// body sent with a Content-Length. Redirects are followed, each hop over the
// same socket. `ctx` bounds dial, request, answer and body; there is no
// time-out of its own. Any status is a result; *status is set whenever an
// answer arrived, also beside a body read error or a cap overrun
// (ErrContainerResponseExceeded). Call WaitReady first.
#ifndef KORVEL_APPRUNDCONTAINER_INVOKE_H_
#define KORVEL_APPRUNDCONTAINER_INVOKE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace korvel::apprundcontainer {

base::Error Invoke(const base::Context& ctx, const std::string& socket_path,
                   std::string_view action, std::string_view body, int64_t cap, int* status,
                   std::string* out);

}  // namespace korvel::apprundcontainer

#endif  // KORVEL_APPRUNDCONTAINER_INVOKE_H_
