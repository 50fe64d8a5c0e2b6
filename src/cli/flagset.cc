/*
 * The verb is copied into an owned string; err is passed by reference.
 */
#include "cli/flagset.h"

#include <string>

namespace korvel::cli {

base::FlagSet newFlagSet(std::string_view verb, std::ostream& err) {
  return base::FlagSet(std::string(verb), err);
}

}  // namespace korvel::cli
