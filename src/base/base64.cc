/*
 * Converts between bytes and base64 text by packing into one integer: three bytes make 24 bits,
 * read back as four 6-bit digits. Encode pads a short last group. Decode gathers digits until a
 * quantum is full or padding closes it, and collects its result in a local string, so a failure
 * leaves the caller's output untouched.
 */
#include "base/base64.h"

#include <cstdint>

namespace korvel::base::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error Illegal(size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

}  // namespace

std::string Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Goes through unsigned char so that a byte of 0x80 or more is not sign-extended into the
  // neighbouring bits.
  auto b = [&](size_t k) -> uint32_t { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "f" is 0x66, giving digits 25 and 32, so "Zg==".
    uint32_t v = b(i) << 16 | (rest == 2 ? b(i + 1) << 8 : 0);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Error Decode(std::string_view text, std::string* out) {
  std::string r;
  r.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;     // digits in the current quantum
  int padding = 0;  // '=' seen in the current quantum
  size_t quantum_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (have == 0 && padding == 0) quantum_start = i;
    if (c == '=') {
      // Padding may only finish a quantum that holds two or three digits.
      if (have < 2 || have + padding >= 4) return Illegal(i);
      ++padding;
      if (have + padding == 4) {
        // Two digits carry 12 bits, one byte and four spare bits that the shift drops; three carry
        // 18, two bytes and two spare.
        if (have == 2) r.push_back(static_cast<char>(acc >> 4));
        if (have == 3) {
          r.push_back(static_cast<char>(acc >> 10));
          r.push_back(static_cast<char>((acc >> 2) & 0xFF));
        }
        // Nothing but line breaks may follow the padding.
        for (size_t k = i + 1; k < text.size(); ++k)
          if (text[k] != '\r' && text[k] != '\n') return Illegal(k);
        *out = std::move(r);
        return Error();
      }
      continue;
    }
    int d = Digit(c);
    // Once padding has begun, even a valid digit is refused: "Zg=x" fails at byte 3.
    if (d < 0 || padding > 0) return Illegal(i);
    acc = acc << 6 | static_cast<uint32_t>(d);
    if (++have == 4) {
      r.push_back(static_cast<char>(acc >> 16));
      r.push_back(static_cast<char>((acc >> 8) & 0xFF));
      r.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      have = 0;
    }
  }
  // Text ended inside a quantum. A single digit is blamed on its own offset ("Z" gives 0),
  // anything else on the end ("Zm9" gives 3).
  if (have != 0 || padding != 0) return Illegal(have == 1 ? quantum_start : text.size());
  *out = std::move(r);
  return Error();
}

}  // namespace korvel::base::base64
