// Feeds arbitrary bytes to the URL parser and the escaping helpers: nothing
// may crash, escaping must round-trip, and what parses holds no control
// characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"

using namespace korvel::base;

namespace {
void Check(bool cond) {
  if (!cond) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  url::URL u;
  if (url::Parse(text, &u).ok()) {
    for (char c : text) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    Check(!u.has_userinfo || text.find('@') != std::string_view::npos);
    (void)u.Hostname();
    (void)u.Port();
    for (char c : u.scheme) Check(!(c >= 'A' && c <= 'Z'));
  }

  url::Values values;
  (void)url::ParseQuery(text, &values);

  std::string back;
  std::string path = url::PathEscape(text);
  Check(url::PathUnescape(path, &back).ok() && back == text);
  std::string query = url::QueryEscape(text);
  Check(url::QueryUnescape(query, &back).ok() && back == text);
  return 0;
}
