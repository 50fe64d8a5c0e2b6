// One iterative grammar walker (Walk) drives both Parse, which builds Values,
// and Valid/Compact, which only check. Nesting is kept on an explicit stack
// bounded by kMaxDepth, so hostile input cannot exhaust the call stack.
#include "base/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"

namespace korvel::base::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there
// does not start one (overlong forms, surrogates and truncation included).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

void AppendUtf8(std::string* out, uint32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What ends a run of plain bytes in a string: for the walker a quote, a
// backslash or a control character; for Unquote a backslash or a byte over
// 0x7F; for AppendQuoted any byte it writes otherwise than as it is.
enum class plainFor { kScan, kUnquote, kQuote };

// Where the run of plain bytes from s[i] on ends (s.size() when it does
// not): sixteen bytes at a time while they last.
template <plainFor use>
size_t PlainEnd(std::string_view s, size_t i) {
#if defined(__SSE2__)
  while (s.size() - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i stop = is('\\');
    if constexpr (use != plainFor::kUnquote) {
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
      stop = _mm_or_si128(stop, _mm_or_si128(is('"'), control));
    }
    if constexpr (use == plainFor::kQuote)
      stop = _mm_or_si128(stop, _mm_or_si128(is('<'), _mm_or_si128(is('>'), is('&'))));
    int bits = _mm_movemask_epi8(stop);
    if constexpr (use != plainFor::kScan) bits |= _mm_movemask_epi8(v);  // over 0x7F
    if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    i += 16;
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') break;
    if (use != plainFor::kUnquote && (c == '"' || c < 0x20)) break;
    if (use != plainFor::kScan && c >= 0x80) break;
    if (use == plainFor::kQuote && (c == '<' || c == '>' || c == '&')) break;
  }
  return i;
}

// 'c' for a printable ASCII byte, otherwise an escaped form.
std::string CharForMessage(char c) {
  auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (u >= 0x20 && u < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", u);
}

// Reads the four hex digits of a \u escape at s[i..i+4); -1 when malformed.
int32_t ReadHex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int32_t r = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = HexValue(s[i + k]);
    if (h < 0) return -1;
    r = r * 16 + h;
  }
  return r;
}

// Decodes the body of a string literal (the bytes between its quotes, already
// checked by the walker) into `out`.
void Unquote(std::string_view body, std::string* out) {
  // Most strings are ASCII without escapes: a copy.
  if (PlainEnd<plainFor::kUnquote>(body, 0) == body.size()) {
    out->assign(body);
    return;
  }
  out->clear();
  out->reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    auto c = static_cast<unsigned char>(body[i]);
    if (c == '\\') {
      char e = body[i + 1];
      i += 2;
      switch (e) {
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t r = static_cast<uint32_t>(ReadHex4(body, i));
          i += 4;
          if (r >= 0xD800 && r < 0xE000) {
            // A high surrogate followed by an escaped low one is one
            // character; anything else is a lone surrogate.
            int32_t r2 = -1;
            if (r < 0xDC00 && i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u')
              r2 = ReadHex4(body, i + 2);
            if (r2 >= 0xDC00 && r2 < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<uint32_t>(r2) - 0xDC00);
              i += 6;
            } else {
              r = 0xFFFD;
            }
          }
          AppendUtf8(out, r);
          break;
        }
        default: out->push_back(e); break;  // '"', '\\', '/'
      }
    } else if (c < 0x80) {
      const size_t j = PlainEnd<plainFor::kUnquote>(body, i + 1);
      out->append(body.substr(i, j - i));
      i = j;
    } else if (size_t n = Utf8SequenceLength(body, i); n > 0) {
      out->append(body.substr(i, n));
      i += n;
    } else {
      out->append(kReplacement);
      ++i;
    }
  }
}

// A stack whose first levels live in place: most documents nest a few
// levels deep and need no allocation for it.
template <typename T>
class shallowStack {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T& back() { return size_ <= kInPlace ? in_place_[size_ - 1] : deeper_.back(); }
  void push_back(const T& v) {
    if (size_ < kInPlace)
      in_place_[size_] = v;
    else
      deeper_.push_back(v);
    ++size_;
  }
  void pop_back() {
    if (size_ > kInPlace) deeper_.pop_back();
    --size_;
  }

 private:
  static constexpr size_t kInPlace = 16;
  T in_place_[kInPlace];
  std::vector<T> deeper_;
  size_t size_ = 0;
};

