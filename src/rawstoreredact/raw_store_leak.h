// Recognises error texts that betray the platform's data store or connector
// runtime, and names a neutral sentence to show in their place.
//
//   if (auto sentence = ClassifyRawStoreLeak(err.message())) show(*sentence);
//
// Classes are tried in a fixed order on the lower-cased text (missing
// columns, bad input syntax, missing relations, unprovisioned schemas,
// constraint violations, raw connector tables, connector-runtime internals,
// stored document keys); the first that matches decides. Sentences have
// static storage. Pure and safe for concurrent use; patterns compile on
// first use.
#ifndef KORVEL_RAWSTOREREDACT_RAW_STORE_LEAK_H_
#define KORVEL_RAWSTOREREDACT_RAW_STORE_LEAK_H_

#include <optional>
#include <string_view>

namespace korvel::rawstoreredact {

// The sentence to show instead of `text`, or nothing when `text` leaks
// nothing known.
std::optional<std::string_view> ClassifyRawStoreLeak(std::string_view text);

}  // namespace korvel::rawstoreredact

#endif  // KORVEL_RAWSTOREREDACT_RAW_STORE_LEAK_H_
