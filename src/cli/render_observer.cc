/*
 * Turns the outcome of one governed call into console text and prints it. OnCall asks renderCall
 * for the report, which takes the problem code from the response body and adds a hint chosen by
 * that code. The stream is shared between threads and is touched only under the mutex.
 */
#include "cli/render_observer.h"
#include "cli/render_observer_internal.h"

#include "base/json.h"
#include "cli/controlchars.h"

namespace korvel::cli {
namespace {

constexpr std::string_view kRevokedHint = "this development session was ended \u2014 sign in again";
constexpr std::string_view kScopeHint =
    "this development session is not permitted on this verb; mint a session scoped to /v1/query "
    "and /v1/actions/{action} within the ceiling";
constexpr std::string_view kGenericHint = "the platform refused this call";

std::string_view hintFor(std::string_view code) {
  if (code == "key_revoked") return kRevokedHint;
  if (code == "dev_session_too_long_lived" || code == "dev_session_verb_not_admitted")
    return kScopeHint;
  return kGenericHint;
}

}  // namespace

std::string extractProblemCode(std::string_view body) {
  base::json::Value v;
  if (!base::json::ParseShallow(body, &v).ok()) return "unknown";
  // A null document passes this check and ends as "unknown" below, since it holds no code.
  if (v.type != base::json::Type::kObject && !v.is_null()) return "unknown";
  std::string code;
  if (!base::json::GetString(v, "code", &code).ok() || code.empty()) return "unknown";
  return code;
}

std::string renderCall(int status, std::string_view body, const base::Error& err) {
  if (status >= 200 && status <= 299) return "";
  // Status 0 stands for a call that failed locally, so the body is ignored and only `err` is
  // reported.
  if (status == 0) {
    if (err.ok()) return "korvel: local failure\n";
    return "korvel: local failure: " + neutralizeControlChars(err.message()) + "\n";
  }
  // The code is the platform's text: shown terminal-safe, matched as sent.
  std::string code = body.empty() ? "unknown" : extractProblemCode(body);
  std::string out = "refused by the platform \u00b7 " + std::to_string(status) + " \u00b7 " +
                    neutralizeControlChars(code) + "\n  ";
  out += hintFor(code);
  out += '\n';
  return out;
}

void renderObserver::OnCall(std::string_view, std::string_view, int status, std::string_view body,
                            const base::Error& err) {
  std::string report = renderCall(status, body, err);
  // Successes return before taking the lock, so they never wait for a report being written.
  if (report.empty()) return;
  std::lock_guard<std::mutex> l(mu_);
  stdout_.write(report.data(), static_cast<std::streamsize>(report.size()));
  stdout_.flush();
}

}  // namespace korvel::cli
