// The proxy's own sentences that more than one place says, each kept once.
#ifndef KORVEL_APPRUND_TEXTS_H_
#define KORVEL_APPRUND_TEXTS_H_

#include <string_view>

namespace korvel::apprund {

inline constexpr std::string_view kInvalidAuthToken =
    "apprund: udsproxy: invalid or missing auth token";
inline constexpr std::string_view kNoExchangeContext =
    "apprund: no exchange context: governed calls are only served inside a dispatched "
    "exchange \xE2\x80\x94 present the exchange handle minted for the exchange this call "
    "belongs to";
inline constexpr std::string_view kReadSideRefused =
    "apprund: the read-side file channel is only served over the framed governed socket, not "
    "the container HTTP path";
inline constexpr std::string_view kShedDetail =
    "the local governed proxy is shutting down; this exchange arrived after shutdown drained "
    "and was shed before dispatch";
// What stands in a platform text in place of a credential the proxy holds.
inline constexpr std::string_view kRedactedCredential = "[REDACTED]";

// The log messages of one face: the framed socket's records say
// "apprund: udsproxy", the HTTP face's "apprund: udsproxy(http)".
struct faceLog {
  std::string_view rejectedToken;
  std::string_view noHandle;
  std::string_view badHandle;
  std::string_view callFailed;
  std::string_view callCompleted;
};

inline constexpr faceLog kFramedLog{
    "apprund: udsproxy rejected connection with invalid peer-auth token",
    "apprund: udsproxy refused request with no exchange handle",
    "apprund: udsproxy refused request with an unresolvable exchange handle",
    "apprund: udsproxy upstream call failed",
    "apprund: udsproxy upstream call completed",
};

inline constexpr faceLog kHTTPLog{
    "apprund: udsproxy(http) rejected connection with invalid peer-auth token",
    "apprund: udsproxy(http) refused request with no exchange handle",
    "apprund: udsproxy(http) refused request with an unresolvable exchange handle",
    "apprund: udsproxy(http) upstream call failed",
    "apprund: udsproxy(http) upstream call completed",
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_TEXTS_H_
