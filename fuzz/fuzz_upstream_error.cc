// The platform's error body, as the proxy decodes it after a refusal
// (parseUpstreamErrorCode). What must hold: the decode agrees with a
// decoding written here from the body's rules (a JSON object or null; keys
// without regard to letter case, U+212A and U+017F folding to k and s; the
// last of duplicate keys stands; null is absent; a known key of the wrong
// type voids the whole body); and the fields, written back as a body, decode
// to the same fields.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apprund/upstream.h"
#include "base/json.h"
#include "invariant.h"

namespace json = korvel::base::json;
using korvel::apprund::parseUpstreamErrorCode;
using korvel::apprund::upstreamErrorBody;

namespace {

bool same(const upstreamErrorBody& a, const upstreamErrorBody& b) {
  return a.code == b.code && a.message == b.message && a.bound == b.bound &&
         a.counted == b.counted && a.requestId == b.requestId && a.quotaKey == b.quotaKey;
}

std::string fold(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      i += 1;
    } else {
      char c = key[i];
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

upstreamErrorBody expected(std::string_view body) {
  json::Value v;
  if (!json::Parse(body, &v).ok() || v.type != json::Type::kObject) return {};
  upstreamErrorBody e;
  for (const auto& [key, value] : v.members) {
    const std::string k = fold(key);
    std::string* text = k == "code"        ? &e.code
                        : k == "message"   ? &e.message
                        : k == "requestid" ? &e.requestId
                        : k == "quotakey"  ? &e.quotaKey
                                           : nullptr;
    std::optional<int64_t>* number = k == "bound" ? &e.bound : k == "counted" ? &e.counted : nullptr;
    if ((text == nullptr && number == nullptr) || value.is_null()) continue;
    if (text != nullptr) {
      if (value.type != json::Type::kString) return {};
      *text = value.text;
      continue;
    }
    if (value.type != json::Type::kNumber) return {};
    int64_t n = 0;
    auto [end, ec] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), n);
    if (ec != std::errc() || end != value.text.data() + value.text.size()) return {};
    *number = n;
  }
  return e;
}

std::string encode(const upstreamErrorBody& e) {
  json::ObjectWriter w;
  w.String("code", e.code).String("message", e.message);
  if (e.bound) w.Int("bound", *e.bound);
  if (e.counted) w.Int("counted", *e.counted);
  w.String("requestId", e.requestId).String("quotaKey", e.quotaKey);
  return w.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const upstreamErrorBody got = parseUpstreamErrorCode(body);
  FUZZ_CHECK(same(got, expected(body)));
  FUZZ_CHECK(same(parseUpstreamErrorCode(encode(got)), got));
  return 0;
}