// The grammar walker. Sink receives:
//   BeginContainer(Type, begin offset), EndContainer(end offset),
//   Key(body of the key's string literal),
//   Scalar(Type, raw bytes, string body for kString).
// Every Begin is matched by an End unless an error is returned.
template <typename Sink>
Error Walk(std::string_view s, Sink& sink) {
  enum class Frame : uint8_t { kArray, kObject };
  shallowStack<Frame> stack;
  size_t i = 0;
  const size_t n = s.size();

  auto skip = [&] {
    while (i < n && IsSpace(s[i])) ++i;
  };
  auto fail = [&](std::string_view context) {
    if (i >= n) return NewError("json: unexpected end of JSON input");
    return Errorf("json: invalid character {} {} (offset {})", CharForMessage(s[i]), context, i);
  };
  // Scans a string literal starting at s[i] == '"'; leaves i after it.
  auto scanString = [&](std::string_view* body) -> Error {
    size_t start = ++i;
    while (true) {
      i = PlainEnd<plainFor::kScan>(s, i);
      if (i >= n) return fail("");
      char c = s[i];
      if (c == '"') break;
      if (c == '\\') {
        ++i;
        if (i >= n) return fail("");
        char e = s[i];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            ++i;
            if (i >= n) return fail("");
            if (HexValue(s[i]) < 0) return fail("in \\u hexadecimal character escape");
          }
          ++i;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                   e == 'r' || e == 't') {
          ++i;
        } else {
          return fail("in string escape code");
        }
        continue;
      }
      return fail("in string literal");  // a control character
    }
    *body = s.substr(start, i - start);
    ++i;
    return Error();
  };
  auto scanNumber = [&]() -> Error {
    if (s[i] == '-') {
      ++i;
      if (i >= n || !IsDigit(s[i])) return fail("in numeric literal");
    }
    if (s[i] == '0') {
      ++i;
    } else {
      while (i < n && IsDigit(s[i])) ++i;
    }
    if (i < n && s[i] == '.') {
      ++i;
      if (i >= n || !IsDigit(s[i])) return fail("after decimal point in numeric literal");
      while (i < n && IsDigit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= n || !IsDigit(s[i])) return fail("in exponent of numeric literal");
      while (i < n && IsDigit(s[i])) ++i;
    }
    return Error();
  };
  auto scanWord = [&](std::string_view word) -> Error {
    for (char w : word) {
      if (i >= n || s[i] != w) return fail(fmt::format("in literal {} (expecting '{}')", word, w));
      ++i;
    }
    return Error();
  };

  // States: expecting a value; a value just ended; expecting an object key.
  enum class State { kValue, kAfterValue, kKey };
  State state = State::kValue;
  while (true) {
    skip();
    if (state == State::kValue) {
      if (i >= n) return fail("");
      char c = s[i];
      if (c == '{' || c == '[') {
        if (stack.size() >= kMaxDepth) return Errorf("json: exceeded max depth {} (offset {})", kMaxDepth, i);
        bool object = c == '{';
        sink.BeginContainer(object ? Type::kObject : Type::kArray, i);
        ++i;
        skip();
        if (i < n && s[i] == (object ? '}' : ']')) {
          ++i;
          sink.EndContainer(i);
          state = State::kAfterValue;
          continue;
        }
        stack.push_back(object ? Frame::kObject : Frame::kArray);
        state = object ? State::kKey : State::kValue;
        continue;
      }
      size_t start = i;
      std::string_view body;
      Type type;
      Error err;
      if (c == '"') {
        type = Type::kString;
        err = scanString(&body);
      } else if (c == '-' || IsDigit(c)) {
        type = Type::kNumber;
        err = scanNumber();
      } else if (c == 't') {
        type = Type::kBool;
        err = scanWord("true");
      } else if (c == 'f') {
        type = Type::kBool;
        err = scanWord("false");
      } else if (c == 'n') {
        type = Type::kNull;
        err = scanWord("null");
      } else {
        return fail("looking for beginning of value");
      }
      if (!err.ok()) return err;
      sink.Scalar(type, s.substr(start, i - start), body);
      state = State::kAfterValue;
    } else if (state == State::kKey) {
      if (i >= n || s[i] != '"') return fail("looking for beginning of object key string");
      std::string_view body;
      if (Error err = scanString(&body); !err.ok()) return err;
      sink.Key(body);
      skip();
      if (i >= n || s[i] != ':') return fail("after object key");
      ++i;
      state = State::kValue;
    } else {  // kAfterValue
      if (stack.empty()) {
        if (i < n) return fail("after top-level value");
        return Error();
      }
      if (i >= n) return fail("");
      bool object = stack.back() == Frame::kObject;
      char c = s[i];
      if (c == ',') {
        ++i;
        state = object ? State::kKey : State::kValue;
      } else if (c == (object ? '}' : ']')) {
        ++i;
        stack.pop_back();
        sink.EndContainer(i);
      } else {
        return fail(object ? "after object key:value pair" : "after array element");
      }
    }
  }
}

struct CheckSink {
  void BeginContainer(Type, size_t) {}
  void EndContainer(size_t) {}
  void Key(std::string_view) {}
  void Scalar(Type, std::string_view, std::string_view) {}
};

