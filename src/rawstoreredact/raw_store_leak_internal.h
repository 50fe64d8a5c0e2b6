// Steps of ClassifyRawStoreLeak (raw_store_leak.h), for raw_store_leak.cc and
// its test.
//
//   neverStartedConnectorFailureReplacement("spawn: unprivileged user namespaces ...")
//       == "host cannot contain connector worker (isolation unavailable); ..."
#ifndef KORVEL_RAWSTOREREDACT_RAW_STORE_LEAK_INTERNAL_H_
#define KORVEL_RAWSTOREREDACT_RAW_STORE_LEAK_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>

namespace korvel::rawstoreredact {

// For a connector that never started: a sentence naming why, or nothing.
// Precondition: `lowered` is already lower-case.
std::optional<std::string_view> neverStartedConnectorFailureReplacement(std::string_view lowered);

// The lower-casing used for classification: ASCII letters, and the two
// non-ASCII letters whose lower case is ASCII (U+0130 -> "i", U+212A -> "k").
std::string lowerForClassification(std::string_view text);

}  // namespace korvel::rawstoreredact

#endif  // KORVEL_RAWSTOREREDACT_RAW_STORE_LEAK_INTERNAL_H_
