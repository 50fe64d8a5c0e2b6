// The quick pass of flatParser: one walk over a header that is whole in the
// bytes given, taking it only when Beast's parser would take it with the
// same results. Whatever it is not sure of, it leaves (returns 0) for
// Beast's parser to read from the start, so the errors, and every rarity
// of the grammar, stay Beast's: a header in pieces, folded lines, a body
// framed by Transfer-Encoding or by the end of the stream, Upgrade, a
// Connection or Content-Length field that is a list or comes twice, an HTTP
// version other than 1.0 and 1.1, a header over the limit, anything
// malformed.
#include <boost/beast/http/verb.hpp>
#include <array>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "apprund/flat_parser.h"
#include "base/ascii.h"

namespace korvel::apprund {
namespace {

using base::EqualFoldASCII;

enum charClass : uint8_t {
  kToken = 1,  // may be in a method, a field's name, a token
  kValue = 2,  // may be in a field's value or a reason phrase
  kTarget = 4,  // may be in a request target
};

constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool control = c < 0x20 || c == 0x7f;
    if (!control || c == '\t') t[c] |= kValue;
    if (!control && c != ' ') t[c] |= kTarget;
    constexpr std::string_view kSeparators = "\"(),/:;<=>?@[\\]{}";
    if (c > ' ' && c < 0x7f && kSeparators.find(static_cast<char>(c)) == kSeparators.npos)
      t[c] |= kToken;
  }
  return t;
}();

bool ofClass(char c, charClass k) { return kClasses[static_cast<unsigned char>(c)] & k; }

#if defined(__SSE2__)
// Bytes of `v` at most `c`, as unsigned.
__m128i atMost(__m128i v, char c) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(c)), v); }

// A bit for each of the 16 bytes at `p` that may be outside class `k`: for
// values and targets exactly those outside; for tokens those other than
// letters, digits and '-' (what nearly every name is made of), which the
// table then decides one by one.
template <charClass k>
unsigned maybeOutside(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (k == kToken) {
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i letter = atMost(_mm_sub_epi8(lower, _mm_set1_epi8('a')), 'z' - 'a');
    const __m128i digit = atMost(_mm_sub_epi8(v, _mm_set1_epi8('0')), 9);
    const __m128i dash = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    return ~_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), dash)) & 0xffffu;
  } else {
    // Control characters (but a tab in a value, and for a target the space
    // too) and DEL.
    const __m128i tab = _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'));
    const __m128i out = k == kValue ? _mm_andnot_si128(tab, atMost(v, 0x1f)) : atMost(v, ' ');
    const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(out, del)));
  }
}
#endif

// Moves `p` past the characters of class `k`, 16 at a time while it can.
template <charClass k>
const char* pastClass(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    if (const unsigned out = maybeOutside<k>(p)) {
      p += __builtin_ctz(out);
      break;
    }
    p += 16;
  }
#endif
  while (p < end && ofClass(*p, k)) ++p;
  return p;
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.0" or "HTTP/1.1" at `p`: 10 or 11, and `p` past it; 0 otherwise.
int readVersion(const char*& p, const char* end) {
  if (end - p < 8 || std::memcmp(p, "HTTP/1.", 7) != 0 || (p[7] != '0' && p[7] != '1')) return 0;
  const int v = 10 + (p[7] - '0');
  p += 8;
  return v;
}

bool readCRLF(const char*& p, const char* end) {
  if (end - p < 2 || p[0] != '\r' || p[1] != '\n') return false;
  p += 2;
  return true;
}

}  // namespace

