#include "apprund/upstream.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/http_client.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/url.h"
#include "brokeruds/json_fields.h"
#include "brokeruds/limits.h"
#include "rawstoreredact/transport_err.h"

namespace korvel::apprund {
namespace {

namespace http = base::http;

const brokeruds::AppRuntimeCallbackRoute* findRoute(
    std::span<const brokeruds::AppRuntimeCallbackRoute> table, std::string_view verb) {
  for (const auto& row : table)
    if (row.Verb == verb) return &row;
  return nullptr;
}

// The start-up lookup: a table without one of the four rows is a build
// fault, and the program stops before serving anything.
upstreamRoutes mustLookupRoutes() {
  upstreamRoutes r;
  if (base::Error err = lookupUpstreamRoutes(brokeruds::AppRuntimeCallbackRoutes, &r); !err.ok()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    std::abort();
  }
  return r;
}

[[maybe_unused]] const bool kRoutesChecked = (callbackRoutes(), true);

brokeruds::Response refusal(std::string text) {
  brokeruds::Response r;
  r.Error = std::move(text);
  return r;
}

}  // namespace

base::Error lookupUpstreamRoutes(std::span<const brokeruds::AppRuntimeCallbackRoute> table,
                                 upstreamRoutes* out) {
  const brokeruds::AppRuntimeCallbackRoute* rows[4];
  constexpr std::string_view verbs[4] = {"action", "query", "synthesize", "fold_write"};
  for (size_t i = 0; i < 4; ++i) {
    rows[i] = findRoute(table, verbs[i]);
    if (!rows[i])
      return base::Errorf("apprund: brokeruds.AppRuntimeCallbackRoutes has no row for verb {}",
                          base::Quoted(verbs[i]));
  }
  out->actionPrefix = std::string(rows[0]->PathPrefix);
  out->queryPath = std::string(rows[1]->Path);
  out->synthesizePath = std::string(rows[2]->Path);
  out->foldWritePrefix = std::string(rows[3]->PathPrefix);
  return base::Error();
}

const upstreamRoutes& callbackRoutes() {
  static const upstreamRoutes routes = mustLookupRoutes();
  return routes;
}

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
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

upstreamPlan buildUpstreamPath(const proxy& p, const brokeruds::Request& req) {
  const upstreamRoutes& routes = callbackRoutes();
  upstreamPlan plan;
  if (req.Verb == "action") {
    plan.path = routes.actionPrefix + escapePathSegment(req.Action);
    if (req.OutPath.empty()) {
      plan.body = req.ParamsJSON;
    } else if (auto early = attachResultFile(p, req.OutPath, req.ParamsJSON, &plan.body)) {
      plan.early = std::move(early);
    }
  } else if (req.Verb == "query") {
    plan.path = routes.queryPath;
    std::optional<brokeruds::Response> early;
    prepareDocumentBytesRead(p, req.ParamsJSON, &plan.read, &early);
    if (early) {
      plan.early = std::move(early);
    } else if (!plan.read) {
      plan.body = req.ParamsJSON;
    } else if (base::Error err = stripTargetPath(req.ParamsJSON, &plan.body); !err.ok()) {
      plan.read.reset();
      plan.early = refusal("apprund: strip read_document_bytes targetPath: " +
                           rawstoreredact::SanitizeTransportErr(err.message()));
    }
  } else if (req.Verb == "fold_write") {
    plan.path = routes.foldWritePrefix + escapePathSegment(req.Action);
    plan.body = req.ParamsJSON;
  } else if (req.Verb == "synthesize") {
    plan.path = routes.synthesizePath;
    plan.body = req.ParamsJSON;
  } else {
    plan.early = refusal(fmt::format("apprund: unsupported verb {}", base::Quoted(req.Verb)));
  }
  return plan;
}

base::Error newUpstreamRequest(const proxy& p, std::string_view credential,
                               std::string_view method, std::string_view path,
                               std::string_view body, http::Request* out) {
  out->method = std::string(method);
  out->url = p.upstreamBaseURL + std::string(path);
  base::url::URL parsed;
  if (base::Error err = base::url::Parse(out->url, &parsed); !err.ok())
    return base::Wrap(err, "apprund: build upstream request: " + sanitizeUpstreamErr(p, err));
  out->headers = {{"Authorization", "Bearer " + std::string(credential)},
                  {"Content-Type", "application/json"}};
  if (!body.empty()) out->body = std::string(body);
  return {};
}

base::Error callUpstreamAs(const proxy& p, const base::Context& ctx, std::string_view credential,
                           std::string_view method, std::string_view path, std::string_view body,
                           upstreamAnswer* out) {
  http::Request hreq;
  if (base::Error err = newUpstreamRequest(p, credential, method, path, body, &hreq); !err.ok())
    return err;
  hreq.body_cap = brokeruds::MaxFrameBytes;

  http::Response resp;
  if (base::Error err = p.httpClient->Do(ctx, hreq, &resp); !err.ok()) {
    if (base::Is(err, http::ErrBodyRead))
      return base::Wrap(err, "apprund: read upstream response body: " + sanitizeUpstreamErr(p, err));
    return base::Wrap(err,
                      "apprund: upstream request transport error: " + sanitizeUpstreamErr(p, err));
  }
  if (resp.over_cap) return ErrUpstreamResponseExceeded;
  out->status = resp.status;
  out->body = std::move(resp.body);
  out->retryAfter = resp.Header("Retry-After");
  return base::Error();
}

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
  if (!base::url::Parse(p.upstreamBaseURL, &u).ok() || u.host.empty()) return text;
  static constexpr std::string_view kRedactedHost = "<redacted-host>";
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at; (at = text.find(u.host, from)) != std::string::npos; from = at + u.host.size()) {
    out.append(text, from, at - from);
    out.append(kRedactedHost);
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace korvel::apprund
