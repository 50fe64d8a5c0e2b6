#include "cliretired/retired_verbs.h"
#include "cliretired/retired_verbs_internal.h"

#include <array>

namespace korvel::cliretired {
namespace {

constexpr std::array<RetiredVerb, 4> kVerbs = {{
    {"korvel app dev", "korvel dev", "Rehomed", "shipped in 0462",
     "flat top-level verb; the app word is gone"},
    {"korvel app init", "korvel init", "Rehomed", "this PRD (0505)",
     "rehomed into the one korvel CLI"},
    {"korvel app invoke", "korvel invoke", "Rehomed", "this PRD (0505)",
     "rehomed into the one korvel CLI; PRD AC-6 omitted this verb"},
    {"korvel app verify", "", "Dropped", "0468 retirement",
     "ran the app package's own pytest suite (appVerify); the successor is the author's own "
     "test runner, which korvel init scaffolds \u2014 not a korvel verb"},
}};

// The byte length of the white-space character at s[i], or 0 if there is
// none. Covers every code point with the Unicode White_Space property. Each
// multi-byte form begins with a lead byte, so testing at every offset finds
// exactly the characters a UTF-8 decoder would (invalid bytes never match).
std::size_t spaceAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u;
  };
  const unsigned c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;          // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;            // U+1680
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) &&
      b(2) >= 0x80)
    return 3;                                                         // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;            // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;            // U+3000
  return 0;
}

}  // namespace

std::span<const RetiredVerb> Verbs() { return kVerbs; }

std::string normalizeVerb(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  bool pending_blank = false;
  while (i < text.size()) {
    if (std::size_t n = spaceAt(text, i); n > 0) {
      pending_blank = !out.empty();
      i += n;
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += text[i++];
  }
  constexpr std::string_view kProgram = "korvel ";
  if (out.size() > 6 && out.starts_with(kProgram)) out.erase(0, kProgram.size());
  return out;
}

bool LookupVerb(const std::vector<std::string>& args, RetiredVerb* row) {
  *row = RetiredVerb{};
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  const std::string want = normalizeVerb(joined);
  if (want.empty()) return false;
  for (const RetiredVerb& v : kVerbs) {
    if (normalizeVerb(v.Old) == want) {
      *row = v;
      return true;
    }
  }
  return false;
}

}  // namespace korvel::cliretired
