// The request a framed connection carries: one JSON object from the app.
// The HTTP face builds the same record for its governed calls.
//
//   Request r;
//   Error err = DecodeRequest(body, &r);    // keys in any letter case
//   r.Kind == KindAction; r.ParamsJSON;      // raw bytes as they stood
//   std::string out;
//   err = EncodeRequest(r, &out);            // what an app would send
//
// Decoding: keys match without regard to letter case; unknown keys are
// ignored; the last of duplicate keys stands; null leaves a text field empty
// while a raw field given null holds the four bytes `null`; a value of the
// wrong JSON type, or a body that is not a JSON object, is an error. A body
// that is exactly `null` decodes to an empty Request (it then fails the
// proxy's checks like any request without a token or verb).
#ifndef KORVEL_BROKERUDS_REQUEST_H_
#define KORVEL_BROKERUDS_REQUEST_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::brokeruds {

// The kind of a request. Empty means KindFile. The proxy serves only
// KindAction; any other value is judged like KindFile by Validate.
inline constexpr std::string_view KindAction = "action";
inline constexpr std::string_view KindFile = "file";
inline constexpr std::string_view KindMCP = "mcp";

// Text fields are empty when absent. Raw fields (Args, ParamsJSON) hold the
// JSON value's bytes exactly as received, or nothing when absent.
struct Request {
  std::string Kind;            // "kind"
  std::string Verb;            // "verb": action, query, synthesize, fold_write
  std::string Args;            // "args", raw; carried, not read
  std::string OutPath;         // "out_path"
  std::string InPath;          // "in_path"
  std::string Method;          // "method"; carried, not read
  std::string Action;          // "action"
  std::string ParamsJSON;      // "params_json", raw; the upstream body
  std::string Traceparent;     // "traceparent"; carried, not forwarded
  std::string AuthToken;       // "auth_token"
  std::string ExchangeHandle;  // "exchange_handle"
  std::string RunID;           // "run_id"; carried, not read

  bool operator==(const Request&) const = default;
};

// Decodes a JSON body into *out. On error *out is left empty.
base::Error DecodeRequest(std::string_view body, Request* out);

// Encodes `r` as one compact JSON object, fields in declaration order; every
// empty field except "verb" is left out. Fails when a raw field holds bytes
// that are not valid JSON.
base::Error EncodeRequest(const Request& r, std::string* out);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_REQUEST_H_
