// The proxy's HTTP face: governed calls over plain HTTP/1.1 on the proxy's
// socket, answered with the platform's body (status 200) or a problem
// document.
//
//   httpFace face(env, completed);      // the handler of one connection
//   co_await serveHTTPConn(sock, buf, env.p.timers, face);
//
// For each request the face asks env.p.localDrain to admit it; a refused
// request is shed with status 503, "Connection: close" and a problem
// document, and is neither logged nor observed. An admitted one goes to
// ServeHTTP, its response is sent, then the gate is left. After every
// request, served or shed, the face calls `completed` (which may be called
// any number of times and acts once).
//
// ServeHTTP, in order, each refusal ending the request: route (404, 405,
// 400), Bearer peer-auth token (401), exchange handle when the proxy keeps a
// registry (403), body of at most 1 MiB (413), Validate and buildUpstreamPath
// (400), the upstream call (502 when it fails; a call whose app hangs up is
// cancelled), then the relay: any 2xx as 200 with Content-Type
// application/json and the platform's body; any other status as a problem
// document carrying the platform's status, code and fields. Every request
// that reaches ServeHTTP is reported to the observer exactly once.
#ifndef KORVEL_APPRUND_HTTP_FACE_H_
#define KORVEL_APPRUND_HTTP_FACE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apprund/asio.h"
#include "apprund/http_conn.h"
#include "apprund/proxy.h"
#include "base/error.h"

namespace korvel::apprund {

// The shedding wrapper around ServeHTTP, as the handler of one connection.
class httpFace final : public httpHandler {
 public:
  httpFace(const servingEnv& env, std::function<void()> completed)
      : env_(env), completed_(std::move(completed)) {}
  awaitable<void> serve(httpExchange& ex) override;

 private:
  const servingEnv& env_;
  std::function<void()> completed_;
};

// Answers one admitted request: fills in ex.response() (the caller sends it).
awaitable<void> ServeHTTP(const servingEnv& env, httpExchange& ex);

// The largest request body the face accepts.
inline constexpr int64_t kMaxRequestBodyBytes = 1 << 20;

struct routeMatch {
  std::string verb;    // empty unless matched
  std::string action;  // the decoded suffix of a prefix route; empty for a fixed path
  int status = 0;      // 0 when matched; else 404, 405 or 400
  bool matched = false;
};

// Matches `method` and the once-decoded request `path` against
// brokeruds::AppRuntimeCallbackRoutes in table order: no row -> 404; a
// method other than exactly "POST" -> 405; a prefix row with an empty
// suffix, or a suffix that fails a second percent-decoding -> 400.
routeMatch matchCallbackRoute(std::string_view method, std::string_view path);

// The token of an Authorization header value "Bearer <token>" (scheme
// prefix exact, seven bytes; the token may be empty or hold blanks); "" for
// any other value.
std::string_view bearerToken(std::string_view authorization);

// Reads the body of `ex` to its end, but never more than limit + 1 bytes
// (a declared length over the limit is refused before reading). Errors:
// "apprund: read request body: <cause>" (wrapping the cause) and
// "apprund: request body exceeds <limit> bytes".
awaitable<base::Error> readLimitedBody(httpExchange& ex, int64_t limit, std::string* out);

// A Retry-After value in whole seconds: an optional sign and decimal digits
// within int64; empty, negative, malformed (an HTTP date too) -> none.
std::optional<int64_t> parseRetryAfterSeconds(std::string_view value);

// The code of a refusal the proxy makes itself: 401 "invalid_token", 404
// "not_found", 405 "method_not_allowed", 413 "payload_too_large", 502
// "platform_unreachable", anything else "bad_request".
std::string_view localRefusalCode(int status);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_HTTP_FACE_H_
