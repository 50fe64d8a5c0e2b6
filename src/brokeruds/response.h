// The answer to a framed request: one JSON object from the proxy.
//
//   Response r;
//   r.Outcome = "ok";
//   r.Summary = upstream_body;               // raw JSON, re-emitted compact
//   std::string body;
//   Error err = EncodeResponse(r, &body);    // {"summary":{...},"outcome":"ok"}
//
// Encoding writes "summary", "outcome", "error", "bound", "counted" in that
// order, leaving out an empty Summary, Outcome or Error and an absent Bound or
// Counted (an absent integer differs from 0). Summary must be valid JSON, or
// encoding fails.
#ifndef KORVEL_BROKERUDS_RESPONSE_H_
#define KORVEL_BROKERUDS_RESPONSE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::brokeruds {

struct Response {
  std::string Summary;             // "summary": raw JSON; the platform's body on success
  std::string Outcome;             // "outcome": "ok" or a machine-readable code
  std::string Error;               // "error": a sentence, on refusal
  std::optional<int64_t> Bound;    // "bound": a quota refusal's limit
  std::optional<int64_t> Counted;  // "counted": a quota refusal's count

  bool operator==(const Response&) const = default;
};

base::Error EncodeResponse(const Response& r, std::string* out);

// The app's side: decodes a response body with the same rules as
// DecodeRequest (any letter case, last duplicate stands, null is absent).
// On error *out is left empty.
base::Error DecodeResponse(std::string_view body, Response* out);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_RESPONSE_H_
