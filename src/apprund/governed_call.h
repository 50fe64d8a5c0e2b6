// The one path of a governed call, shared by the framed face
// (handleRequest) and the HTTP face (ServeHTTP).
//
//   std::string credential;
//   authVerdict v = authorize(p, kHTTPLog, token, handle, {verb, action}, &credential);
//   ... refuse unless v == authVerdict::ok; check the request the face's way ...
//   callOutcome out;
//   co_await governedCall(env, kHTTPLog, {verb, action}, req, credential,
//                         {.allowReadBack = false, .canceller = &hangUp}, &out);
//   switch (out.what) { ... }   // each face words the outcome its own way
//
// governedCall routes the call (buildUpstreamPath; the file legs run on the
// worker pool), makes it, logs it ("... upstream call failed" at WARN with
// verb, action, duration_ms and error, or "... upstream call completed" at
// INFO with verb, action, status and duration_ms) and reads the platform's
// refusal. Every text it hands on from the platform (the error body's code,
// message, requestId and quotaKey) has each occurrence of a credential this
// proxy presents upstream replaced by "[REDACTED]"; a 2xx body is never
// touched.
#ifndef KORVEL_APPRUND_GOVERNED_CALL_H_
#define KORVEL_APPRUND_GOVERNED_CALL_H_

#include <functional>
#include <string>
#include <string_view>

#include "apprund/asio.h"
#include "apprund/proxy.h"
#include "apprund/texts.h"
#include "apprund/upstream.h"
#include "base/error.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"

namespace korvel::apprund {

// How a call is named in log records and observer calls.
struct callLabels {
  std::string_view verb;
  std::string_view action;
};

enum class authVerdict { kOK, kBadToken, kNoExchangeHandle, kUnresolvableHandle };

// Peer authentication (validAuthToken) and the credential: the session's,
// or the exchange's when the proxy keeps a registry. Logs each refusal at
// WARN with the face's message (the token refusal without attributes).
authVerdict authorize(const proxy& p, const faceLog& log, std::string_view token,
                      std::string_view exchangeHandle, callLabels labels,
                      std::string* credential);

// True only when p.authToken is not empty and `presented` equals it. Once
// the lengths agree every byte is compared (no early exit), so the time
// taken depends on the lengths alone.
bool validAuthToken(const proxy& p, std::string_view presented);

struct callOptions {
  // Whether a document read-back may run (the framed face); otherwise a
  // read-back is refused with the read-side sentence.
  bool allowReadBack = false;
  // When set, may end the call early (the HTTP face: the app hung up).
  callCanceller* canceller = nullptr;
};

// The platform's answer (kAnswered: its status, its body as it came and
// its Retry-After), or why there is none.
struct callOutcome : upstreamAnswer {
  enum class kind { kRefused, kFailed, kAnswered };
  kind what = kind::kRefused;
  brokeruds::Response refusal;  // kRefused: decided before any call
  base::Error err;              // kFailed: text scrubbed for the app
  upstreamErrorBody refused;    // kAnswered, status not 2xx: the error body, scrubbed
};

// Makes the call and fills in `*out`, a default-constructed outcome.
awaitable<void> governedCall(const servingEnv& env, const faceLog& log, callLabels labels,
                             const brokeruds::Request& req, std::string_view credential,
                             callOptions options, callOutcome* out);

// `text` with every occurrence of each non-empty credential replaced by
// "[REDACTED]".
std::string scrubCredentials(std::string_view text, std::string_view first,
                             std::string_view second);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_GOVERNED_CALL_H_
