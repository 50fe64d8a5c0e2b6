// A small JSON reader and writer that keeps the raw bytes of every value.
//
//   json::Value v;
//   if (Error err = json::Parse(body, &v); !err.ok()) return err;
//   std::string code;
//   if (Error err = json::GetString(v, "code", &code); !err.ok()) ...
//   const json::Value* args = v.Find("args");   // args->raw is byte for byte
//
//   json::ObjectWriter w;
//   w.String("outcome", "ok");
//   w.Raw("summary", compacted);
//   std::string out = w.Finish();   // {"outcome":"ok","summary":...}
//
// Reading: one value (strict RFC 8259; a top-level null is fine), surrounding
// white space allowed, nothing after it; nesting deeper than kMaxDepth is an
// error. Strings may hold invalid UTF-8 (accepted, then unquoted as U+FFFD).
// Object keys match without regard to ASCII letter case and the last of
// duplicate keys wins (Find). Numbers keep their text; GetInt64 is strict
// (an integer in range, no fraction or exponent). Strings are unquoted with
// invalid UTF-8 and lone surrogates turned into U+FFFD.
//
// Writing: Quote escapes '"', '\\', control characters, '<', '>', '&',
// U+2028 and U+2029, and writes invalid UTF-8 as \ufffd.
//
// A Value points into the text it was parsed from (raw); keep that text alive.
#ifndef KORVEL_BASE_JSON_H_
#define KORVEL_BASE_JSON_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace korvel::base::json {

// Deepest nesting of arrays and objects that Parse, Valid and Compact accept.
inline constexpr size_t kMaxDepth = 10000;

enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

struct Value {
  // Defined out of line: the members below hold Values, and some compilers
  // cannot instantiate those containers while Value is still incomplete.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  Type type = Type::kNull;
  std::string_view raw;  // the value's bytes exactly as they stood in the input
  bool boolean = false;  // kBool
  std::string text;      // kString: unquoted; kNumber: the number's text
  std::vector<std::pair<std::string, Value>> members;  // kObject, source order
  std::vector<Value> elements;                         // kArray

  bool is_null() const { return type == Type::kNull; }
  // The member named `key` (ASCII case-insensitive; the last one wins), or
  // null when absent or when this is not an object.
  const Value* Find(std::string_view key) const;
};

// Parses exactly one JSON value. The error names what was wrong and where;
// on error *out is left as it was.
Error Parse(std::string_view text, Value* out);
// Parse, but only the top-level value is broken down: an array or object
// nested in it is checked in full and gets its type and raw, no members or
// elements. Cheaper for decoding a record whose nested fields stay raw.
Error ParseShallow(std::string_view text, Value* out);
// ParseShallow without building the object: each member of a top-level
// object goes to `member` as soon as it is read, its key unquoted and its
// value as ParseShallow makes it (`member` may take from it; the key lasts
// only until `member` returns). *type gets the top-level value's type.
// Members before a syntax error further on have been handed over when the
// error is returned.
using MemberFn = std::function<void(std::string_view key, Value& value)>;
Error ParseMembers(std::string_view text, Type* type, const MemberFn& member);
// True when `text` is exactly one well-formed JSON value.
bool Valid(std::string_view text);

// Typed member reads. An absent member or a JSON null leaves *out untouched
// and returns ok; a member of another JSON type is an error. `object` should
// be an object: in any other value every key reads as absent, so check the
// type first where a non-object must be refused.
Error GetString(const Value& object, std::string_view key, std::string* out);
Error GetInt64(const Value& object, std::string_view key, std::optional<int64_t>* out);
Error GetBool(const Value& object, std::string_view key, std::optional<bool>* out);

// `raw` without insignificant white space; error when it is not valid JSON.
// Everything else is kept byte for byte (numbers, string escapes).
Error Compact(std::string_view raw, std::string* out);
// Compact, and also writes '<' '>' '&' U+2028 U+2029 inside strings as
// \u003c \u003e \u0026 \u2028 \u2029: how an encoder that escapes HTML
// re-emits a raw value.
Error CompactEscaped(std::string_view raw, std::string* out);

// `s` as a quoted JSON string (see the escaping rules above).
std::string Quote(std::string_view s);
void AppendQuoted(std::string* out, std::string_view s);

// Builds one JSON object, members in the order they are added.
class ObjectWriter {
 public:
  ObjectWriter() = default;
  // Opens the object in memory of at least `capacity` bytes, when the
  // caller knows about how long it will be.
  explicit ObjectWriter(size_t capacity) { out_.reserve(capacity); }

  ObjectWriter& String(std::string_view key, std::string_view value);
  ObjectWriter& Int(std::string_view key, int64_t value);
  ObjectWriter& Bool(std::string_view key, bool value);
  ObjectWriter& Null(std::string_view key);
  // `raw` must already be valid JSON; it is written as it is.
  ObjectWriter& Raw(std::string_view key, std::string_view raw);
  std::string Finish();

 private:
  void writeKey(std::string_view key);
  std::string out_ = "{";
};

}  // namespace korvel::base::json

#endif  // KORVEL_BASE_JSON_H_
