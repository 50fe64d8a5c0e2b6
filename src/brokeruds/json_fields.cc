/*
 * Helpers for filling record fields from parsed JSON: one decides whether a key names a field, the
 * others convert a value or return an error that names the field. The two decoders treat null as
 * absent and leave *out as it was, so a default set by the caller survives.
 */
#include "brokeruds/json_fields.h"

#include <charconv>

namespace korvel::brokeruds {

// Compares without regard to case, including the two non-ASCII characters that fold to k and s.
// The field must be given in lower case, since only the key is folded.
bool jsonKeyMatches(std::string_view key, std::string_view field) {
  // A folded letter only makes a key longer than its field: a key of the
  // field's length matches letter for letter in ASCII or not at all.
  if (key.size() < field.size()) return false;
  if (key.size() == field.size()) {
    for (size_t k = 0; k < key.size(); ++k) {
      char c = key[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != field[k]) return false;
    }
    return true;
  }
  size_t i = 0;
  for (char want : field) {
    if (i >= key.size()) return false;
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      if (c != static_cast<unsigned char>(want)) return false;
      ++i;
      continue;
    }
    // The sign takes three bytes for one letter, so key and field advance differently: "to", the
    // sign and "en" make 7 bytes and match the 5 letters of "token". Near the end of the key
    // substr returns fewer bytes, which simply do not match.
    if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      i += 3;
      continue;
    }
    if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      i += 2;
      continue;
    }
    return false;
  }
  // Bytes left over mean the key only begins with the field's name, as "tokens" does for "token".
  return i == key.size();
}

std::string_view jsonTypeName(base::json::Type t) {
  switch (t) {
    case base::json::Type::kNull: return "null";
    case base::json::Type::kBool: return "bool";
    case base::json::Type::kNumber: return "number";
    case base::json::Type::kString: return "string";
    case base::json::Type::kArray: return "array";
    case base::json::Type::kObject: return "object";
  }
  return "value";
}

base::Error decodeText(const base::json::Value& v, std::string_view field, std::string* out) {
  if (v.is_null()) return base::Error();
  if (v.type != base::json::Type::kString)
    return base::Errorf("json: cannot unmarshal {} into field \"{}\" of type string",
                        jsonTypeName(v.type), field);
  *out = v.text;
  return base::Error();
}

base::Error decodeInt(const base::json::Value& v, std::string_view field,
                      std::optional<int64_t>* out) {
  if (v.is_null()) return base::Error();
  if (v.type == base::json::Type::kNumber) {
    int64_t n = 0;
    const char* end = v.text.data() + v.text.size();
    auto [p, ec] = std::from_chars(v.text.data(), end, n);
    // The whole text must be used: 1.5 stops at the point and 1e3 at the e, so both are refused,
    // as is a number outside 64 bits.
    if (ec == std::errc() && p == end) {
      *out = n;
      return base::Error();
    }
    return base::Errorf("json: cannot unmarshal number {} into field \"{}\" of type int",
                        v.text, field);
  }
  return base::Errorf("json: cannot unmarshal {} into field \"{}\" of type int",
                      jsonTypeName(v.type), field);
}

base::Error compactRaw(std::string_view raw, std::string_view field, std::string* out) {
  if (base::Error err = base::json::CompactEscaped(raw, out); !err.ok())
    return base::Wrapf(err, "json: invalid raw value for field \"{}\": {}", field,
                       err.message());
  return base::Error();
}

}  // namespace korvel::brokeruds
