/*
 * Scrubs URLs and credentials from an error text, then swaps the whole text for a neutral sentence
 * if it still matches a leak class.
 */
#include "rawstoreredact/transport_err.h"
#include "rawstoreredact/transport_err_internal.h"

#include "rawstoreredact/credential_tokens.h"
#include "rawstoreredact/raw_store_leak.h"
#include "rawstoreredact/regex.h"

namespace korvel::rawstoreredact {

std::string RedactURLs(std::string_view text) {
  static const RE2* url = CompileLatin1(R"(\w+://\S+)");
  return ReplaceAll(*url, text,
                    [](std::string_view, std::string* out) { out->append(kRedactedURL); });
}

std::string SanitizeTransportErr(std::string_view text) {
  if (text.empty()) return std::string();
  // URLs go first, so a credential inside one disappears with it before the credential patterns
  // run.
  std::string out = RedactCredentialTokens(RedactURLs(text));
  if (auto sentence = ClassifyRawStoreLeak(out)) return std::string(*sentence);
  return out;
}

}  // namespace korvel::rawstoreredact
