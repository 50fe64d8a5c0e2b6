// What the fuzz targets share: stating an invariant, and cutting an input
// into fields.
//
//   FUZZ_CHECK(back == value);                        // prints the condition, then aborts
//   std::vector<std::string_view> f = fuzzFields(text, '\0', 3);  // at most 3 fields
//
// A broken invariant aborts, as a crash does, so that libFuzzer keeps the
// input and the corpus replay fails on it.
#ifndef KORVEL_FUZZ_INVARIANT_H_
#define KORVEL_FUZZ_INVARIANT_H_

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace korvel::fuzz {

[[noreturn]] inline void invariantBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

// `text` cut at each `sep`; the last of at most `max` fields keeps the rest
// of the text, separators included.
inline std::vector<std::string_view> fuzzFields(std::string_view text, char sep, size_t max) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max) {
    size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  out.push_back(text);
  return out;
}

}  // namespace korvel::fuzz

#define FUZZ_CHECK(cond) \
  ((cond) ? void(0) : ::korvel::fuzz::invariantBroken(#cond, __FILE__, __LINE__))

#endif  // KORVEL_FUZZ_INVARIANT_H_
