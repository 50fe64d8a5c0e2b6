/*
 * Expired entries go only when looked up, so one that nobody resolves again stays in the map until
 * revoke or a new put.
 */
#include "apprund/exchange.h"

#include <utility>

namespace korvel::apprund {

exchangeRegistry::exchangeRegistry(Now now)
    : now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })) {}

void exchangeRegistry::put(const std::string& handle, exchangeContext ctx) {
  std::lock_guard lock(mu_);
  m_[handle] = std::move(ctx);
}

void exchangeRegistry::revoke(const std::string& handle) {
  std::lock_guard lock(mu_);
  m_.erase(handle);
}

bool exchangeRegistry::resolve(const std::string& handle, exchangeContext* out) {
  std::lock_guard lock(mu_);
  auto it = m_.find(handle);
  if (it == m_.end()) return false;
  // now_ runs with mu_ held, so an injected clock must not call into this registry.
  if (it->second.deadline > now_()) {
    *out = it->second;
    return true;
  }
  m_.erase(it);
  return false;
}

}  // namespace korvel::apprund
