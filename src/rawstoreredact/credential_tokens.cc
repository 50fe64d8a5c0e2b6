#include "rawstoreredact/credential_tokens.h"
#include "rawstoreredact/credential_tokens_internal.h"

#include "rawstoreredact/regex.h"
#include "rawstoreredact/vendor_tokens.h"

namespace korvel::rawstoreredact {
namespace {

// A PEM private-key block, also when its line breaks are written as the
// two-character escape \n inside a JSON string. BEGIN and END variants need
// not agree.
constexpr const char kPemPrivateKey[] =
    R"(-----BEGIN (?:(?:ENCRYPTED|RSA|EC|DSA|OPENSSH) )?PRIVATE KEY-----)"
    R"((?:[A-Za-z0-9+/= \t\r\n]|\\n)+)"
    R"(-----END (?:(?:ENCRYPTED|RSA|EC|DSA|OPENSSH) )?PRIVATE KEY-----)";

// An environment-style assignment. The name is everything before the first
// "=" of a match.
constexpr const char kEnvAssignment[] =
    R"((?i)\b([A-Z0-9_]*(?:API_KEY|APIKEY|TOKEN|SECRET|PASSWORD|CREDENTIAL)[A-Z0-9_]*)=\S+)";

// The Authorization header or field; group 1 the name, group 2 the scheme.
constexpr const char kAuthorization[] =
    R"re((?i)\b(Authorization)"?\s*[:=]\s*"?(?:(Bearer|Basic|Token)\s+)?[^\s"]+)re";

// A credential-named header or field. The name is the leading run of letters,
// digits and "-" of a match (what follows it is a quote, blank, ":" or "=").
constexpr const char kCredentialField[] =
    R"re((?i)\b((?:x-)?(?:[a-z0-9]+-)*(?:api-?key|(?:access|auth|api)-?token|)re"
    R"re([a-z0-9]+-(?:key|token|secret|password|credential)))"?\s*[:=]\s*"?[^\s"]+)re";

const RE2& pem() {
  static const RE2* re = CompileLatin1(kPemPrivateKey);
  return *re;
}
const RE2& envAssignment() {
  static const RE2* re = CompileLatin1(kEnvAssignment);
  return *re;
}
const RE2& authorization() {
  static const RE2* re = CompileLatin1(kAuthorization);
  return *re;
}
const RE2& credentialField() {
  static const RE2* re = CompileLatin1(kCredentialField);
  return *re;
}

void appendMarker(std::string_view, std::string* out) { out->append(kRedactedCredential); }

bool isFieldNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string redactAuthHeaders(std::string_view match) {
  re2::StringPiece sub[3];
  if (!authorization().Match(re2::StringPiece(match.data(), match.size()), 0, match.size(),
                             RE2::ANCHOR_START, sub, 3)) {
    return std::string(match);
  }
  std::string out(sub[1].data(), sub[1].size());
  out.append(": ");
  if (sub[2].data() != nullptr) {
    out.append(sub[2].data(), sub[2].size());
    out.push_back(' ');
  }
  out.append(kRedactedCredential);
  return out;
}

std::string RedactCredentialTokens(std::string_view text) {
  if (text.empty()) return std::string();
  std::string out = ReplaceAll(pem(), text, appendMarker);
  out = ReplaceAll(VendorTokenPattern(), out, appendMarker);
  out = ReplaceAll(envAssignment(), out, [](std::string_view m, std::string* o) {
    o->append(m.substr(0, m.find('=') + 1));
    o->append(kRedactedCredential);
  });
  out = ReplaceAll(authorization(), out,
                   [](std::string_view m, std::string* o) { o->append(redactAuthHeaders(m)); });
  out = ReplaceAll(credentialField(), out, [](std::string_view m, std::string* o) {
    size_t n = 0;
    while (n < m.size() && isFieldNameChar(m[n])) ++n;
    o->append(m.substr(0, n));
    o->append(": ");
    o->append(kRedactedCredential);
  });
  return out;
}

}  // namespace korvel::rawstoreredact
