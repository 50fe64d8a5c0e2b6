#include "apprund/http_face.h"

#include <array>
#include <charconv>
#include <utility>

#include "apprund/body_read.h"
#include "apprund/governed_call.h"
#include "apprund/observer.h"
#include "apprund/problem.h"
#include "apprund/texts.h"
#include "apprund/upstream.h"
#include "base/url.h"
#include "brokeruds/request.h"
#include "brokeruds/routes.h"
#include "brokeruds/validate.h"

namespace korvel::apprund {
namespace {

constexpr std::string_view kExchangeHeader = "X-Korvel-Exchange";

// A refusal the proxy makes itself: only status, code and detail.
std::string writeLocalProblem(httpExchange& ex, int status, std::string_view code,
                              std::string_view detail) {
  return writeProblem(ex.response(), {.status = status,
                                      .detail = std::string(detail),
                                      .code = std::string(code)});
}

// The request's refusal after routing: written, then reported with status 0.
void refuse(const proxy& p, httpExchange& ex, const routeMatch& route, int status,
            std::string_view code, std::string_view detail) {
  std::string doc = writeLocalProblem(ex, status, code, detail);
  observe(p, route.verb, route.action, 0, doc, base::Error());
}

// The HTTP wording of a call's outcome, observed.
void relay(const proxy& p, httpExchange& ex, const routeMatch& route, callOutcome&& out) {
  switch (out.what) {
    case callOutcome::kind::kRefused:
      refuse(p, ex, route, 400, "bad_request", out.refusal.Error);
      return;
    case callOutcome::kind::kFailed: {
      std::string_view code = base::Is(out.err, ErrUpstreamResponseExceeded)
                                  ? "result_too_large"
                                  : "platform_unreachable";
      std::string doc = writeLocalProblem(ex, 502, code, out.err.message());
      observe(p, route.verb, route.action, 0, doc, out.err);
      return;
    }
    case callOutcome::kind::kAnswered:
      break;
  }
  if (out.status >= 200 && out.status <= 299) {
    observe(p, route.verb, route.action, out.status, "", base::Error());
    ex.response().SetHeader("Content-Type", "application/json");
    ex.response().Write(200, out.body);
    return;
  }
  // An answer with an interim status or 304 has no body, so the document
  // could not reach the app (and a 101 would tell it the protocol changed):
  // such a status is answered as 502. The console still shows the platform's.
  const bool bodiless = out.status < 200 || out.status == 304;
  const int status = bodiless ? 502 : out.status;
  std::string doc;
  if (out.refused.code.empty()) {
    doc = writeLocalProblem(ex, status, "", fmt::format("upstream returned status {}", out.status));
  } else {
    upstreamErrorBody& e = out.refused;
    Problem problem{.status = status,
                    .detail = std::move(e.message),
                    .code = std::move(e.code),
                    .bound = e.bound,
                    .counted = e.counted,
                    .retry_after = parseRetryAfterSeconds(out.retryAfter),
                    .request_id = std::move(e.requestId)};
    if (!e.quotaKey.empty()) problem.quota_key = std::move(e.quotaKey);
    doc = writeProblem(ex.response(), std::move(problem));
  }
  observe(p, route.verb, route.action, out.status, doc, base::Error());
}

// 7-12. The call, cancelled if the app hangs up meanwhile, and the relay.
// (A coroutine of its own: ServeHTTP's frame stays small enough for the
// loop's recycled memory.)
awaitable<void> callAndRelay(const servingEnv& env, httpExchange& ex, const routeMatch& route,
                             const brokeruds::Request& req, const std::string& credential) {
  callCanceller hangUp;
  ex.onPeerGone([&hangUp] { hangUp.cancel(); });
  callOutcome out;
  const callLabels labels{route.verb, route.action};
  co_await governedCall(env, kHTTPLog, labels, req, credential,
                        {.allowReadBack = false, .canceller = &hangUp}, &out);
  ex.onPeerGone(nullptr);
  relay(env.p, ex, route, std::move(out));
}

}  // namespace

routeMatch matchCallbackRoute(std::string_view method, std::string_view path) {
  routeMatch m;
  const brokeruds::AppRuntimeCallbackRoute* row = nullptr;
  std::string_view suffix;
  bool by_prefix = false;
  for (const auto& r : brokeruds::AppRuntimeCallbackRoutes) {
    if (!r.Path.empty() && path == r.Path) {
      row = &r;
      break;
    }
    if (!r.PathPrefix.empty() && path.starts_with(r.PathPrefix)) {
      row = &r;
      suffix = path.substr(r.PathPrefix.size());
      by_prefix = true;
      break;
    }
  }
  if (row == nullptr) {
    m.status = 404;
    return m;
  }
  if (method != "POST") {
    m.status = 405;
    return m;
  }
  if (by_prefix) {
    std::string action;
    if (suffix.empty() || !base::url::PathUnescape(suffix, &action).ok()) {
      m.status = 400;
      return m;
    }
    m.action = std::move(action);
  }
  m.verb = std::string(row->Verb);
  m.matched = true;
  return m;
}

std::string_view bearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  if (!authorization.starts_with(kScheme)) return {};
  return authorization.substr(kScheme.size());
}

