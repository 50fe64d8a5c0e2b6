// Turning the platform's answer to a manifest verify request into one of
// three outcomes on standard output: admitted (0), refused (1) or
// could-not-ask (3). Only a well-formed verdict prints "admitted" or
// "REFUSED"; everything else is could-not-ask, which says it is no verdict.
//
//   int code = renderVerifyOutcome(out, status, body);
//   int code = renderCouldNotAsk(out, sanitizeCouldNotAskReason(err.message()), 0);
//
// Every text from the platform or from an error is made terminal-safe
// (neutralizeControlChars) before it is printed. Nothing here fails.
#ifndef KORVEL_CLI_VERDICT_H_
#define KORVEL_CLI_VERDICT_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

struct BindCheckError {
  std::string category;
  std::string name;
  std::string reason;  // may hold several lines
};

// The verdict body; an absent key and a JSON null are both "not present".
struct AppManifestVerification {
  std::optional<bool> is_admitted;
  std::optional<std::string> block_reason;
  std::optional<std::string> message;
  std::optional<std::vector<BindCheckError>> bind_errors;
};

// Classifies (status, body) and renders it; returns the exit code.
int renderVerifyOutcome(std::ostream& out, int status, std::string_view body);

// Always returns 3. `status` 401 and 404 add their hints; 0 means none.
int renderCouldNotAsk(std::ostream& out, std::string_view reason, int status);

// Always returns 1.
int renderRefused(std::ostream& out, const AppManifestVerification& v);

void renderBindError(std::ostream& out, std::string_view category, std::string_view name,
                     std::string_view reason);

// Salvages what it can from a body whose whole-record decode failed; keys
// are looked up by their exact names.
AppManifestVerification decodeRefusedVerdictBestEffort(std::string_view body);
// A raw JSON value that is a string gives that string; empty, null or any
// other JSON type gives nothing.
std::optional<std::string> optionalJSONString(std::string_view raw);
// Elements that decode as a bind error with all three fields non-empty, in
// order; anything that is not a JSON array gives none.
std::vector<BindCheckError> decodeBindErrorsBestEffort(std::string_view raw);

// Rewords a request error so that it never reads like a verdict:
// "connection refused" -> "connection not reachable", then refused/Refused/
// REFUSED -> unavailable/Unavailable/UNAVAILABLE.
std::string sanitizeCouldNotAskReason(std::string_view reason);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_VERDICT_H_
