/*
 * Turns a request into one HTTP call to the upstream and reads the answer back. buildUpstreamPath
 * picks the path and body by verb, or fills plan.early with a response when no call is to be made.
 * callUpstreamAs posts the given path and body under a bearer credential and collects the status,
 * Retry-After and a size-capped body; parseUpstreamErrorCode extracts error fields from such a
 * body. Failure texts go through sanitizeUpstreamErr, which masks the upstream host.
 */
#include "apprund/upstream.h"

#include <utility>

#include "apprund/body_read.h"
#include "apprund/lent_string.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/url.h"
#include "brokeruds/json_fields.h"
#include "brokeruds/limits.h"
#include "rawstoreredact/transport_err.h"

namespace korvel::apprund {
namespace {

brokeruds::Response refusal(std::string text) {
  brokeruds::Response r;
  r.Error = std::move(text);
  return r;
}

}  // namespace

// Reports a missing verb before any lookup, because the results of callbackRouteIndex are used as
// subscripts without a check. On that error *out is left untouched.
base::Error lookupUpstreamRoutes(std::span<const brokeruds::AppRuntimeCallbackRoute> table,
                                 upstreamRoutes* out) {
  if (std::string_view verb = missingUpstreamVerb(table); !verb.empty())
    return base::Errorf("apprund: brokeruds.AppRuntimeCallbackRoutes has no row for verb {}",
                        base::Quoted(verb));
  out->actionPrefix = table[callbackRouteIndex(table, "action")].PathPrefix;
  out->queryPath = table[callbackRouteIndex(table, "query")].Path;
  out->synthesizePath = table[callbackRouteIndex(table, "synthesize")].Path;
  out->foldWritePrefix = table[callbackRouteIndex(table, "fold_write")].PathPrefix;
  return base::Error();
}

// Percent-encodes each byte other than ASCII letters, digits and the marks listed in the switch,
// so a slash in a name adds no path segment: "a/b c" becomes "a%2Fb%20c". Text outside ASCII is
// encoded byte by byte.
std::string escapePathSegment(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (c) {
      case '-': case '_': case '.': case '~': case '$': case '&': case '+': case ':': case '=':
      case '@':
        keep = true;
        break;
      default:
        break;
    }
    if (keep) {
      out.push_back(c);
    } else {
      // Where char is signed, a byte such as 0xE9 is negative and would index kHex out of range;
      // as unsigned it gives "E9".
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Chooses by req.Verb. plan.path may already be set when plan.early is, so a filled path alone
// does not mean that a call should follow.
upstreamPlan buildUpstreamPath(const proxy& p, const brokeruds::Request& req) {
  const upstreamRoutes& routes = kCallbackRoutes;
  upstreamPlan plan;
  if (req.Verb == "action") {
    plan.path = std::string(routes.actionPrefix) + escapePathSegment(req.Action);
    // Without an OutPath the parameters go out unchanged; with one, attachResultFile is given the
    // body to fill and may return a response that ends the request instead.
    if (req.OutPath.empty()) {
      plan.body = req.ParamsJSON;
    } else if (auto early = attachResultFile(p, req.OutPath, req.ParamsJSON, &plan.body)) {
      plan.early = std::move(early);
    }
  } else if (req.Verb == "query") {
    plan.path = std::string(routes.queryPath);
    std::optional<brokeruds::Response> early;
    // Three outcomes: an early response, an ordinary query whose parameters pass unchanged, or a
    // document read, whose body is sent without targetPath.
    prepareDocumentBytesRead(p, req.ParamsJSON, &plan.read, &early);
    if (early) {
      plan.early = std::move(early);
    } else if (!plan.read) {
      plan.body = req.ParamsJSON;
    } else if (base::Error err = stripTargetPath(req.ParamsJSON, &plan.body); !err.ok()) {
      // Dropped so that the refused plan does not still carry a pending read.
      plan.read.reset();
      plan.early = refusal("apprund: strip read_document_bytes targetPath: " +
                           rawstoreredact::SanitizeTransportErr(err.message()));
    }
  } else if (req.Verb == "fold_write") {
    plan.path = std::string(routes.foldWritePrefix) + escapePathSegment(req.Action);
    plan.body = req.ParamsJSON;
  } else if (req.Verb == "synthesize") {
    plan.path = std::string(routes.synthesizePath);
    plan.body = req.ParamsJSON;
  } else {
    plan.early = refusal(fmt::format("apprund: unsupported verb {}", base::Quoted(req.Verb)));
  }
  return plan;
}

// Mirrors the conditions under which buildUpstreamPath deals with files, so the two must change
// together. For queries it errs towards true: with a file scope set, even one that turns out to
// read no document counts.
bool planTouchesFiles(const proxy& p, const brokeruds::Request& req) {
  if (req.Verb == "action") return !req.OutPath.empty();
  // A read-back resolves its target only inside a file scope.
  return req.Verb == "query" && !p.fileScopeRoot.empty();
}

// Separates a request URL that could not be used from all other start failures, which count as
// transport errors.
base::Error upstreamStartError(const proxy& p, const base::Error& err) {
  if (base::Is(err, ErrInvalidRequestURL))
    return base::Wrap(err, "apprund: build upstream request: " + sanitizeUpstreamErr(p, err));
  return base::Wrap(err, "apprund: upstream request transport error: " + sanitizeUpstreamErr(p, err));
}

// Fills *out only after the whole body has been read and its size checked, so an error leaves it
// untouched. An HTTP error status is not a failure here: it comes back in out->status with its
// body.
awaitable<base::Error> callUpstreamAs(const servingEnv& env, std::string_view credential,
                                      std::string_view method, std::string_view path,
                                      std::string_view body, upstreamAnswer* out,
                                      callCanceller* canceller) {
  const proxy& p = env.p;
  lentString url, authorization;
  // Joined as they stand, with no slash added between them.
  url->append(p.upstreamBaseURL).append(path);
  authorization->append("Bearer ").append(credential);
  const httpCall::headerField headers[] = {{"Authorization", *authorization},
                                           {"Content-Type", "application/json"}};
  httpCall call(env.client, canceller);
  if (base::Error err = co_await call.start(method, *url, headers, body); !err.ok())
    co_return upstreamStartError(p, err);

  // At most one byte past the cap is read: it tells a body of exactly the
  // cap from a longer one.
  constexpr size_t kCap = brokeruds::MaxFrameBytes;
  std::string received;
  base::Error err;
  // Tried first because it needs no suspension; when it returns false, the body is read piece by
  // piece. Both ways report through err, checked once below.
  if (!call.readBufferedBody(kCap, &received, &err)) {
    auto read = [&call](char* into, size_t n, size_t* got) { return call.readSome(into, n, got); };
    err = co_await readBodyInto(read, call.contentLength(), kCap + 1, &received);
  }
  if (!err.ok())
    co_return base::Wrap(err,
                         "apprund: read upstream response body: " + sanitizeUpstreamErr(p, err));
  if (received.size() > kCap) co_return ErrUpstreamResponseExceeded;
  out->status = call.status();
  out->retryAfter = std::string(call.header("Retry-After"));
  out->body = std::move(received);
  co_return base::Error();
}

// All or nothing: one known field that fails to decode yields an empty result, even if code was
// already read. Unknown keys are skipped, and a body that is not a JSON object also yields an
// empty result.
upstreamErrorBody parseUpstreamErrorCode(std::string_view body) {
  upstreamErrorBody e;
  base::json::Value v;
  if (!base::json::ParseShallow(body, &v).ok()) return {};
  if (v.is_null()) return e;
  if (v.type != base::json::Type::kObject) return {};
  for (const auto& [key, value] : v.members) {
    base::Error err;
    if (brokeruds::jsonKeyMatches(key, "code"))
      err = brokeruds::decodeText(value, "code", &e.code);
    else if (brokeruds::jsonKeyMatches(key, "message"))
      err = brokeruds::decodeText(value, "message", &e.message);
    else if (brokeruds::jsonKeyMatches(key, "bound"))
      err = brokeruds::decodeInt(value, "bound", &e.bound);
    else if (brokeruds::jsonKeyMatches(key, "counted"))
      err = brokeruds::decodeInt(value, "counted", &e.counted);
    else if (brokeruds::jsonKeyMatches(key, "requestid"))
      err = brokeruds::decodeText(value, "requestId", &e.requestId);
    else if (brokeruds::jsonKeyMatches(key, "quotakey"))
      err = brokeruds::decodeText(value, "quotaKey", &e.quotaKey);
    if (!err.ok()) return {};
  }
  return e;
}

std::string sanitizeUpstreamErr(const proxy& p, const base::Error& err) {
  std::string text = rawstoreredact::SanitizeTransportErr(err.message());
  base::url::URL u;
  // An empty host has to leave here: find would match it at every position and the loop below
  // would not advance.
  if (!base::url::Parse(p.upstreamBaseURL, &u).ok() || u.host.empty()) return text;
  static constexpr std::string_view kRedactedHost = "<redacted-host>";
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // For host "api.test", the text "dial api.test: refused" matches at 5, copies "dial ", adds the
  // mask and goes on from 13.
  for (size_t at; (at = text.find(u.host, from)) != std::string::npos; from = at + u.host.size()) {
    out.append(text, from, at - from);
    out.append(kRedactedHost);
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace korvel::apprund
