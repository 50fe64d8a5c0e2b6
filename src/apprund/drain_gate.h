// Counts the HTTP exchanges in flight so that a graceful shutdown can wait
// for the last one, and sheds exchanges that arrive after the gate closed.
//
//   if (!gate.enter()) { shed with 503 and "Connection: close"; return; }
//   serve the exchange ...;
//   gate.leave();                  // exactly once per successful enter()
//
//   // Shutdown, once every connection handler has returned:
//   std::shared_ptr<oneShot> quiet = gate.waitOut();
//   quiet->Wait();                 // no exchange is live any more
//
// Safe for concurrent use. Once waitOut has been called the gate stays
// closed: every later enter() is refused.
#ifndef KORVEL_APPRUND_DRAIN_GATE_H_
#define KORVEL_APPRUND_DRAIN_GATE_H_

#include <memory>
#include <mutex>

#include "apprund/one_shot.h"

namespace korvel::apprund {

class localDrainGate {
 public:
  // Admits one exchange and returns true, or returns false when the gate has
  // closed. A true result must be matched by one leave().
  bool enter();
  // Ends one exchange admitted by enter().
  void leave();
  // Closes the gate and returns a signal that fires once no exchange is
  // live (already fired when none is).
  std::shared_ptr<oneShot> waitOut();

 private:
  std::mutex mu;
  bool acceptsClosed = false;          // guarded by mu
  int live = 0;                        // guarded by mu; never negative
  std::shared_ptr<oneShot> quiesced;   // guarded by mu; set only while closed and live > 0
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_DRAIN_GATE_H_
