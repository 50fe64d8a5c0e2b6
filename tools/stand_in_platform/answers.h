// The stand-in platform's answers: one pure decision per request.
//
//   PlatformRequest req{.method = "POST", .target = "/v1/actions/hello",
//                       .authorization = "Bearer tok", .body = "{}"};
//   PlatformAnswer a = AnswerFor(req, "tok");   // 200 with a JSON body
//
// Every answer body is JSON. Refusals carry the platform's error body:
// "code", "message", "requestId" and, where they apply, "bound", "counted"
// and "quotaKey".
//
//   POST /v1/actions/hello       200 {"action":"hello","message":...,"params":<the body>}
//   POST /v1/actions/revoked     403 code key_revoked
//   POST /v1/actions/busy        429 Retry-After: 30, code quota_limit_reached,
//                                    bound 100, counted 100
//   POST /v1/actions/<other>     404 code action_not_found
//   POST /v1/query               200 {"rows":[],"params":<the body>}
//   POST /v1/synthesize          200 {"text":...}
//   POST /v1/folds/<fold>        200 {"fold":<fold>,"written":true}
//   POST /api/workspaces/<ws>/apps/<app>/manifest/verify
//                                200 with the verdict of manifest_verdict.h
//
// Checked in this order: a path outside that list gives 404 not_found;
// another method than POST gives 405 method_not_allowed; an Authorization
// header other than "Bearer " followed by the token gives 401 unauthorized;
// a body that is not JSON gives 400 bad_request (an empty governed-call body
// is fine; a verify body must be an object with a "manifest" string).
#ifndef KORVEL_TOOLS_STAND_IN_PLATFORM_ANSWERS_H_
#define KORVEL_TOOLS_STAND_IN_PLATFORM_ANSWERS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::standin {

struct PlatformRequest {
  std::string method;
  std::string target;         // path and query, as sent
  std::string authorization;  // the Authorization header, "" when absent
  std::string body;
};

struct PlatformAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type/Length
  std::string body;  // JSON
  std::string code;  // the refusal code, "" for a success; for the log line
};

PlatformAnswer AnswerFor(const PlatformRequest& req, std::string_view token);

}  // namespace korvel::standin

#endif  // KORVEL_TOOLS_STAND_IN_PLATFORM_ANSWERS_H_
