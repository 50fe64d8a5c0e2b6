// A media type as the platform sends it: the Content-Type of its answers and
// the X-Document-Mime header of a document read-back (ParseMediaType). What
// must hold: on error the output is left as it was; on success it is the
// text before the first ';', trimmed and lower-cased, made of a token, one
// '/', and a token; parsing that result again gives it back; the media type
// stays the same with its parameters removed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apprund/media_type.h"
#include "invariant.h"

namespace {

bool isTokenChar(char c) {
  return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool isBlank(char c) { return std::string_view(" \t\n\r\v\f").find(c) != std::string_view::npos; }

std::string lowerTrimmedHead(std::string_view text) {
  std::string_view head = text.substr(0, text.find(';'));
  while (!head.empty() && isBlank(head.front())) head.remove_prefix(1);
  while (!head.empty() && isBlank(head.back())) head.remove_suffix(1);
  std::string out(head);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string type = "untouched";
  if (!korvel::apprund::ParseMediaType(text, &type).ok()) {
    FUZZ_CHECK(type == "untouched");
    return 0;
  }
  FUZZ_CHECK(type == lowerTrimmedHead(text));
  const size_t slash = type.find('/');
  FUZZ_CHECK(slash != std::string::npos && slash > 0 && slash + 1 < type.size());
  for (size_t i = 0; i < type.size(); ++i) {
    if (i == slash) continue;
    FUZZ_CHECK(isTokenChar(type[i]) && !(type[i] >= 'A' && type[i] <= 'Z'));
  }
  std::string again;
  FUZZ_CHECK(korvel::apprund::ParseMediaType(type, &again).ok() && again == type);
  std::string bare;
  FUZZ_CHECK(korvel::apprund::ParseMediaType(text.substr(0, text.find(';')), &bare).ok() &&
             bare == type);
  return 0;
}
