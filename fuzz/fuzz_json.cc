// Arbitrary bytes into the JSON reader, and what was read back out through
// the writer. What must hold whatever the bytes:
// - parse, shallow parse, validation and compacting accept the same texts,
//   and reading member by member hands over what the shallow parse builds;
//   compacting is idempotent and yields valid JSON that reads as the same
//   value;
// - a value written (Quote for strings and keys, ObjectWriter for an object's
//   members) and read back is the same value;
// - Find is the last member whose key matches without regard to ASCII case,
//   and the typed getters agree with the member's type;
// - quoting any bytes yields a string literal that reads back.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/quote.h"
#include "invariant.h"

namespace json = korvel::base::json;

namespace {

bool sameValue(const json::Value& a, const json::Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case json::Type::kNull:
      return true;
    case json::Type::kBool:
      return a.boolean == b.boolean;
    case json::Type::kNumber:
    case json::Type::kString:
      return a.text == b.text;
    case json::Type::kArray:
      return std::equal(a.elements.begin(), a.elements.end(), b.elements.begin(),
                        b.elements.end(), sameValue);
    case json::Type::kObject:
      return std::equal(a.members.begin(), a.members.end(), b.members.begin(), b.members.end(),
                        [](const auto& x, const auto& y) {
                          return x.first == y.first && sameValue(x.second, y.second);
                        });
  }
  return false;
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0, width = 0; i < s.size(); i += width)
    if (korvel::base::DecodeRune(s.substr(i), width) < 0) return false;
  return true;
}

// The value written out from its parts (not from raw).
void write(const json::Value& v, std::string* out) {
  switch (v.type) {
    case json::Type::kNull:
      out->append("null");
      return;
    case json::Type::kBool:
      out->append(v.boolean ? "true" : "false");
      return;
    case json::Type::kNumber:
      out->append(v.text);
      return;
    case json::Type::kString:
      json::AppendQuoted(out, v.text);
      return;
    case json::Type::kArray:
      out->push_back('[');
      for (size_t i = 0; i < v.elements.size(); ++i) {
        if (i > 0) out->push_back(',');
        write(v.elements[i], out);
      }
      out->push_back(']');
      return;
    case json::Type::kObject:
      out->push_back('{');
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out->push_back(',');
        json::AppendQuoted(out, v.members[i].first);
        out->push_back(':');
        write(v.members[i].second, out);
      }
      out->push_back('}');
      return;
  }
}

bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

