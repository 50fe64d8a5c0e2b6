/*
 * Builds the verify URL and sends the manifest in one POST, handing back the status and body
 * without judging them. The request is assembled and its URL checked before any network use, then
 * sent under a deadline. Failures come back as errors whose prefix names the stage, and the answer
 * is filled in only on success.
 */
#include "cli/verify_request.h"
#include "cli/verify_request_internal.h"

#include <fmt/format.h>

#include "base/http_client.h"
#include "base/json.h"
#include "base/url.h"
#include "cli/check.h"
#include "rawstoreredact/transport_err.h"

namespace korvel::cli {
namespace http = base::http;

std::string verifyURL(std::string_view base_url, const types::WorkspaceID& workspace,
                      const types::AppID& app) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  // Both identifiers are escaped so that each stays a single path segment.
  return fmt::format("{}/api/workspaces/{}/apps/{}/manifest/verify", base_url,
                     base::url::PathEscape(workspace.String()), base::url::PathEscape(app.String()));
}

base::Error postManifestVerify(const base::Context& ctx, std::string_view base_url,
                               std::string_view token, std::string_view manifest,
                               const types::WorkspaceID& workspace, const types::AppID& app,
                               VerifyAnswer* out, VerifyOptions options) {
  // The record {"manifest": ...}; the bytes go as they are, each invalid
  // UTF-8 byte as U+FFFD. Encoding cannot fail.
  std::string body = base::json::ObjectWriter().String("manifest", manifest).Finish();

  http::Request req;
  req.method = "POST";
  req.url = verifyURL(base_url, workspace, app);
  // Only the success of the parse matters; a malformed base URL fails here, before anything is
  // sent.
  base::url::URL parsed;
  if (base::Error err = base::url::Parse(req.url, &parsed); !err.ok())
    return base::Wrapf(err, "building request: {}", err.message());
  req.headers = {{"Authorization", "Bearer " + std::string(token)},
                 {"Content-Type", "application/json"}};
  req.body = std::move(body);
  // A redirect must come back as the answer, because renderVerifyOutcome reports 3xx itself.
  req.follow_redirects = false;
  req.use_proxy_env = true;
  req.body_cap = MaxVerifyBodyBytes;

  auto [deadline_ctx, cancel] = base::WithTimeout(ctx, options.timeout);
  http::Client client;
  http::Response resp;
  base::Error err = client.Do(deadline_ctx, req, &resp);
  cancel();
  if (!err.ok()) {
    // A failure while reading the body gets its own prefix. Both branches wrap the original error,
    // so base::Is still finds its cause although the transport text is scrubbed.
    if (base::Is(err, http::ErrBodyRead))
      return base::Wrapf(err, "reading response: {}", err.message());
    return base::Wrapf(err, "transport error: {}",
                       rawstoreredact::SanitizeTransportErr(err.message()));
  }
  // A body of exactly the limit passes; one byte more fails, and no truncated body is returned.
  if (resp.over_cap || static_cast<int64_t>(resp.body.size()) > MaxVerifyBodyBytes)
    return base::Errorf("response too large (limit {} bytes)",
                        formatWithCommas(static_cast<uint64_t>(MaxVerifyBodyBytes)));
  out->status = resp.status;
  out->body = std::move(resp.body);
  return {};
}

}  // namespace korvel::cli
