#include "apprund/governed_call.h"

#include <chrono>
#include <utility>

#include "apprund/docchannel.h"
#include "apprund/exchange.h"
#include "apprund/worker_pool.h"

namespace korvel::apprund {
namespace {

int64_t millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

bool validAuthToken(const proxy& p, std::string_view presented) {
  const std::string& want = p.authToken;
  if (want.empty() || presented.size() != want.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < want.size(); ++i)
    diff |= static_cast<unsigned char>(want[i] ^ presented[i]);
  return diff == 0;
}

authVerdict authorize(const proxy& p, const faceLog& log, std::string_view token,
                      std::string_view exchangeHandle, callLabels labels,
                      std::string* credential) {
  if (!validAuthToken(p, token)) {
    p.log->Warn(log.rejectedToken);
    return authVerdict::kBadToken;
  }
  if (!p.exchanges) {
    *credential = p.tapCredential;
    return authVerdict::kOK;
  }
  if (exchangeHandle.empty()) {
    p.log->Warn(log.noHandle, {{"verb", labels.verb}, {"action", labels.action}});
    return authVerdict::kNoExchangeHandle;
  }
  exchangeContext ec;
  if (!p.exchanges->resolve(std::string(exchangeHandle), &ec)) {
    p.log->Warn(log.badHandle, {{"verb", labels.verb}, {"action", labels.action}});
    return authVerdict::kUnresolvableHandle;
  }
  *credential = std::move(ec.tap);
  return authVerdict::kOK;
}

std::string scrubCredentials(std::string_view text, std::string_view first,
                             std::string_view second) {
  std::string out(text);
  for (std::string_view secret : {first, second}) {
    if (secret.empty()) continue;
    for (size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + kRedactedCredential.size()))
      out.replace(at, secret.size(), kRedactedCredential);
  }
  return out;
}

namespace {

// The outcome decided before any call: the plan's refusal, or a read-back
// where none may run. False when the call is to be made.
bool refusedBeforeCall(upstreamPlan& plan, const callOptions& options, callOutcome* out) {
  if (plan.early) {
    out->refusal = std::move(*plan.early);
    return true;
  }
  if (plan.read && !options.allowReadBack) {
    out->refusal.Error = std::string(kReadSideRefused);
    return true;
  }
  return false;
}

// Logs the call's end and completes `out` from what the call yielded.
void settleOutcome(const proxy& p, const faceLog& log, callLabels labels,
                   std::string_view credential, int64_t duration_ms, base::Error err,
                   callOutcome* out) {
  if (!err.ok()) {
    p.log->Warn(log.callFailed, {{"verb", labels.verb},
                                 {"action", labels.action},
                                 {"duration_ms", duration_ms},
                                 {"error", err.message()}});
    out->what = callOutcome::kind::kFailed;
    out->status = 0;
    out->body.clear();
    out->err = std::move(err);
    return;
  }
  if (p.log->Enabled(base::LogLevel::kInfo))  // (the attributes are built before the call)
    p.log->Info(log.callCompleted, {{"verb", labels.verb},
                                    {"action", labels.action},
                                    {"status", out->status},
                                    {"duration_ms", duration_ms}});
  out->what = callOutcome::kind::kAnswered;
  if (out->status < 200 || out->status > 299) {
    upstreamErrorBody e = parseUpstreamErrorCode(out->body);
    // A platform that echoes the request's headers must not hand the
    // credential to the app.
    for (std::string* text : {&e.code, &e.message, &e.requestId, &e.quotaKey})
      *text = scrubCredentials(*text, credential, p.tapCredential);
    out->refused = std::move(e);
  }
}

}  // namespace

// (Work that does not wait is done in the plain functions above: every
// local of a coroutine lives in its frame, which is allocated per call.)
awaitable<void> governedCall(const servingEnv& env, const faceLog& log, callLabels labels,
                             const brokeruds::Request& req, std::string_view credential,
                             callOptions options, callOutcome* out) {
  const proxy& p = env.p;

  // (No co_await inside a conditional expression: GCC 12 mishandles its
  // temporaries.)
  upstreamPlan plan;
  if (planTouchesFiles(p, req))
    plan = co_await onWorker(env.workers, [&] { return buildUpstreamPath(p, req); });
  else
    plan = buildUpstreamPath(p, req);
  if (refusedBeforeCall(plan, options, out)) co_return;

  const auto start = std::chrono::steady_clock::now();
  base::Error err;
  if (plan.read) {
    err = co_await callUpstreamDocumentBytes(env, credential, plan.path, *plan.read, plan.body,
                                             &out->status, &out->body);
  } else {
    err = co_await callUpstreamAs(env, credential, "POST", plan.path, plan.body, out,
                                  options.canceller);
  }
  settleOutcome(p, log, labels, credential, millisSince(start), std::move(err), out);
}

}  // namespace korvel::apprund
