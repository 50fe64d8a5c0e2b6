// A UUID given on the command line (parseUUIDString, as ParseID reads
// --workspace and --app). What must hold: a text is accepted exactly in the
// four forms (8-4-4-4-12; that in braces; that after "urn:uuid:" in any case;
// 32 hex digits), with the bytes its hex digits spell; a refused text leaves
// the output as it was; the canonical text is 36 lower-case characters and
// every form of it reads back to the same UUID.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "invariant.h"
#include "types/uuid_text.h"

using korvel::types::UUID;

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<UUID> reference(std::string_view t) {
  std::string_view body = t;
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') body = t.substr(1, 36);
  if (t.size() == 45) {
    std::string prefix(t.substr(0, 9));
    for (char& c : prefix)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (prefix != "urn:uuid:") return std::nullopt;
    body = t.substr(9);
  }
  std::string digits;
  if (body.size() == 36) {
    for (size_t i = 0; i < 36; ++i) {
      const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_here != (body[i] == '-')) return std::nullopt;
      if (!dash_here) digits += body[i];
    }
  } else if (body.size() == 32 && t.size() == 32) {
    digits = body;
  } else {
    return std::nullopt;
  }
  UUID u;
  for (size_t i = 0; i < 16; ++i) {
    const int hi = hex(digits[2 * i]), lo = hex(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::types;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  UUID u;
  u.bytes.fill(0xAB);
  const UUID before = u;
  const bool ok = parseUUIDString(text, &u).ok();
  const std::optional<UUID> want = reference(text);
  FUZZ_CHECK(ok == want.has_value());
  if (!ok) {
    FUZZ_CHECK(u == before);
    return 0;
  }
  FUZZ_CHECK(u == *want);
  const std::string canonical = UUIDString(u);
  FUZZ_CHECK(canonical.size() == 36);
  for (char c : canonical) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  std::string upper = canonical;
  for (char& c : upper)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  std::string plain;
  for (char c : canonical)
    if (c != '-') plain += c;
  for (const std::string& form :
       {canonical, upper, "{" + canonical + "}", "URN:uuid:" + canonical, plain}) {
    UUID back;
    FUZZ_CHECK(parseUUIDString(form, &back).ok() && back == u);
  }
  WorkspaceID ws;
  FUZZ_CHECK(ParseID(text, &ws).ok() && ws.String() == canonical);
  return 0;
}
