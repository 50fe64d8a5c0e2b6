// Redaction of error texts, by what it must remove: a secret placed in the
// text in one of the shapes the scrubber knows, amid arbitrary text, must
// not survive SanitizeTransportErr (nor RedactCredentialTokens, for the
// shapes that are not URLs).
//
// The input is: a shape byte, then the secret's bytes, a NUL, the text
// before and, after a second NUL, the text after. The secret's bytes are
// mapped into the characters its shape allows, and the shape is set off
// from the surrounding text by " . " on both sides (a character that no
// pattern carries across, between blanks), so that what surrounds it can
// neither join it nor take it over.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invariant.h"
#include "rawstoreredact/credential_tokens.h"
#include "rawstoreredact/raw_store_leak.h"
#include "rawstoreredact/transport_err.h"
#include "rawstoreredact/transport_err_internal.h"

namespace {

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kWord =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
constexpr std::string_view kDash =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Any byte but white space (\t \n \f \r and the blank) and '"'.
std::string valueByte(unsigned char b) {
  if (b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == '"') return "x";
  return std::string(1, static_cast<char>(b));
}

std::string mapInto(std::string_view bytes, std::string_view alphabet, size_t min) {
  std::string out;
  for (unsigned char b : bytes) out += alphabet[b % alphabet.size()];
  while (out.size() < min) out += alphabet[out.size() % alphabet.size()];
  return out;
}

struct Vendor {
  std::string_view prefix;
  std::string_view alphabet;
  size_t min;
};
constexpr Vendor kVendors[] = {
    {"sk-ant-", kDash, 12}, {"sk-or-", kDash, 12},   {"sk-proj-", kDash, 12},
    {"sk-", kDash, 12},     {"github_pat_", kWord, 12}, {"ghp_", kWord, 12},
    {"gho_", kWord, 12},    {"ghu_", kWord, 12},     {"ghs_", kWord, 12},
    {"lin_api_", kDash, 12}, {"glpat-", kDash, 12},  {"sntrys_", kDash, 12},
    {"figd_", kDash, 12},   {"ddapi_", kDash, 12},   {"secret_", kDash, 12},
    {"xoxb-", kAlnum, 12},  {"AIza", kDash, 20},     {"ya29.", kDash, 12},
    {"AKIA", kUpperDigits, 12}, {"ASIA", kUpperDigits, 12}, {"sk_live_", kAlnum, 12},
    {"rk_live_", kAlnum, 12},
};

constexpr std::string_view kEnvNames[] = {"GITHUB_TOKEN", "api_key", "DB_PASSWORD",
                                          "MY_SECRET_2", "AWS_CREDENTIALS", "x_apikey"};
constexpr std::string_view kFieldNames[] = {"X-Api-Key", "access-token", "authtoken",
                                            "X-Client-Secret", "apitoken", "x-db-password"};

// The secret and what stands before and after it in its shape; `written` is
// what the scrubber itself writes in the shape's place besides its marker.
struct Placed {
  std::string head, secret, tail, written;
  bool url = false;
};

Placed place(unsigned char shape, std::string_view bytes) {
  Placed p;
  std::string value;
  for (unsigned char b : bytes) value += valueByte(b);
  if (value.empty()) value = "v";
  const unsigned pick = shape >> 3;
  switch (shape & 7) {
    case 0: {
      const Vendor& v = kVendors[pick % std::size(kVendors)];
      p.secret = std::string(v.prefix) + mapInto(bytes, v.alphabet, v.min);
      break;
    }
    case 1: {  // a JSON Web Token
      std::vector<std::string> parts(3);
      for (size_t i = 0; i < bytes.size(); ++i) parts[i % 3] += static_cast<char>(bytes[i]);
      p.secret = "eyJ" + mapInto(parts[0], kDash, 10) + "." + mapInto(parts[1], kDash, 10) + "." +
                 mapInto(parts[2], kDash, 10);
      break;
    }
    case 2:
      p.head = std::string(kEnvNames[pick % std::size(kEnvNames)]) + "=";
      p.secret = value;
      break;
    case 3: {
      constexpr std::string_view kForms[] = {"Authorization: Bearer ", "authorization=Basic ",
                                             "\"Authorization\": \"Token ", "Authorization: "};
      constexpr std::string_view kWritten[] = {"Authorization: Bearer ", "authorization: Basic ",
                                               "Authorization: Token ", "Authorization: "};
      p.head = kForms[pick % std::size(kForms)];
      p.written = kWritten[pick % std::size(kWritten)];
      p.secret = value;
      break;
    }
    case 4:
      p.head = std::string(kFieldNames[pick % std::size(kFieldNames)]) + (pick & 1 ? "=" : ": ");
      p.written = std::string(kFieldNames[pick % std::size(kFieldNames)]) + ": ";
      p.secret = value;
      break;
    case 5:
      p.head = "https://user:";
      p.secret = mapInto(bytes, kDash, 8);
      p.tail = "@example.com/" + value;
      p.url = true;
      break;
    case 6:
      p.head = "http://example.com/?access_token=";
      p.secret = mapInto(bytes, kDash, 8);
      p.url = true;
      break;
    default:
      p.head = "-----BEGIN PRIVATE KEY-----\\n";
      p.secret = "MII" + mapInto(bytes, kAlnum, 8);
      p.tail = "\\n-----END PRIVATE KEY-----";
      break;
  }
  return p;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The text with each redaction marker turned into a line break, which no
// secret holds: a secret cannot be made up from a marker and its neighbours.
std::string withoutMarkers(std::string text) {
  for (std::string_view marker : {korvel::rawstoreredact::kRedactedCredential,
                                  korvel::rawstoreredact::kRedactedURL})
    for (size_t at; (at = text.find(marker)) != std::string::npos;) text.replace(at, marker.size(), "\n");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::rawstoreredact;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string_view> f = korvel::fuzz::fuzzFields(rest, '\0', 3);
  const Placed p = place(data[0], f[0]);
  const std::string_view before = f.size() > 1 ? f[1] : "";
  const std::string_view after = f.size() > 2 ? f[2] : "";
  const std::string around = std::string(before) + " . " + p.head + "\n" + p.tail + " . " +
                             std::string(after) + "\n" + p.written;
  // A secret that the text holds elsewhere anyway proves nothing.
  if (p.secret.size() < 8 || contains(around, p.secret)) return 0;

  const std::string text =
      std::string(before) + " . " + p.head + p.secret + p.tail + " . " + std::string(after);
  const std::string scrubbed = SanitizeTransportErr(text);
  if (const auto sentence = ClassifyRawStoreLeak(RedactCredentialTokens(RedactURLs(text)))) {
    FUZZ_CHECK(scrubbed == *sentence);
  } else {
    FUZZ_CHECK(!contains(withoutMarkers(scrubbed), p.secret));
  }
  if (!p.url) FUZZ_CHECK(!contains(withoutMarkers(RedactCredentialTokens(text)), p.secret));
  return 0;
}
