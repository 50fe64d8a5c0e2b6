// Placeholder until the verb lands.
#include "cli/verbs.h"

namespace korvel::cli {

int runDev(const Args&, std::ostream&, std::ostream& err) {
  err << "korvel dev: not available in this build\n";
  return 1;
}

}  // namespace korvel::cli
