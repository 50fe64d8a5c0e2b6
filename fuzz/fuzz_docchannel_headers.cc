// The read-back's X-Document-Total-Bytes value (parseDocumentTotalBytes).
// What must hold: a value is accepted exactly when it is an optional sign
// and decimal digits whose value lies in INT64_MIN..INT64_MAX, and then it
// is that value; a refusal says "invalid syntax" for anything but sign and
// digits and "value out of range" for digits beyond the range, and leaves
// the output alone. The reference works on the digits as text, without any
// integer conversion of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apprund/docchannel_internal.h"
#include "invariant.h"

namespace {

enum class verdict { kValue, kSyntax, kRange };

// The verdict, and for a value its canonical text ("-0" is "0").
verdict reference(std::string_view v, std::string* canonical) {
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return verdict::kSyntax;
  for (char c : v)
    if (c < '0' || c > '9') return verdict::kSyntax;
  while (v.size() > 1 && v[0] == '0') v.remove_prefix(1);
  const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
  if (v.size() > limit.size() || (v.size() == limit.size() && v > limit)) return verdict::kRange;
  *canonical = (negative && v != "0" ? "-" : "") + std::string(v);
  return verdict::kValue;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  constexpr int64_t kUntouched = 0x5eed;
  int64_t got = kUntouched;
  const korvel::base::Error err = korvel::apprund::parseDocumentTotalBytes(value, &got);
  std::string want;
  switch (reference(value, &want)) {
    case verdict::kValue:
      FUZZ_CHECK(err.ok() && std::to_string(got) == want);
      break;
    case verdict::kSyntax:
      FUZZ_CHECK(!err.ok() && got == kUntouched);
      FUZZ_CHECK(err.message().starts_with("parsing \"") &&
                 endsWith(err.message(), "\": invalid syntax"));
      break;
    case verdict::kRange:
      FUZZ_CHECK(!err.ok() && got == kUntouched);
      FUZZ_CHECK(err.message().starts_with("parsing \"") &&
                 endsWith(err.message(), "\": value out of range"));
      break;
  }
  return 0;
}
