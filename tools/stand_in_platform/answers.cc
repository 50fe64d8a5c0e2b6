/*
 * Turns one parsed request into a status, headers and a JSON body. AnswerFor strips the query,
 * picks a route from the path, then checks the method and the credential before a route handler
 * looks at the body. Refusals take their body from errorWriter, which gives each a code, a message
 * and a fresh request id. The request counter is the one piece of state kept here between calls;
 * it is atomic because connection threads may ask for answers at the same time.
 */
#include "answers.h"

#include <atomic>
#include <cstdio>

#include "base/json.h"
#include "manifest_verdict.h"

namespace korvel::standin {
namespace json = base::json;

namespace {

constexpr std::string_view kActionsPrefix = "/v1/actions/";
constexpr std::string_view kFoldsPrefix = "/v1/folds/";

std::atomic<unsigned> request_counter{0};

// The increment comes first, so the first id is req-000001. Six digits is a minimum width: 1234567
// gives req-1234567.
std::string nextRequestId() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "req-%06u", ++request_counter);
  return buf;
}

// The platform's error body, with the fields every refusal carries.
json::ObjectWriter errorWriter(std::string_view code, std::string_view message) {
  // Returned unfinished so that a caller can append fields before Finish(), as the busy action
  // does with its quota numbers.
  json::ObjectWriter w;
  w.String("code", code).String("message", message).String("requestId", nextRequestId());
  return w;
}

// The code goes into the body for the client and into PlatformAnswer::code for the log line.
PlatformAnswer refusal(int status, std::string_view code, std::string_view message) {
  return {status, {}, errorWriter(code, message).Finish(), std::string(code)};
}

PlatformAnswer ok(std::string body) { return {200, {}, std::move(body), ""}; }

// substr clamps its length, so a string shorter than the prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The request body as a JSON value to echo back: "null" when empty.
bool paramsOf(const std::string& body, std::string* out) {
  if (body.empty()) {
    *out = "null";
    return true;
  }
  // A failed Compact is what callers turn into the bad_request answer.
  return json::Compact(body, out).ok();
}

PlatformAnswer badParams() { return refusal(400, "bad_request", "the request body is not valid JSON"); }

PlatformAnswer action(std::string_view name, const std::string& body) {
  // The refusals by name come before the body is parsed, so a malformed body sent to revoked, busy
  // or an unknown action still gets 403, 429 or 404, not 400.
  if (name == "revoked")
    return refusal(403, "key_revoked", "this development session was revoked; its token is no longer accepted");
  if (name == "busy") {
    // Built by hand because refusal() has no way to add a header or extra fields.
    PlatformAnswer a{429, {{"Retry-After", "30"}},
                     errorWriter("quota_limit_reached", "action quota reached: 100 of 100 calls in this window")
                         .Int("bound", 100)
                         .Int("counted", 100)
                         .String("quotaKey", "actions.per_minute")
                         .Finish(),
                     "quota_limit_reached"};
    return a;
  }
  if (name != "hello")
    return refusal(404, "action_not_found",
                   "no action named " + json::Quote(name) + " is published in this workspace");
  std::string params;
  if (!paramsOf(body, &params)) return badParams();
  json::ObjectWriter w;
  w.String("action", "hello").String("message", "hello from the platform").Raw("params", params);
  return ok(w.Finish());
}

// "/api/workspaces/<ws>/apps/<app>/manifest/verify": true and the two names.
bool matchVerifyPath(std::string_view path, std::string* ws, std::string* app) {
  constexpr std::string_view kHead = "/api/workspaces/";
  constexpr std::string_view kMiddle = "/apps/";
  constexpr std::string_view kTail = "/manifest/verify";
  // The length check keeps head and tail from sharing a slash. "/api/workspaces/manifest/verify"
  // has 31 characters and matches both, but they need 16 + 16 = 32; the subtraction below would
  // wrap around.
  if (!startsWith(path, kHead) || path.size() < kHead.size() + kTail.size()) return false;
  if (path.substr(path.size() - kTail.size()) != kTail) return false;
  std::string_view inner = path.substr(kHead.size(), path.size() - kHead.size() - kTail.size());
  // For "/api/workspaces/w1/apps/demo/manifest/verify" inner is "w1/apps/demo" and mid is 2,
  // giving "w1" and "demo". A slash left in either name, or an empty name, makes the match fail
  // below.
  size_t mid = inner.find(kMiddle);
  if (mid == std::string_view::npos) return false;
  *ws = std::string(inner.substr(0, mid));
  *app = std::string(inner.substr(mid + kMiddle.size()));
  return !ws->empty() && !app->empty() && ws->find('/') == std::string::npos &&
         app->find('/') == std::string::npos;
}

PlatformAnswer verify(const std::string& body) {
  json::Value v;
  std::string manifest;
  // The order of the conditions matters: Find is called once v is known to be an object, and its
  // result is dereferenced after the null check.
  bool has_manifest = json::Parse(body, &v).ok() && v.type == json::Type::kObject &&
                      v.Find("manifest") != nullptr &&
                      v.Find("manifest")->type == json::Type::kString;
  if (!has_manifest)
    return refusal(400, "bad_request", "the body must be a JSON object with a \"manifest\" string");
  return ok(VerdictBodyFor(v.Find("manifest")->text));
}

}  // namespace

PlatformAnswer AnswerFor(const PlatformRequest& req, std::string_view token) {
  std::string_view path = req.target;
  if (size_t q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);

  enum class Route { kAction, kQuery, kSynthesize, kFold, kVerify } route;
  std::string name, ws, app;
  // A bare "/v1/actions/" is no route and ends as not_found, while an unknown name after it
  // reaches action() and gets action_not_found.
  if (startsWith(path, kActionsPrefix) && path.size() > kActionsPrefix.size()) {
    route = Route::kAction;
    name = path.substr(kActionsPrefix.size());
  } else if (path == "/v1/query") {
    route = Route::kQuery;
  } else if (path == "/v1/synthesize") {
    route = Route::kSynthesize;
  } else if (startsWith(path, kFoldsPrefix) && path.size() > kFoldsPrefix.size()) {
    route = Route::kFold;
    name = path.substr(kFoldsPrefix.size());
  } else if (matchVerifyPath(path, &ws, &app)) {
    route = Route::kVerify;
  } else {
    return refusal(404, "not_found", "no platform endpoint at " + std::string(path));
  }

  if (req.method != "POST")
    return refusal(405, "method_not_allowed", req.method + " is not allowed here; use POST");
  // An empty token refuses everyone; without that test a header of just "Bearer " would match it.
  // The comparison is exact, including case and spacing.
  if (token.empty() || req.authorization != "Bearer " + std::string(token))
    return refusal(401, "unauthorized", "the bearer credential was not accepted");

  std::string params;
  switch (route) {
    case Route::kAction:
      return action(name, req.body);
    case Route::kQuery:
      if (!paramsOf(req.body, &params)) return badParams();
      return ok(json::ObjectWriter().Raw("rows", "[]").Raw("params", params).Finish());
    case Route::kSynthesize:
      // The body is parsed here just to reject invalid JSON; the answer does not use it.
      if (!paramsOf(req.body, &params)) return badParams();
      return ok(json::ObjectWriter().String("text", "a synthesized answer from the platform").Finish());
    case Route::kFold:
      if (!paramsOf(req.body, &params)) return badParams();
      return ok(json::ObjectWriter().String("fold", name).Bool("written", true).Finish());
    case Route::kVerify:
      return verify(req.body);
  }
  return refusal(500, "internal", "unreachable");
}

}  // namespace korvel::standin