template <bool isRequest>
size_t flatParser<isRequest>::quickHeader(std::string_view in) {
  const char* const start = in.data();
  const char* const end = start + std::min<size_t>(in.size(), header_limit_);
  const char* p = start;
  const size_t keptBefore = head_.size();
  auto leave = [&] {
    head_.resize(keptBefore);
    return size_t{0};
  };

  if constexpr (isRequest) {
    const char* m = p;
    p = pastClass<kToken>(p, end);
    if (p == m || p == end || *p != ' ') return leave();
    const std::string_view methodText(m, p - m);
    const char* t = ++p;
    p = pastClass<kTarget>(p, end);
    if (p == t || p == end || *p != ' ') return leave();
    const std::string_view target(t, p - t);
    ++p;
    const int v = readVersion(p, end);
    if (v == 0 || !readCRLF(p, end)) return leave();
    startLine(boost::beast::http::string_to_verb(methodText), methodText, target, v);
  } else {
    const int v = readVersion(p, end);
    if (v == 0 || end - p < 5 || p[0] != ' ' || !isDecimal(p[1]) || !isDecimal(p[2]) ||
        !isDecimal(p[3]) || p[4] != ' ')
      return leave();
    version_ = v;
    status_ = (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
    p = pastClass<kValue>(p + 5, end);
    if (!readCRLF(p, end)) return leave();
  }

  // The fields are written into `head_` opened by a little more than most
  // heads need, within its capacity (the buffer is lent: a large one is not
  // filled for nothing); it grows when a field needs more and is cut to
  // what was written at the end.
  constexpr size_t kFirstOpening = 1024;
  size_t kept = head_.size();
  head_.resize(std::min(head_.capacity(), kept + kFirstOpening));
  length_.reset();
  close_ = keep_alive_token_ = false;
  for (;;) {
    if (readCRLF(p, end)) break;
    const char* n = p;
    p = pastClass<kToken>(p, end);
    if (p == n || p == end || *p != ':') return leave();
    const std::string_view name(n, p - n);
    ++p;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const char* v = p;
    p = pastClass<kValue>(p, end);
    const char* vEnd = p;
    // The line's end, and a byte after it that does not fold the next line
    // into this one.
    if (!readCRLF(p, end) || p == end || *p == ' ' || *p == '\t') return leave();
    while (vEnd > v && (vEnd[-1] == ' ' || vEnd[-1] == '\t')) --vEnd;
    const std::string_view value(v, vEnd - v);

    switch (name.size()) {
      case 14:  // one Content-Length, one number
        if (EqualFoldASCII(name, "Content-Length")) {
          if (length_ || value.empty() || value.size() > 19) return leave();
          uint64_t len = 0;
          for (char c : value) {
            if (!isDecimal(c)) return leave();
            len = len * 10 + static_cast<uint64_t>(c - '0');
          }
          length_ = len;
        }
        break;
      case 10:  // one Connection token
      case 16:
        if (EqualFoldASCII(name, "Connection") || EqualFoldASCII(name, "Proxy-Connection")) {
          if (value.empty() || pastClass<kToken>(value.data(), vEnd) != vEnd) return leave();
          if (EqualFoldASCII(value, "close")) {
            close_ = true;
          } else if (EqualFoldASCII(value, "keep-alive")) {
            keep_alive_token_ = true;
          } else if (EqualFoldASCII(value, "upgrade")) {
            return leave();
          }
        }
        break;
      case 17:
        if (EqualFoldASCII(name, "Transfer-Encoding")) return leave();
        break;
      case 7:
        if (EqualFoldASCII(name, "Upgrade")) return leave();
        break;
    }
    if (!withinLimit(name, value)) return leave();
    const size_t bytes = fieldBytes(name, value);
    if (head_.size() - kept < bytes) head_.resize(std::max(head_.size() * 2, kept + bytes));
    writeField(head_.data() + kept, name, value);
    kept += bytes;
  }
  head_.resize(kept);

  // How the body is framed, as Beast decides it.
  if constexpr (isRequest) {
    left_ = length_.value_or(0);
  } else {
    if (status_ / 100 == 1 || status_ == 204 || status_ == 304) {
      left_ = 0;
    } else if (length_) {
      left_ = *length_;
    } else {
      return leave();  // the body runs to the end of the stream
    }
  }
  return static_cast<size_t>(p - start);
}

template size_t flatParser<true>::quickHeader(std::string_view);
template size_t flatParser<false>::quickHeader(std::string_view);

}  // namespace korvel::apprund
