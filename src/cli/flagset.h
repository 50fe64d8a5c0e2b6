// The flag parser shared by the dev and check verbs.
//
//   base::FlagSet fs = newFlagSet("dev", err);
//   fs.StringVar(&workspace, "workspace", "", "...");
//   if (!fs.Parse(args).ok()) return 2;  // message and usage already on err
//
// The set is named after the verb ("Usage of dev:"), returns parse errors
// instead of exiting, and writes its error and usage texts to `err`, which
// must outlive it.
#ifndef KORVEL_CLI_FLAGSET_H_
#define KORVEL_CLI_FLAGSET_H_

#include <ostream>
#include <string_view>

#include "base/flags.h"

namespace korvel::cli {

base::FlagSet newFlagSet(std::string_view verb, std::ostream& err);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_FLAGSET_H_
