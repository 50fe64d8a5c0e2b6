#include "apprund/lent_string.h"

#include <utility>
#include <vector>

namespace korvel::apprund {
namespace {

// A loop serving 64 calls lends about 250 strings at once, most of a few
// hundred bytes; the bound is in bytes so that a busy moment's strings
// are all kept, and a few large ones do not pin much memory.
constexpr size_t kSpareStrings = 1024;
constexpr size_t kSpareBytes = 256 * 1024;
constexpr size_t kSpareCapacity = 64 * 1024;

struct spareStrings {
  std::vector<std::string> strings;
  size_t bytes = 0;  // the capacity of `strings`, summed
};

spareStrings& spares() {
  thread_local spareStrings s;
  return s;
}

}  // namespace

lentString::lentString() {
  auto& sp = spares();
  if (sp.strings.empty()) return;
  s_ = std::move(sp.strings.back());
  sp.strings.pop_back();
  sp.bytes -= s_.capacity();
}

lentString::~lentString() {
  auto& sp = spares();
  const size_t cap = s_.capacity();
  if (cap <= 15 || cap > kSpareCapacity || sp.strings.size() >= kSpareStrings ||
      sp.bytes + cap > kSpareBytes)
    return;
  s_.clear();
  sp.strings.push_back(std::move(s_));
  sp.bytes += cap;
}

}  // namespace korvel::apprund
