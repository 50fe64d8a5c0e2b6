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

#include <ostream>
#include <string>
#include <string_view>

namespace korvel::cli {

// Classifies (status, body) and renders it; returns the exit code.
int renderVerifyOutcome(std::ostream& out, int status, std::string_view body);

// Always returns 3. `status` 401 and 404 add their hints; 0 means none.
int renderCouldNotAsk(std::ostream& out, std::string_view reason, int status);

// Rewords a request error so that it never reads like a verdict:
// "connection refused" -> "connection not reachable", then refused/Refused/
// REFUSED -> unavailable/Unavailable/UNAVAILABLE.
std::string sanitizeCouldNotAskReason(std::string_view reason);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_VERDICT_H_
