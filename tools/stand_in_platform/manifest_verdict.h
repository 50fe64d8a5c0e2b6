// How the stand-in platform judges an app manifest sent to the verify
// endpoint, written as the platform's verdict body.
//
//   std::string body = VerdictBodyFor(manifest_text);
//   // {"isAdmitted":true,"message":"every reference in the manifest bound"}
//
// The manifest is refused ("isAdmitted": false, "blockReason", "message",
// "bindErrors" of {"category","name","reason"}) when:
//   - it is not a YAML mapping (blockReason manifest_unreadable, no bind errors);
//   - `id` is missing or empty (bind error in category manifest);
//   - `agent.ref` is missing, empty or still REPLACE_WITH_AGENT_REF, the
//     placeholder that `korvel init` writes (bind error in category agent,
//     with a reason of two lines);
//   - an entry under `actions` has no `name` (bind error in category action).
// Otherwise it is admitted.
#ifndef KORVEL_TOOLS_STAND_IN_PLATFORM_MANIFEST_VERDICT_H_
#define KORVEL_TOOLS_STAND_IN_PLATFORM_MANIFEST_VERDICT_H_

#include <string>
#include <string_view>

namespace korvel::standin {

inline constexpr std::string_view kAgentPlaceholder = "REPLACE_WITH_AGENT_REF";

std::string VerdictBodyFor(std::string_view manifest_yaml);

}  // namespace korvel::standin

#endif  // KORVEL_TOOLS_STAND_IN_PLATFORM_MANIFEST_VERDICT_H_
