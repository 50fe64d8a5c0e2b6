// The platform's answer to a manifest verify request, rendered as `check`
// renders it. The first two input bytes are the HTTP status (big-endian,
// taken modulo 600); the rest is the body.
//
// What must hold: the exit code is 0, 1 or 3 and matches the first line;
// "admitted" needs a well-formed body whose isAdmitted is true and a status
// that may carry a verdict, and prints nothing else; "REFUSED" likewise with
// isAdmitted false; everything printed is terminal-safe, whatever the body
// holds; the best-effort decoders keep only what their rules allow; a
// could-not-ask reason, reworded, never says refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "cli/verdict.h"
#include "cli/verdict_internal.h"
#include "invariant.h"
#include "terminal_text.h"

namespace json = korvel::base::json;
using korvel::fuzz::terminalSafe;

namespace {

constexpr std::string_view kAdmitted =
    "  admitted \u2014 the platform would accept this manifest at publish.\n";
constexpr std::string_view kRefused =
    "  REFUSED \u2014 the platform would refuse this manifest at publish time\n";
constexpr std::string_view kCouldNotAsk = "  COULD NOT ASK \u2014 the check did not answer: ";

// isAdmitted of an object body: the last key that matches without regard to
// case; nothing when the body is no object or the member is not a boolean.
std::optional<bool> isAdmitted(std::string_view body) {
  json::Value v;
  if (!json::Parse(body, &v).ok() || v.type != json::Type::kObject) return std::nullopt;
  std::optional<bool> found;
  for (const auto& [key, value] : v.members) {
    std::string k = key;
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (k == "isadmitted") found = value.type == json::Type::kBool ? std::optional(value.boolean) : std::nullopt;
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::cli;
  if (size < 2) return 0;
  const int status = ((data[0] << 8) | data[1]) % 600;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::ostringstream out;
  const int code = renderVerifyOutcome(out, status, body);
  const std::string text = out.str();
  FUZZ_CHECK(terminalSafe(text));
  const bool may_judge = !(status >= 300 && status <= 399) && status != 401 && status != 404 &&
                         status != 409 && status < 500 && json::Valid(body);
  switch (code) {
    case 0:
      FUZZ_CHECK(may_judge && isAdmitted(body) == true);
      FUZZ_CHECK(text == kAdmitted);
      break;
    case 1:
      FUZZ_CHECK(may_judge && isAdmitted(body) == false);
      FUZZ_CHECK(text.starts_with(kRefused));
      break;
    case 3:
      FUZZ_CHECK(!may_judge || !isAdmitted(body).has_value());
      FUZZ_CHECK(text.starts_with(kCouldNotAsk));
      break;
    default:
      korvel::fuzz::invariantBroken("exit code is 0, 1 or 3", __FILE__, __LINE__);
  }

  const AppManifestVerification salvaged = decodeRefusedVerdictBestEffort(body);
  if (salvaged.bind_errors) {
    FUZZ_CHECK(!salvaged.bind_errors->empty());
    for (const BindCheckError& e : *salvaged.bind_errors)
      FUZZ_CHECK(!e.category.empty() && !e.name.empty() && !e.reason.empty());
  }
  std::ostringstream refused;
  FUZZ_CHECK(renderRefused(refused, salvaged) == 1 && terminalSafe(refused.str()));

  if (std::optional<std::string> s = optionalJSONString(body)) {
    json::Value v;
    FUZZ_CHECK(json::Parse(body, &v).ok() && v.type == json::Type::kString && v.text == *s);
  }

  const std::string reason = sanitizeCouldNotAskReason(body);
  for (std::string_view word : {"refused", "Refused", "REFUSED"})
    FUZZ_CHECK(reason.find(word) == std::string::npos);
  std::ostringstream could_not;
  FUZZ_CHECK(renderCouldNotAsk(could_not, reason, status) == 3);
  FUZZ_CHECK(terminalSafe(could_not.str()) && could_not.str().starts_with(kCouldNotAsk));
  return 0;
}
