// Placeholder until the verb lands.
#include "cli/verbs.h"

namespace korvel::cli {

int runCheck(const Args&, std::ostream&, std::ostream& err) {
  err << "korvel check: not available in this build\n";
  return 1;
}

}  // namespace korvel::cli
