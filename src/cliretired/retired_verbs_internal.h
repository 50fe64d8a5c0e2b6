// The normal form LookupVerb (retired_verbs.h) matches on, for
// retired_verbs.cc and its test.
#ifndef KORVEL_CLIRETIRED_RETIRED_VERBS_INTERNAL_H_
#define KORVEL_CLIRETIRED_RETIRED_VERBS_INTERNAL_H_

#include <string>
#include <string_view>

namespace korvel::cliretired {

// Splits at runs of Unicode white space, drops empty pieces, joins them with
// single blanks, then drops a leading "korvel " when more text follows it.
// Bytes that are not valid UTF-8 are kept as they are.
std::string normalizeVerb(std::string_view text);

}  // namespace korvel::cliretired

#endif  // KORVEL_CLIRETIRED_RETIRED_VERBS_INTERNAL_H_
