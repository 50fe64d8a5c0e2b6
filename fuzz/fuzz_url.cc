// Arbitrary bytes into the URL parser, the query reader and the escaping
// helpers. What must hold: nothing parses that holds a control character;
// the scheme comes out lower-case; userinfo needs an '@'; the port is digits
// that end the host; the host name is part of the host; every escaping
// round-trips; what a query yields escapes and reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url.h"
#include "invariant.h"

namespace url = korvel::base::url;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  url::URL u;
  u.host = "untouched";
  if (url::Parse(text, &u).ok()) {
    for (char c : text) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    FUZZ_CHECK(!u.has_userinfo || text.find('@') != std::string_view::npos);
    for (char c : u.scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    const std::string port = u.Port();
    for (char c : port) FUZZ_CHECK(c >= '0' && c <= '9');
    if (!port.empty()) FUZZ_CHECK(u.host.ends_with(":" + port));
    FUZZ_CHECK(u.host.find(u.Hostname()) != std::string::npos);
    std::string raw_path;
    FUZZ_CHECK(url::PathUnescape(u.raw_path, &raw_path).ok() && raw_path == u.path);
  } else {
    FUZZ_CHECK(u.host == "untouched");
  }

  url::Values values;
  (void)url::ParseQuery(text, &values);
  for (const auto& [key, value] : values) {
    url::Values again;
    FUZZ_CHECK(url::ParseQuery(url::QueryEscape(key) + "=" + url::QueryEscape(value), &again).ok());
    FUZZ_CHECK(again.size() == 1 && again[0].first == key && again[0].second == value);
  }

  std::string back;
  FUZZ_CHECK(url::PathUnescape(url::PathEscape(text), &back).ok() && back == text);
  FUZZ_CHECK(url::QueryUnescape(url::QueryEscape(text), &back).ok() && back == text);
  return 0;
}