std::optional<int64_t> strictInt(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The getters, checked against the member that Find names.
void checkGetters(const json::Value& obj, std::string_view key) {
  const json::Value* m = obj.Find(key);
  const json::Value* last = nullptr;
  for (const auto& [k, v] : obj.members)
    if (equalFold(k, key)) last = &v;
  FUZZ_CHECK(m == last);
  const bool absent = m == nullptr || m->is_null();

  std::string s = "unchanged";
  const bool string_ok = json::GetString(obj, key, &s).ok();
  FUZZ_CHECK(string_ok == (absent || m->type == json::Type::kString));
  FUZZ_CHECK(absent ? s == "unchanged" : !string_ok || s == m->text);

  std::optional<int64_t> n;
  const bool int_ok = json::GetInt64(obj, key, &n).ok();
  FUZZ_CHECK(int_ok == (absent || (m->type == json::Type::kNumber && strictInt(m->text))));
  FUZZ_CHECK(n.has_value() == (int_ok && !absent));
  if (n) FUZZ_CHECK(*n == *strictInt(m->text));

  std::optional<bool> b;
  const bool bool_ok = json::GetBool(obj, key, &b).ok();
  FUZZ_CHECK(bool_ok == (absent || m->type == json::Type::kBool));
  FUZZ_CHECK(b.has_value() == (bool_ok && !absent));
  if (b) FUZZ_CHECK(*b == m->boolean);
}

// The object's members through ObjectWriter, typed where a typed call exists.
std::string writeWithObjectWriter(const json::Value& obj) {
  json::ObjectWriter w;
  for (const auto& [key, v] : obj.members) {
    switch (v.type) {
      case json::Type::kNull:
        w.Null(key);
        break;
      case json::Type::kBool:
        w.Bool(key, v.boolean);
        break;
      case json::Type::kString:
        w.String(key, v.text);
        break;
      case json::Type::kNumber:
        if (auto n = strictInt(v.text); n && std::to_string(*n) == v.text) {
          w.Int(key, *n);
          break;
        }
        [[fallthrough]];
      default: {
        std::string raw;
        write(v, &raw);
        w.Raw(key, raw);
      }
    }
  }
  return w.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  json::Value v;
  const bool parsed = json::Parse(text, &v).ok();
  json::Value shallow;
  FUZZ_CHECK(json::ParseShallow(text, &shallow).ok() == parsed);
  FUZZ_CHECK(json::Valid(text) == parsed);
  std::string compact;
  FUZZ_CHECK(json::Compact(text, &compact).ok() == parsed);
  std::string escaped;
  FUZZ_CHECK(json::CompactEscaped(text, &escaped).ok() == parsed);

  // Member by member, the same as the shallow parse builds.
  size_t handed = 0;
  json::Type top = json::Type::kNull;
  const bool members_ok = json::ParseMembers(text, &top, [&](std::string_view key, json::Value& m) {
    if (!parsed) return;
    FUZZ_CHECK(shallow.type == json::Type::kObject && handed < shallow.members.size());
    const auto& [want_key, want] = shallow.members[handed++];
    FUZZ_CHECK(key == want_key && m.type == want.type && m.raw == want.raw &&
               m.text == want.text && m.boolean == want.boolean);
  }).ok();
  FUZZ_CHECK(members_ok == parsed);

  if (parsed) {
    FUZZ_CHECK(top == shallow.type);
    FUZZ_CHECK(handed == shallow.members.size());
    FUZZ_CHECK(v.type == shallow.type && v.raw == shallow.raw);
    FUZZ_CHECK(v.raw.size() <= text.size());
    std::string again;
    FUZZ_CHECK(json::Compact(compact, &again).ok() && again == compact);
    json::Value from_compact;
    FUZZ_CHECK(json::Parse(compact, &from_compact).ok() && sameValue(v, from_compact));
    json::Value from_escaped;
    FUZZ_CHECK(json::Parse(escaped, &from_escaped).ok() && sameValue(v, from_escaped));

    std::string written;
    write(v, &written);
    json::Value back;
    FUZZ_CHECK(json::Parse(written, &back).ok() && sameValue(v, back));

    if (v.type == json::Type::kObject) {
      const std::string by_writer = writeWithObjectWriter(v);
      json::Value from_writer;
      FUZZ_CHECK(json::Parse(by_writer, &from_writer).ok());
      FUZZ_CHECK(from_writer.members.size() == v.members.size());
      for (size_t i = 0; i < v.members.size(); ++i) {
        FUZZ_CHECK(from_writer.members[i].first == v.members[i].first);
        const json::Value& was = v.members[i].second;
        const json::Value& now = from_writer.members[i].second;
        FUZZ_CHECK(now.type == was.type);
        if (was.type == json::Type::kNumber)
          FUZZ_CHECK(strictInt(now.text) == strictInt(was.text));
        else
          FUZZ_CHECK(sameValue(now, was));
      }
      for (const auto& [key, member] : v.members) checkGetters(v, key);
      for (std::string_view key : {"code", "verb", "bound", "isAdmitted", "message"})
        checkGetters(v, key);
    }
  }

  const std::string quoted = json::Quote(text);
  json::Value q;
  FUZZ_CHECK(json::Parse(quoted, &q).ok() && q.type == json::Type::kString);
  if (validUTF8(text)) FUZZ_CHECK(q.text == text);
  // The repaired text is valid UTF-8, so it survives a second round unchanged.
  json::Value q2;
  FUZZ_CHECK(json::Parse(json::Quote(q.text), &q2).ok() && q2.text == q.text);
  return 0;
}
