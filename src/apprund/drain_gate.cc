#include "apprund/drain_gate.h"

#include <cassert>
#include <utility>

namespace korvel::apprund {

bool localDrainGate::enter() {
  std::lock_guard lock(mu);
  if (acceptsClosed) return false;
  ++live;
  return true;
}

void localDrainGate::leave() {
  std::shared_ptr<oneShot> fire;
  {
    std::lock_guard lock(mu);
    assert(live > 0);
    if (acceptsClosed && live == 1) fire = std::move(quiesced);
    --live;
  }
  // Fired outside the gate's lock: no two locks are held together.
  if (fire) fire->Fire();
}

std::shared_ptr<oneShot> localDrainGate::waitOut() {
  std::lock_guard lock(mu);
  acceptsClosed = true;
  if (live != 0) {
    // A second call while exchanges are live shares the first signal.
    if (!quiesced) quiesced = std::make_shared<oneShot>();
    return quiesced;
  }
  auto done = std::make_shared<oneShot>();
  done->Fire();
  return done;
}

}  // namespace korvel::apprund
