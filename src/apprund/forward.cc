#include "apprund/forward.h"

#include <utility>

#include "apprund/governed_call.h"
#include "apprund/texts.h"
#include "brokeruds/size_errors.h"
#include "brokeruds/validate.h"

namespace korvel::apprund {
namespace {

brokeruds::Response answer(std::string_view outcome, std::string_view error) {
  brokeruds::Response r;
  r.Outcome = std::string(outcome);
  r.Error = std::string(error);
  return r;
}

// The framed wording of a call's outcome.
brokeruds::Response encode(callOutcome&& out) {
  switch (out.what) {
    case callOutcome::kind::kRefused:
      return std::move(out.refusal);
    case callOutcome::kind::kFailed:
      if (base::Is(out.err, brokeruds::ErrResultExceedsCeiling) &&
          base::Is(out.err, ErrUpstreamResponseExceeded))
        return answer("document_not_readable", ErrDocumentNotReadable.message());
      return answer("", "apprund: upstream call failed: " + out.err.message());
    case callOutcome::kind::kAnswered:
      break;
  }
  if (out.status >= 200 && out.status <= 299) {
    brokeruds::Response r;
    r.Summary = std::move(out.body);
    r.Outcome = "ok";
    return r;
  }
  if (!out.refused.code.empty()) {
    brokeruds::Response r = answer(out.refused.code, out.refused.message);
    r.Bound = out.refused.bound;
    r.Counted = out.refused.counted;
    return r;
  }
  return answer("", fmt::format("apprund: upstream returned status {}", out.status));
}

}  // namespace

awaitable<brokeruds::Response> handleRequest(const servingEnv& env,
                                             const brokeruds::Request& req) {
  const callLabels labels{req.Verb, req.Action};
  std::string credential;
  switch (authorize(env.p, kFramedLog, req.AuthToken, req.ExchangeHandle, labels, &credential)) {
    case authVerdict::kOK:
      break;
    case authVerdict::kBadToken:
      co_return answer("", kInvalidAuthToken);
    case authVerdict::kNoExchangeHandle:
    case authVerdict::kUnresolvableHandle:
      co_return answer("no_exchange_context", kNoExchangeContext);
  }
  if (req.Kind != brokeruds::KindAction)
    co_return answer("", "apprund: udsproxy only accepts KindAction requests");
  if (base::Error err = brokeruds::Validate(req); !err.ok())
    co_return answer("", "apprund: invalid request: " + err.message());

  callOutcome out;
  co_await governedCall(env, kFramedLog, labels, req, credential,
                        {.allowReadBack = true, .canceller = nullptr}, &out);
  co_return encode(std::move(out));
}

}  // namespace korvel::apprund
