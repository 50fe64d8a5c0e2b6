// The proxy's calls to the platform's governed-call endpoints: where a call
// goes, the call itself, and how the platform's answers and failures read.
//
//   upstreamPlan plan = buildUpstreamPath(p, req);
//   if (plan.early) return *plan.early;          // refused before any call
//   upstreamAnswer a;
//   Error err = co_await callUpstreamAs(env, credential, "POST", plan.path, plan.body, &a);
//   if (!err.ok()) ...                           // text already scrubbed
//   if (a.status < 200 || a.status > 299) {
//     upstreamErrorBody e = parseUpstreamErrorCode(a.body);
//     ...
//   }
//
// Upstream paths come from brokeruds::AppRuntimeCallbackRoutes; the rows the
// proxy needs are checked when the program is compiled.
#ifndef KORVEL_APPRUND_UPSTREAM_H_
#define KORVEL_APPRUND_UPSTREAM_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apprund/asio.h"
#include "apprund/docchannel.h"
#include "apprund/proxy.h"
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
  std::string_view actionPrefix;     // "/v1/actions/"
  std::string_view queryPath;        // "/v1/query"
  std::string_view synthesizePath;   // "/v1/synthesize"
  std::string_view foldWritePrefix;  // "/v1/folds/"
};

// The index of the first row of `verb` in `table`, or table.size().
constexpr size_t callbackRouteIndex(std::span<const brokeruds::AppRuntimeCallbackRoute> table,
                                    std::string_view verb) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].Verb == verb) return i;
  return table.size();
}

inline constexpr std::string_view kUpstreamVerbs[4] = {"action", "query", "synthesize",
                                                       "fold_write"};

// The verbs the proxy forwards, in order, as rows of `table`, or the first
// verb without a row.
constexpr std::string_view missingUpstreamVerb(
    std::span<const brokeruds::AppRuntimeCallbackRoute> table) {
  for (std::string_view verb : kUpstreamVerbs)
    if (callbackRouteIndex(table, verb) == table.size()) return verb;
  return {};
}

static_assert(missingUpstreamVerb(brokeruds::AppRuntimeCallbackRoutes).empty(),
              "AppRuntimeCallbackRoutes lacks a verb the proxy forwards");

// The routes of AppRuntimeCallbackRoutes.
inline constexpr upstreamRoutes kCallbackRoutes{
    brokeruds::AppRuntimeCallbackRoutes[callbackRouteIndex(brokeruds::AppRuntimeCallbackRoutes,
                                                           "action")]
        .PathPrefix,
    brokeruds::AppRuntimeCallbackRoutes[callbackRouteIndex(brokeruds::AppRuntimeCallbackRoutes,
                                                           "query")]
        .Path,
    brokeruds::AppRuntimeCallbackRoutes[callbackRouteIndex(brokeruds::AppRuntimeCallbackRoutes,
                                                           "synthesize")]
        .Path,
    brokeruds::AppRuntimeCallbackRoutes[callbackRouteIndex(brokeruds::AppRuntimeCallbackRoutes,
                                                           "fold_write")]
        .PathPrefix,
};

// The routes of `table`, or "apprund: brokeruds.AppRuntimeCallbackRoutes has
// no row for verb %q" for the first verb it lacks.
base::Error lookupUpstreamRoutes(std::span<const brokeruds::AppRuntimeCallbackRoute> table,
                                 upstreamRoutes* out);

// Where a governed call goes, or why it does not.
struct upstreamPlan {
  std::string path;                          // appended to upstreamBaseURL
  std::string body;                          // empty: the request has no body
  std::optional<documentBytesRead> read;     // a pending document read-back
  std::optional<brokeruds::Response> early;  // when set, make no call: this is the answer
};

// Maps the request's verb to the upstream path and body (attaching a result
// file to an action call with an OutPath, recognising a document read-back
// in a query). Precondition: `req` passed brokeruds::Validate. It touches
// the file system only when planTouchesFiles says so.
upstreamPlan buildUpstreamPath(const proxy& p, const brokeruds::Request& req);
// Whether buildUpstreamPath would read files or resolve paths for `req`
// (and so belongs off the event loop).
bool planTouchesFiles(const proxy& p, const brokeruds::Request& req);

// `name` escaped as one path segment: ASCII letters, digits and
// - _ . ~ $ & + : = @ stay, every other byte becomes %XX (upper-case hex).
std::string escapePathSegment(std::string_view name);

struct upstreamAnswer {
  int status = 0;
  std::string body;        // at most 1,048,576 bytes
  std::string retryAfter;  // the "Retry-After" header, or ""
};

// Makes `method` request of upstreamBaseURL + `path` (plain concatenation)
// with exactly Authorization: Bearer <credential> and Content-Type:
// application/json, and `body` when it is not empty. Redirects are not
// followed. Errors (texts scrubbed by sanitizeUpstreamErr, cause wrapped):
// "apprund: build upstream request: ...", "apprund: upstream request
// transport error: ...", "apprund: read upstream response body: ...", and
// ErrUpstreamResponseExceeded for a body over 1,048,576 bytes.
// `canceller`, when given, may end the call early (see callCanceller).
awaitable<base::Error> callUpstreamAs(const servingEnv& env, std::string_view credential,
                                      std::string_view method, std::string_view path,
                                      std::string_view body, upstreamAnswer* out,
                                      callCanceller* canceller = nullptr);

// The wording of a failed start of an upstream call: "apprund: build
// upstream request: ..." for a URL the client cannot call, "apprund:
// upstream request transport error: ..." otherwise (scrubbed).
base::Error upstreamStartError(const proxy& p, const base::Error& err);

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
