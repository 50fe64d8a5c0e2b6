// The verbs an earlier command layout had under the word `app`, and how the
// user's arguments are matched against them.
//
//   cliretired::RetiredVerb row;
//   if (cliretired::LookupVerb(args, &row) && !row.New.empty())
//     ... tell the user `row.Old` is now `row.New`
//
// Matching is on a normal form of the whole argument list joined with
// blanks (white space runs become one blank, a leading "korvel " goes), so {"app", "dev"}, {"app  dev"} and
// {"korvel", "app", "dev"} all spell "korvel app dev".
#ifndef KORVEL_CLIRETIRED_RETIRED_VERBS_H_
#define KORVEL_CLIRETIRED_RETIRED_VERBS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cliretired {

struct RetiredVerb {
  std::string_view Old;          // the retired spelling, program name first
  std::string_view New;          // its replacement; empty when dropped
  std::string_view Disposition;  // "Rehomed" or "Dropped"
  std::string_view Provenance;   // where the change was decided
  std::string_view Note;         // one sentence of rationale
};

// The four retired verbs, in their fixed order. Never changes at run time.
std::span<const RetiredVerb> Verbs();

// The first row whose Old has the same normal form as `args` joined with
// single blanks; false (and *row reset to empty) when none does or the
// normal form is empty.
bool LookupVerb(const std::vector<std::string>& args, RetiredVerb* row);

}  // namespace korvel::cliretired

#endif  // KORVEL_CLIRETIRED_RETIRED_VERBS_H_
