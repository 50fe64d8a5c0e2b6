// The manifest verify request: asks the platform whether it would accept a
// manifest, without publishing anything.
//
//   VerifyAnswer answer;
//   Error err = postManifestVerify(ctx, base_url, token, manifest_bytes, ws, app, &answer);
//   if (!err.ok()) ... err.message() is the could-not-ask reason, before rewording
//   else ... answer.status, answer.body (any status; redirects are not followed)
//
// POST <base without trailing '/'>/api/workspaces/<ws>/apps/<app>/manifest/verify
// with {"manifest": <the bytes as a JSON string>}, "Authorization: Bearer
// <token>" and "Content-Type: application/json". HTTPS with the system trust
// roots and the usual proxy variables (never for loopback). The whole exchange
// has VerifyOptions::timeout (10 s); the body may be at most MaxVerifyBodyBytes.
//
// Error texts: "encoding request: ...", "building request: ...",
// "transport error: <scrubbed>", "reading response: ...",
// "response too large (limit 1,048,576 bytes)".
#ifndef KORVEL_CLI_VERIFY_REQUEST_H_
#define KORVEL_CLI_VERIFY_REQUEST_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "types/uuid_text.h"

namespace korvel::cli {

inline constexpr int64_t MaxVerifyBodyBytes = 1048576;

struct VerifyAnswer {
  int status = 0;
  std::string body;
};

struct VerifyOptions {
  std::chrono::milliseconds timeout{10000};  // connect, send, answer and body
};

base::Error postManifestVerify(const base::Context& ctx, std::string_view base_url,
                               std::string_view token, std::string_view manifest,
                               const types::WorkspaceID& workspace, const types::AppID& app,
                               VerifyAnswer* out, VerifyOptions options = {});

}  // namespace korvel::cli

#endif  // KORVEL_CLI_VERIFY_REQUEST_H_