// Makes *v the scalar a sink was handed (its text and boolean set afresh:
// MemberSink reuses one Value).
void SetScalar(Value* v, Type type, std::string_view raw, std::string_view body) {
  v->type = type;
  v->raw = raw;
  v->boolean = type == Type::kBool && raw == "true";
  if (type == Type::kString) {
    Unquote(body, &v->text);
  } else if (type == Type::kNumber) {
    v->text.assign(raw);
  } else {
    v->text.clear();
  }
}

// Builds the Value tree. Pointers on `open_` stay valid: only the innermost
// open container's vectors grow, and no open container lives in them.
class BuildSink {
 public:
  // Containers nested deeper than `build_depth` get only their type and raw.
  BuildSink(std::string_view text, Value* root, size_t build_depth)
      : text_(text), root_(root), build_depth_(build_depth) {}

  void BeginContainer(Type type, size_t begin) {
    if (skip_ > 0) {
      ++skip_;
      return;
    }
    Value* v = slot();
    v->type = type;
    if (open_.size() >= build_depth_) {
      skipped_ = {v, begin};
      skip_ = 1;
      return;
    }
    open_.push_back({v, begin});
  }
  void EndContainer(size_t end) {
    if (skip_ > 0) {
      if (--skip_ == 0) skipped_.value->raw = text_.substr(skipped_.begin, end - skipped_.begin);
      return;
    }
    Open o = open_.back();
    open_.pop_back();
    o.value->raw = text_.substr(o.begin, end - o.begin);
  }
  void Key(std::string_view body) {
    if (skip_ > 0) return;
    auto& members = open_.back().value->members;
    // A document's outermost object (a request, an answer) has a handful of
    // keys: room for seven at once, not four steps of growth.
    if (members.empty() && open_.size() == 1) members.reserve(7);
    members.emplace_back();
    Unquote(body, &members.back().first);
  }
  void Scalar(Type type, std::string_view raw, std::string_view body) {
    if (skip_ > 0) return;
    SetScalar(slot(), type, raw, body);
  }

 private:
  struct Open {
    Value* value = nullptr;
    size_t begin = 0;
  };
  // Where the next value goes: the root, a new array element, or the value
  // of the member whose key was just read.
  Value* slot() {
    if (open_.empty()) return root_;
    Value* top = open_.back().value;
    if (top->type == Type::kArray) return &top->elements.emplace_back();
    return &top->members.back().second;
  }

  std::string_view text_;
  Value* root_;
  size_t build_depth_;
  shallowStack<Open> open_;
  size_t skip_ = 0;  // open containers inside the one being skipped, itself included
  Open skipped_{nullptr, 0};
};

// Hands each member of a top-level object to a callback as it is read;
// nested containers are checked, and given to the callback whole (type and
// raw), as ParseShallow gives them.
class MemberSink {
 public:
  MemberSink(std::string_view text, const MemberFn& member) : text_(text), member_(member) {}

  Type top() const { return top_; }

  void BeginContainer(Type type, size_t begin) {
    if (depth_++ == 0) {
      top_ = type;
    } else if (depth_ == 2 && top_ == Type::kObject) {
      value_ = Value();
      value_.type = type;
      begin_ = begin;
    }
  }
  void EndContainer(size_t end) {
    if (--depth_ == 1 && top_ == Type::kObject) {
      value_.raw = text_.substr(begin_, end - begin_);
      member_(key_, value_);
    }
  }
  void Key(std::string_view body) {
    if (depth_ != 1) return;
    // A key of plain ASCII is its own text: no copy.
    if (PlainEnd<plainFor::kUnquote>(body, 0) == body.size()) {
      key_ = body;
      return;
    }
    Unquote(body, &unquoted_);
    key_ = unquoted_;
  }
  void Scalar(Type type, std::string_view raw, std::string_view body) {
    if (depth_ == 0) top_ = type;
    if (depth_ != 1 || top_ != Type::kObject) return;
    SetScalar(&value_, type, raw, body);
    member_(key_, value_);
  }

 private:
  std::string_view text_;
  const MemberFn& member_;
  Type top_ = Type::kNull;
  size_t depth_ = 0;  // containers open
  std::string_view key_;  // into the text, or unquoted_
  std::string unquoted_;
  Value value_;  // the member being handed over; reused
  size_t begin_ = 0;
};

const char* TypeName(Type t) {
  switch (t) {
    case Type::kNull: return "null";
    case Type::kBool: return "bool";
    case Type::kNumber: return "number";
    case Type::kString: return "string";
    case Type::kArray: return "array";
    case Type::kObject: return "object";
  }
  return "value";
}

Error TypeError(const Value& v, std::string_view key, std::string_view want) {
  return Errorf("json: cannot unmarshal {} into field \"{}\" of type {}", TypeName(v.type), key, want);
}

