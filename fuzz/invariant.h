// What the fuzz targets share: stating an invariant, cutting an input into
// fields, and vetting the header lines a harness composes from its input.
//
//   FUZZ_CHECK(back == value);                        // prints the condition, then aborts
//   std::vector<std::string_view> f = fuzzFields(text, '\0', 3);  // at most 3 fields
//   if (composedHeaderOK(line, ": ", {"content-length"})) answer += line;
//
// A broken invariant aborts, as a crash does, so that libFuzzer keeps the
// input and the corpus replay fails on it.
#ifndef KORVEL_FUZZ_INVARIANT_H_
#define KORVEL_FUZZ_INVARIANT_H_

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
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

// Whether a header line composed from fuzz bytes is one that a peer may
// send: a token name, `sep`, a value without control characters, and a name
// (compared in lower case) outside `reserved`, the headers that change the
// framing or the connection and that the harness writes itself.
inline bool composedHeaderOK(std::string_view line, std::string_view sep,
                             std::initializer_list<std::string_view> reserved) {
  const size_t at = line.find(sep);
  if (at == 0 || at == std::string_view::npos) return false;
  std::string name(line.substr(0, at));
  for (char& c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (char c : line.substr(at + sep.size()))
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  for (std::string_view r : reserved)
    if (name == r) return false;
  return true;
}

}  // namespace korvel::fuzz

#define FUZZ_CHECK(cond) \
  ((cond) ? void(0) : ::korvel::fuzz::invariantBroken(#cond, __FILE__, __LINE__))

#endif  // KORVEL_FUZZ_INVARIANT_H_