awaitable<base::Error> readLimitedBody(httpExchange& ex, int64_t limit, std::string* out) {
  out->clear();
  const auto too_large = [limit] {
    return base::Errorf("apprund: request body exceeds {} bytes", limit);
  };
  // A declared length over the limit is refused without reading the body.
  if (auto len = ex.contentLength(); len && *len > static_cast<uint64_t>(limit))
    co_return too_large();
  auto read = [&ex](char* into, size_t n, size_t* got) { return ex.readBody(into, n, got); };
  base::Error err =
      co_await readBodyInto(read, ex.contentLength(), static_cast<size_t>(limit) + 1, out);
  if (!err.ok()) co_return base::Wrapf(err, "apprund: read request body: {}", err.message());
  if (out->size() > static_cast<size_t>(limit)) co_return too_large();
  co_return base::Error();
}

std::optional<int64_t> parseRetryAfterSeconds(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::string_view digits = value;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign so that the int64 range is exactly what is accepted.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), n);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size() || n < 0)
    return std::nullopt;
  return n;
}

std::string_view localRefusalCode(int status) {
  switch (status) {
    case 401: return "invalid_token";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 413: return "payload_too_large";
    case 502: return "platform_unreachable";
    default: return "bad_request";
  }
}

awaitable<void> ServeHTTP(const servingEnv& env, httpExchange& ex) {
  const proxy& p = env.p;
  // 1. Route, before anything else: a wrong path or method is reported as
  // such whatever the token or the body.
  routeMatch route = matchCallbackRoute(ex.method(), ex.path());
  if (!route.matched) {
    std::string doc = writeLocalProblem(
        ex, route.status, localRefusalCode(route.status),
        fmt::format("no governed callback route for {} {}", ex.method(), ex.path()));
    observe(p, "", "", 0, doc, base::Error());
    co_return;
  }

  // 2, 3. Peer authentication, then the credential: the session's, or the
  // exchange's when the proxy keeps a registry.
  std::string_view token = bearerToken(ex.header("Authorization"));
  const callLabels labels{route.verb, route.action};
  std::string credential;
  switch (authorize(p, kHTTPLog, token, p.exchanges ? ex.header(kExchangeHeader) : "", labels,
                    &credential)) {
    case authVerdict::kOK:
      break;
    case authVerdict::kBadToken:
      refuse(p, ex, route, 401, "invalid_token", kInvalidAuthToken);
      co_return;
    case authVerdict::kNoExchangeHandle:
    case authVerdict::kUnresolvableHandle:
      refuse(p, ex, route, 403, "no_exchange_context", kNoExchangeContext);
      co_return;
  }

  // 4. Body, only now: a 413 never hides a 404, 405 or 401.
  // (Most bodies arrive with their header: taken at once.)
  std::string body;
  base::Error bodyErr;
  if (!ex.readBufferedBody(static_cast<size_t>(kMaxRequestBodyBytes), &body, &bodyErr))
    bodyErr = co_await readLimitedBody(ex, kMaxRequestBodyBytes, &body);
  if (!bodyErr.ok()) {
    refuse(p, ex, route, 413, "payload_too_large", "request body too large");
    co_return;
  }

  // 5, 6. The internal request, checked like a framed one.
  brokeruds::Request req;
  req.Kind = std::string(brokeruds::KindAction);
  req.Verb = route.verb;
  req.Action = route.action.empty() ? route.verb : route.action;
  req.ParamsJSON = std::move(body);
  req.AuthToken = std::string(token);
  if (base::Error err = brokeruds::Validate(req); !err.ok()) {
    refuse(p, ex, route, 400, "bad_request", err.message());
    co_return;
  }

  co_await callAndRelay(env, ex, route, req, credential);
}

awaitable<void> httpFace::serve(httpExchange& ex) {
  const proxy& p = env_.p;
  if (!p.localDrain->enter()) {
    ex.response().SetHeader("Connection", "close");
    writeLocalProblem(ex, 503, "", kShedDetail);
    completed_();
    co_return;
  }
  // Leave the gate and complete on every way out.
  struct exit {
    const proxy& p;
    const std::function<void()>& completed;
    ~exit() {
      p.localDrain->leave();
      completed();
    }
  } on_exit{p, completed_};
  co_await ServeHTTP(env_, ex);
  co_await ex.send();  // the exchange ends once its answer is out
}

}  // namespace korvel::apprund
