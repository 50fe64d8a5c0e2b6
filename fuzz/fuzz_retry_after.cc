// A Retry-After header value from the platform (parseRetryAfterSeconds).
// What must hold: a value is accepted exactly when it is an optional sign
// and decimal digits whose value lies in 0..INT64_MAX (so "-0" is 0), and
// then it is that value. The reference below works on the digits as text,
// without any integer conversion of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apprund/http_face.h"
#include "invariant.h"

namespace {

std::optional<std::string> acceptedDigits(std::string_view v) {
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  while (v.size() > 1 && v[0] == '0') v.remove_prefix(1);
  if (negative && v != "0") return std::nullopt;
  constexpr std::string_view kMax = "9223372036854775807";
  if (v.size() > kMax.size() || (v.size() == kMax.size() && v > kMax)) return std::nullopt;
  return std::string(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::optional<int64_t> got = korvel::apprund::parseRetryAfterSeconds(value);
  const std::optional<std::string> want = acceptedDigits(value);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (got) FUZZ_CHECK(std::to_string(*got) == *want);
  return 0;
}
