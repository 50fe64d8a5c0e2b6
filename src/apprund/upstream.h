// The proxy's calls to the platform's governed-call endpoints, shared by the
// framed path (forward.h) and the HTTP face.
//
//   upstreamPlan plan = buildUpstreamPath(p, req);
//   if (plan.early) return *plan.early;          // refused before any call
//   upstreamAnswer a;
//   Error err = callUpstreamAs(p, ctx, credential, "POST", plan.path, plan.body, &a);
//   if (!err.ok()) ...                           // text already scrubbed
//   if (a.status < 200 || a.status > 299) {
//     upstreamErrorBody e = parseUpstreamErrorCode(a.body);
//     ...
//   }
//
// Upstream paths come from brokeruds::AppRuntimeCallbackRoutes, looked up
// once when the program starts; a missing row stops the program with
// "apprund: brokeruds.AppRuntimeCallbackRoutes has no row for verb %q".
#ifndef KORVEL_APPRUND_UPSTREAM_H_
#define KORVEL_APPRUND_UPSTREAM_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apprund/docchannel.h"
#include "apprund/proxy.h"
#include "base/context.h"
#include "base/error.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"
#include "brokeruds/routes.h"

namespace korvel::apprund {

inline const base::Error ErrUpstreamResponseExceeded =
    base::NewError("apprund: upstream response exceeded max size");
inline const base::Error ErrDocumentNotReadable =
    base::NewError("this document is not readable under your profile");

// The route parts the proxy builds upstream paths from.
struct upstreamRoutes {
  std::string actionPrefix;     // "/v1/actions/"
  std::string queryPath;        // "/v1/query"
  std::string synthesizePath;   // "/v1/synthesize"
  std::string foldWritePrefix;  // "/v1/folds/"
};

// Looks up the rows of "action", "query", "synthesize" and "fold_write" in
// `table`, in that order (the first row of each verb). A missing row gives
// "apprund: brokeruds.AppRuntimeCallbackRoutes has no row for verb %q".
base::Error lookupUpstreamRoutes(std::span<const brokeruds::AppRuntimeCallbackRoute> table,
                                 upstreamRoutes* out);
// The routes of AppRuntimeCallbackRoutes, as looked up at start-up.
const upstreamRoutes& callbackRoutes();

// Where a governed call goes, or why it does not.
struct upstreamPlan {
  std::string path;                          // appended to upstreamBaseURL
  std::string body;                          // empty: the request has no body
  std::optional<documentBytesRead> read;     // a pending document read-back
  std::optional<brokeruds::Response> early;  // when set, make no call: this is the answer
};

// Maps the request's verb to the upstream path and body (attaching a result
// file to an action call with an OutPath, recognising a document read-back
// in a query). Precondition: `req` passed brokeruds::Validate.
upstreamPlan buildUpstreamPath(const proxy& p, const brokeruds::Request& req);

// `name` escaped as one path segment: ASCII letters, digits and
// - _ . ~ $ & + : = @ stay, every other byte becomes %XX (upper-case hex).
std::string escapePathSegment(std::string_view name);

struct upstreamAnswer {
  int status = 0;
  std::string body;        // at most 1,048,576 bytes
  std::string retryAfter;  // the "Retry-After" header, or ""
};

// The request of one governed call: `method` to upstreamBaseURL + `path`
// with exactly Authorization: Bearer <credential> and Content-Type:
// application/json, and `body` unless it is empty. An unparsable URL gives
// "apprund: build upstream request: ..." (scrubbed).
base::Error newUpstreamRequest(const proxy& p, std::string_view credential,
                               std::string_view method, std::string_view path,
                               std::string_view body, base::http::Request* out);

// POSTs (or `method`s) `body` to upstreamBaseURL + `path` with exactly the
// headers Authorization: Bearer <credential> and Content-Type:
// application/json; an empty body sends none. Redirects are not followed.
// Errors (their texts scrubbed by sanitizeUpstreamErr, the cause wrapped):
// "apprund: build upstream request: ...", "apprund: upstream request
// transport error: ...", "apprund: read upstream response body: ...", and
// ErrUpstreamResponseExceeded for a body over 1,048,576 bytes.
base::Error callUpstreamAs(const proxy& p, const base::Context& ctx, std::string_view credential,
                           std::string_view method, std::string_view path, std::string_view body,
                           upstreamAnswer* out);

// The platform's JSON error body. Everything is empty when the body does not
// decode as an object of this shape.
struct upstreamErrorBody {
  std::string code;
  std::string message;
  std::optional<int64_t> bound;
  std::optional<int64_t> counted;
  std::string requestId;
  std::string quotaKey;
};
upstreamErrorBody parseUpstreamErrorCode(std::string_view body);

// The error's text scrubbed for the app: SanitizeTransportErr, then every
// occurrence of the platform's host (with its port when the base URL names
// one) replaced by "<redacted-host>".
std::string sanitizeUpstreamErr(const proxy& p, const base::Error& err);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_UPSTREAM_H_
