// The live exchanges of a proxy that serves dispatched exchanges: each
// exchange handle maps to the credential its governed calls use upstream,
// until the exchange's deadline.
//
//   auto reg = std::make_shared<exchangeRegistry>();
//   reg->put("xh_1", {.invocationID = "inv", .tap = "tap_x", .deadline = end});
//   exchangeContext ec;
//   if (reg->resolve(handle, &ec)) credential = ec.tap;
//
// A handle resolves only while its deadline lies strictly after the current
// time; a lookup that finds it expired deletes it, so it never resolves again.
// The clock is injectable for tests. Safe for concurrent use: the map is only
// touched under the registry's own mutex, held for one lookup (and deletion)
// and never across anything else. A development session has no registry.
#ifndef KORVEL_APPRUND_EXCHANGE_H_
#define KORVEL_APPRUND_EXCHANGE_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace korvel::apprund {

struct exchangeContext {
  std::string invocationID;
  std::string tap;  // the credential this exchange's calls present upstream
  std::chrono::system_clock::time_point deadline;
};

class exchangeRegistry {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // `now` defaults to the system clock.
  explicit exchangeRegistry(Now now = nullptr);

  // Adds or replaces the entry of `handle` (for the hosting component).
  void put(const std::string& handle, exchangeContext ctx);
  // Removes the entry of `handle`, if any.
  void revoke(const std::string& handle);

  // True and *out filled when `handle` is known and its deadline lies after
  // now. An expired entry is deleted.
  bool resolve(const std::string& handle, exchangeContext* out);

 private:
  Now now_;
  std::mutex mu_;
  std::unordered_map<std::string, exchangeContext> m_;  // guarded by mu_
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_EXCHANGE_H_
