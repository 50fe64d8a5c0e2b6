// Scrubbing arbitrary bytes: no crash, no URL left behind, and scrubbing its
// own output changes nothing (unless a marker was left glued to the word
// characters that follow it: "<redacted-credential>ghp_..." exposes a word
// boundary that the original text did not have, so a second pass may go
// further).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "invariant.h"
#include "rawstoreredact/credential_tokens.h"
#include "rawstoreredact/raw_store_leak.h"
#include "rawstoreredact/transport_err.h"
#include "rawstoreredact/url_credentials.h"

namespace {

bool isWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool markerGlued(std::string_view s) {
  for (std::string_view m : {std::string_view("<redacted-credential>"), std::string_view("<redacted-url>")}) {
    for (size_t p = s.find(m); p != std::string_view::npos; p = s.find(m, p + 1)) {
      if (p + m.size() < s.size() && isWord(s[p + m.size()])) return true;
    }
  }
  return false;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A word character, "://" and a character that is not white space.
bool hasUrl(std::string_view s) {
  for (size_t p = s.find("://"); p != std::string_view::npos; p = s.find("://", p + 1)) {
    if (p > 0 && isWord(s[p - 1]) && p + 3 < s.size() && !isSpace(s[p + 3])) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::rawstoreredact;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string once = SanitizeTransportErr(text);
  FUZZ_CHECK(!hasUrl(once));
  FUZZ_CHECK(markerGlued(once) || SanitizeTransportErr(once) == once);
  FUZZ_CHECK(text.empty() == once.empty());

  (void)RedactCredentialTokens(text);
  (void)ClassifyRawStoreLeak(text);
  (void)URLHasCredential(text);
  (void)urlParamsContainCredential(text);
  return 0;
}
