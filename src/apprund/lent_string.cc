#include "apprund/lent_string.h"

#include <utility>
#include <vector>

namespace korvel::apprund {
namespace {

constexpr size_t kSpareStrings = 64;
constexpr size_t kSpareCapacity = 64 * 1024;

std::vector<std::string>& spares() {
  thread_local std::vector<std::string> v = [] {
    std::vector<std::string> s;
    s.reserve(kSpareStrings);
    return s;
  }();
  return v;
}

}  // namespace

lentString::lentString() {
  auto& v = spares();
  if (v.empty()) return;
  s_ = std::move(v.back());
  v.pop_back();
}

lentString::~lentString() {
  auto& v = spares();
  if (s_.capacity() <= 15 || s_.capacity() > kSpareCapacity || v.size() >= kSpareStrings) return;
  s_.clear();
  v.push_back(std::move(s_));
}

}  // namespace korvel::apprund
