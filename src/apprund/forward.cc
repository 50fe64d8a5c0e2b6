#include "apprund/forward.h"

#include <chrono>
#include <utility>

#include "apprund/exchange.h"
#include "apprund/upstream.h"
#include "brokeruds/size_errors.h"
#include "brokeruds/validate.h"

namespace korvel::apprund {
namespace {

constexpr std::string_view kNoExchangeContext =
    "apprund: no exchange context: governed calls are only served inside a dispatched "
    "exchange \xE2\x80\x94 present the exchange handle minted for the exchange this call "
    "belongs to";

brokeruds::Response answer(std::string outcome, std::string error) {
  brokeruds::Response r;
  r.Outcome = std::move(outcome);
  r.Error = std::move(error);
  return r;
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

brokeruds::Response handleRequest(const proxy& p, const base::Context& ctx,
                                  const brokeruds::Request& req) {
  if (!validAuthToken(p, req.AuthToken)) {
    p.log->Warn("apprund: udsproxy rejected connection with invalid peer-auth token");
    return answer("", "apprund: udsproxy: invalid or missing auth token");
  }

  std::string credential = p.tapCredential;
  if (p.exchanges) {
    if (req.ExchangeHandle.empty()) {
      p.log->Warn("apprund: udsproxy refused request with no exchange handle",
                  {{"verb", req.Verb}, {"action", req.Action}});
      return answer("no_exchange_context", std::string(kNoExchangeContext));
    }
    exchangeContext ec;
    if (!p.exchanges->resolve(req.ExchangeHandle, &ec)) {
      p.log->Warn("apprund: udsproxy refused request with an unresolvable exchange handle",
                  {{"verb", req.Verb}, {"action", req.Action}});
      return answer("no_exchange_context", std::string(kNoExchangeContext));
    }
    credential = std::move(ec.tap);
  }

  if (req.Kind != brokeruds::KindAction)
    return answer("", "apprund: udsproxy only accepts KindAction requests");
  if (base::Error err = brokeruds::Validate(req); !err.ok())
    return answer("", "apprund: invalid request: " + err.message());

  upstreamPlan plan = buildUpstreamPath(p, req);
  if (plan.early) return std::move(*plan.early);

  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  std::string body;
  base::Error err;
  if (plan.read) {
    err = callUpstreamDocumentBytes(p, ctx, credential, plan.path, *plan.read, plan.body, &status,
                                    &body);
  } else {
    upstreamAnswer a;
    err = callUpstreamAs(p, ctx, credential, "POST", plan.path, plan.body, &a);
    status = a.status;
    body = std::move(a.body);
  }
  const int64_t duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();

  if (!err.ok()) {
    p.log->Warn("apprund: udsproxy upstream call failed", {{"verb", req.Verb},
                                                           {"action", req.Action},
                                                           {"duration_ms", duration_ms},
                                                           {"error", err.message()}});
    if (base::Is(err, brokeruds::ErrResultExceedsCeiling) &&
        base::Is(err, ErrUpstreamResponseExceeded))
      return answer("document_not_readable", ErrDocumentNotReadable.message());
    return answer("", "apprund: upstream call failed: " + err.message());
  }

  p.log->Info("apprund: udsproxy upstream call completed", {{"verb", req.Verb},
                                                            {"action", req.Action},
                                                            {"status", status},
                                                            {"duration_ms", duration_ms}});
  if (status >= 200 && status <= 299) {
    brokeruds::Response r;
    r.Summary = std::move(body);
    r.Outcome = "ok";
    return r;
  }
  upstreamErrorBody e = parseUpstreamErrorCode(body);
  if (!e.code.empty()) {
    brokeruds::Response r = answer(std::move(e.code), std::move(e.message));
    r.Bound = e.bound;
    r.Counted = e.counted;
    return r;
  }
  return answer("", fmt::format("apprund: upstream returned status {}", status));
}

}  // namespace korvel::apprund
