#include "base/duration.h"

#include <algorithm>
#include <cstdint>

namespace korvel::base {

namespace {

// Prepends to `rev` (which is built back to front) the `prec` low decimal
// digits of `v` as a fraction, dropping trailing zeros, and the '.' when any
// digit remains. Returns v with those digits removed.
uint64_t AppendFrac(std::string& rev, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) rev.push_back(static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) rev.push_back('.');
  return v;
}

void AppendInt(std::string& rev, uint64_t v) {
  do {
    rev.push_back(static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v != 0);
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  const bool neg = n < 0;
  // Unsigned negation is exact even for the most negative value.
  uint64_t u = static_cast<uint64_t>(n);
  if (neg) u = 0 - u;

  std::string rev;  // the text, reversed
  constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  if (u < kSecond) {
    int prec;
    if (u < kMicro) {
      rev = "sn";
      prec = 0;
    } else if (u < kMilli) {
      rev = "s\xB5\xC2";  // "µs" reversed byte-wise: U+00B5 is C2 B5
      prec = 3;
    } else {
      rev = "sm";
      prec = 6;
    }
    u = AppendFrac(rev, u, prec);
    AppendInt(rev, u);
  } else {
    rev = "s";
    u = AppendFrac(rev, u, 9);
    AppendInt(rev, u % 60);
    u /= 60;
    if (u > 0) {
      rev.push_back('m');
      AppendInt(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev.push_back('h');
        AppendInt(rev, u);
      }
    }
  }
  if (neg) rev.push_back('-');
  std::reverse(rev.begin(), rev.end());
  return rev;
}

}  // namespace korvel::base
