// Regular-expression helpers shared by the scrubbers of this component.
//
//   static const RE2& re = *rawstoreredact::CompileLatin1(R"(\w+://\S+)");
//   std::string out = rawstoreredact::ReplaceAll(re, text,
//       [](std::string_view match, std::string* out) { out->append("<redacted-url>"); });
//
// Patterns are compiled in Latin-1 mode, so that every byte is one character
// (\S, . and [^"] match bytes that are not valid UTF-8, as they must for text
// quoted from anywhere); \b and \w are ASCII. Matching is linear in the text.
#ifndef KORVEL_RAWSTOREREDACT_REGEX_H_
#define KORVEL_RAWSTOREREDACT_REGEX_H_

#include <re2/re2.h>

#include <functional>
#include <string>
#include <string_view>

namespace korvel::rawstoreredact {

// Compiles `pattern` in Latin-1 mode without logging. Precondition: the
// pattern is valid (a fixed pattern of this component); an invalid one aborts,
// as it is a programming fault caught by the first test that uses it.
// The result is never freed: callers keep it in a function-local static.
const RE2* CompileLatin1(std::string_view pattern);

// Called once per match; appends the replacement. Only the whole match is
// given: locating capture groups costs a second, slower pass over each match,
// so a replacer that needs a part of the match finds it in `match` itself.
using Replacer = std::function<void(std::string_view match, std::string* out)>;

// Replaces every leftmost-first, non-overlapping match of `re` in `text`,
// scanning once from left to right. Text before a match position is context
// for \b. An empty match right after a previous match is not replaced, and
// the scan always advances by at least one byte.
std::string ReplaceAll(const RE2& re, std::string_view text, const Replacer& replace);

}  // namespace korvel::rawstoreredact

#endif  // KORVEL_RAWSTOREREDACT_REGEX_H_
