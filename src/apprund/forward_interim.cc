// Interim answer for framed requests until governed-call forwarding lands;
// this file goes away with that change.
#include "apprund/forward.h"

namespace korvel::apprund {

brokeruds::Response handleRequest(const proxy& /*p*/, const base::Context& /*ctx*/,
                                  const brokeruds::Request& /*req*/) {
  brokeruds::Response r;
  r.Outcome = "not_implemented";
  r.Error = "apprund: forwarding is not built yet";
  return r;
}

}  // namespace korvel::apprund
