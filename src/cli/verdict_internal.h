// The verdict record and the steps of rendering it, for verdict.cc and its
// test (verdict.h has what the check verb calls).
#ifndef KORVEL_CLI_VERDICT_INTERNAL_H_
#define KORVEL_CLI_VERDICT_INTERNAL_H_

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

}  // namespace korvel::cli

#endif  // KORVEL_CLI_VERDICT_INTERNAL_H_
