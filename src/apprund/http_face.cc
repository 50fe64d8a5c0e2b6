#include "apprund/http_face.h"

#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include "apprund/exchange.h"
#include "apprund/forward.h"
#include "apprund/observer.h"
#include "apprund/problem.h"
#include "apprund/upstream.h"
#include "base/url.h"
#include "brokeruds/request.h"
#include "brokeruds/routes.h"
#include "brokeruds/validate.h"

namespace korvel::apprund {
namespace {

constexpr std::string_view kShedDetail =
    "the local governed proxy is shutting down; this exchange arrived after shutdown drained "
    "and was shed before dispatch";
constexpr std::string_view kInvalidToken = "apprund: udsproxy: invalid or missing auth token";
constexpr std::string_view kNoExchangeContext =
    "apprund: no exchange context: governed calls are only served inside a dispatched "
    "exchange \xE2\x80\x94 present the exchange handle minted for the exchange this call "
    "belongs to";
constexpr std::string_view kReadSideRefused =
    "apprund: the read-side file channel is only served over the framed governed socket, not "
    "the container HTTP path";
constexpr std::string_view kExchangeHeader = "X-Korvel-Exchange";

// A problem with only status, code and detail.
std::string writeLocalProblem(httpExchange& ex, int status, std::string_view code,
                              std::string_view detail) {
  return writeProblem(ex, status, code, detail, std::nullopt, std::nullopt, "", std::nullopt,
                      std::nullopt);
}

// The request's refusal after routing: written, then reported with status 0.
void refuse(const proxy& p, httpExchange& ex, const routeMatch& route, int status,
            std::string_view code, std::string_view detail) {
  std::string doc = writeLocalProblem(ex, status, code, detail);
  observe(p, route.verb, route.action, 0, doc, base::Error());
}

int64_t millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Relays a non-2xx answer of the platform as a problem document.
std::string relayRefusal(httpExchange& ex, const upstreamAnswer& a) {
  std::optional<int64_t> retry = parseRetryAfterSeconds(a.retryAfter);
  upstreamErrorBody e = parseUpstreamErrorCode(a.body);
  if (e.code.empty())
    return writeLocalProblem(ex, a.status, "", fmt::format("upstream returned status {}", a.status));
  std::optional<std::string> quota_key;
  if (!e.quotaKey.empty()) quota_key = e.quotaKey;
  return writeProblem(ex, a.status, e.code, e.message, e.bound, e.counted, e.requestId, retry,
                      std::move(quota_key));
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

base::Error readLimitedBody(httpExchange& ex, int64_t limit, std::string* out) {
  out->clear();
  const auto too_large = [limit] {
    return base::Errorf("apprund: request body exceeds {} bytes", limit);
  };
  // A declared length over the limit is refused without reading the body.
  if (auto len = ex.contentLength(); len && *len > static_cast<uint64_t>(limit))
    return too_large();
  const size_t cap = static_cast<size_t>(limit) + 1;
  std::array<char, 64 * 1024> buf;
  while (out->size() < cap) {
    size_t got = 0;
    const size_t want = std::min(buf.size(), cap - out->size());
    if (base::Error err = ex.ReadBody(buf.data(), want, &got); !err.ok())
      return base::Wrapf(err, "apprund: read request body: {}", err.message());
    if (got == 0) break;
    out->append(buf.data(), got);
  }
  if (out->size() > static_cast<size_t>(limit)) return too_large();
  return base::Error();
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

void ServeHTTP(const proxy& p, httpExchange& ex) {
  // 1. Route, before anything else: a wrong path or method is reported as
  // such whatever the token or the body.
  routeMatch route = matchCallbackRoute(ex.method(), ex.path());
  if (!route.matched) {
    std::string doc = writeLocalProblem(
        ex, route.status, localRefusalCode(route.status),
        fmt::format("no governed callback route for {} {}", ex.method(), ex.path()));
    observe(p, "", "", 0, doc, base::Error());
    return;
  }

  // 2. Peer authentication.
  std::string_view token = bearerToken(ex.Header("Authorization"));
  if (!validAuthToken(p, token)) {
    p.log->Warn("apprund: udsproxy(http) rejected connection with invalid peer-auth token");
    refuse(p, ex, route, 401, "invalid_token", kInvalidToken);
    return;
  }

  // 3. Credential: the session's, or the exchange's when the proxy keeps a
  // registry.
  std::string credential = p.tapCredential;
  if (p.exchanges) {
    std::string handle(ex.Header(kExchangeHeader));
    exchangeContext ec;
    if (handle.empty()) {
      p.log->Warn("apprund: udsproxy(http) refused request with no exchange handle",
                  {{"verb", route.verb}, {"action", route.action}});
      refuse(p, ex, route, 403, "no_exchange_context", kNoExchangeContext);
      return;
    }
    if (!p.exchanges->resolve(handle, &ec)) {
      p.log->Warn("apprund: udsproxy(http) refused request with an unresolvable exchange handle",
                  {{"verb", route.verb}, {"action", route.action}});
      refuse(p, ex, route, 403, "no_exchange_context", kNoExchangeContext);
      return;
    }
    credential = std::move(ec.tap);
  }

  // 4. Body, only now: a 413 never hides a 404, 405 or 401.
  std::string body;
  if (!readLimitedBody(ex, kMaxRequestBodyBytes, &body).ok()) {
    refuse(p, ex, route, 413, "payload_too_large", "request body too large");
    return;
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
    return;
  }

  // 7. Upstream path and body.
  upstreamPlan plan = buildUpstreamPath(p, req);
  if (plan.early) {
    refuse(p, ex, route, 400, "bad_request", plan.early->Error);
    return;
  }
  if (plan.read) {
    refuse(p, ex, route, 400, "bad_request", kReadSideRefused);
    return;
  }

  // 8, 9. The call.
  const auto start = std::chrono::steady_clock::now();
  upstreamAnswer answer;
  base::Error err = callUpstreamAs(p, ex.context(), credential, "POST", plan.path, plan.body,
                                   &answer);
  const int64_t duration_ms = millisSince(start);
  if (!err.ok()) {
    p.log->Warn("apprund: udsproxy(http) upstream call failed",
                {{"verb", route.verb},
                 {"action", route.action},
                 {"duration_ms", duration_ms},
                 {"error", err.message()}});
    std::string_view code =
        base::Is(err, ErrUpstreamResponseExceeded) ? "result_too_large" : "platform_unreachable";
    std::string doc = writeLocalProblem(ex, 502, code, err.message());
    observe(p, route.verb, route.action, 0, doc, err);
    return;
  }

  // 10-12. The relay.
  p.log->Info("apprund: udsproxy(http) upstream call completed", {{"verb", route.verb},
                                                                  {"action", route.action},
                                                                  {"status", answer.status},
                                                                  {"duration_ms", duration_ms}});
  if (answer.status >= 200 && answer.status <= 299) {
    observe(p, route.verb, route.action, answer.status, "", base::Error());
    ex.SetHeader("Content-Type", "application/json");
    ex.Write(200, answer.body);
    return;
  }
  std::string doc = relayRefusal(ex, answer);
  observe(p, route.verb, route.action, answer.status, doc, base::Error());
}

httpHandler newHttpFace(std::shared_ptr<const proxy> p, std::function<void()> completed) {
  return [p = std::move(p), completed = std::move(completed)](httpExchange& ex) {
    if (p->localDrain && !p->localDrain->enter()) {
      ex.SetHeader("Connection", "close");
      writeLocalProblem(ex, 503, "", kShedDetail);
      completed();
      return;
    }
    // Leave the gate and complete on every way out, a throwing handler too.
    struct exit {
      const proxy& p;
      const std::function<void()>& completed;
      ~exit() {
        if (p.localDrain) p.localDrain->leave();
        completed();
      }
    } on_exit{*p, completed};
    ServeHTTP(*p, ex);
  };
}

}  // namespace korvel::apprund