// Removes insignificant white space from text already known to be valid;
// with `escape`, also writes '<' '>' '&' U+2028 U+2029 as \u escapes.
void CompactValid(std::string_view s, bool escape, std::string* out) {
  out->clear();
  out->reserve(s.size());
  bool in_string = false;
  size_t start = 0;
  auto flush = [&](size_t i) {
    out->append(s.substr(start, i - start));
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte cannot end the string
      } else if (c == '"') {
        in_string = false;
      } else if (escape && (c == '<' || c == '>' || c == '&')) {
        flush(i);
        out->append("\\u00");
        out->push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        out->push_back(kHex[c & 0xF]);
        start = i + 1;
      } else if (escape && c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
                 (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        flush(i);
        out->append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        i += 2;
        start = i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (IsSpace(c)) {
      flush(i);
      start = i + 1;
    }
  }
  flush(s.size());
}

}  // namespace

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

const Value* Value::Find(std::string_view key) const {
  if (type != Type::kObject) return nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (EqualFoldASCII(it->first, key)) return &it->second;
  return nullptr;
}

namespace {
Error ParseTo(std::string_view text, Value* out, size_t build_depth) {
  Value root;
  BuildSink sink(text, &root, build_depth);
  if (Error err = Walk(text, sink); !err.ok()) return err;
  *out = std::move(root);
  return Error();
}
}  // namespace

Error Parse(std::string_view text, Value* out) { return ParseTo(text, out, kMaxDepth); }
Error ParseShallow(std::string_view text, Value* out) { return ParseTo(text, out, 1); }

Error ParseMembers(std::string_view text, Type* type, const MemberFn& member) {
  MemberSink sink(text, member);
  Error err = Walk(text, sink);
  *type = sink.top();
  return err;
}

bool Valid(std::string_view text) {
  CheckSink sink;
  return Walk(text, sink).ok();
}

Error GetString(const Value& object, std::string_view key, std::string* out) {
  const Value* v = object.Find(key);
  if (v == nullptr || v->is_null()) return Error();
  if (v->type != Type::kString) return TypeError(*v, key, "string");
  *out = v->text;
  return Error();
}

Error GetInt64(const Value& object, std::string_view key, std::optional<int64_t>* out) {
  const Value* v = object.Find(key);
  if (v == nullptr || v->is_null()) return Error();
  if (v->type != Type::kNumber) return TypeError(*v, key, "int64");
  int64_t n = 0;
  const char* first = v->text.data();
  const char* last = first + v->text.size();
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last)
    return Errorf("json: cannot unmarshal number {} into field \"{}\" of type int64", v->text, key);
  *out = n;
  return Error();
}

Error GetBool(const Value& object, std::string_view key, std::optional<bool>* out) {
  const Value* v = object.Find(key);
  if (v == nullptr || v->is_null()) return Error();
  if (v->type != Type::kBool) return TypeError(*v, key, "bool");
  *out = v->boolean;
  return Error();
}

Error Compact(std::string_view raw, std::string* out) {
  CheckSink sink;
  if (Error err = Walk(raw, sink); !err.ok()) return err;
  CompactValid(raw, /*escape=*/false, out);
  return Error();
}

Error CompactEscaped(std::string_view raw, std::string* out) {
  CheckSink sink;
  if (Error err = Walk(raw, sink); !err.ok()) return err;
  CompactValid(raw, /*escape=*/true, out);
  return Error();
}

void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t start = 0;
  size_t i = 0;
  auto flush = [&] { out->append(s.substr(start, i - start)); };
  for (;;) {
    i = PlainEnd<plainFor::kQuote>(s, i);
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default:
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      flush();
      out->append("\\ufffd");
      start = ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      flush();
      out->append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  flush();
  out->push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(&out, s);
  return out;
}

void ObjectWriter::writeKey(std::string_view key) {
  if (out_.size() > 1) out_.push_back(',');
  AppendQuoted(&out_, key);
  out_.push_back(':');
}

ObjectWriter& ObjectWriter::String(std::string_view key, std::string_view value) {
  writeKey(key);
  AppendQuoted(&out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::Int(std::string_view key, int64_t value) {
  writeKey(key);
  out_.append(fmt::format("{}", value));
  return *this;
}

ObjectWriter& ObjectWriter::Bool(std::string_view key, bool value) {
  writeKey(key);
  out_.append(value ? "true" : "false");
  return *this;
}

ObjectWriter& ObjectWriter::Null(std::string_view key) {
  writeKey(key);
  out_.append("null");
  return *this;
}

ObjectWriter& ObjectWriter::Raw(std::string_view key, std::string_view raw) {
  writeKey(key);
  out_.append(raw);
  return *this;
}

std::string ObjectWriter::Finish() {
  out_.push_back('}');
  return std::move(out_);
}

}  // namespace korvel::base::json
