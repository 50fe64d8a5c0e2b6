// Member-by-member JSON decoding for the broker records (internal).
//
//   for (const auto& [key, value] : object.members)
//     if (jsonKeyMatches(key, "out_path")) err = decodeText(value, "out_path", &r.OutPath);
//
// Members are applied in source order, so the last of duplicate keys stands;
// a null leaves the field as it was; a value of another JSON type is an error.
#ifndef KORVEL_BROKERUDS_JSON_FIELDS_H_
#define KORVEL_BROKERUDS_JSON_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace korvel::brokeruds {

// True when the object key `key` names the field `field` (lower-case ASCII):
// letter case is ignored, including the two non-ASCII letters that fold onto
// ASCII ones (U+212A KELVIN SIGN as k, U+017F LONG S as s).
bool jsonKeyMatches(std::string_view key, std::string_view field);

// The JSON type's name as error texts use it ("number", "array", ...).
std::string_view jsonTypeName(base::json::Type t);

// A string member into *out; null leaves *out unchanged.
base::Error decodeText(const base::json::Value& v, std::string_view field, std::string* out);
// An integer member (no fraction or exponent, in int64 range); null leaves
// *out unchanged.
base::Error decodeInt(const base::json::Value& v, std::string_view field,
                      std::optional<int64_t>* out);

// A raw member's value for encoding: `raw` without insignificant white space,
// with <, >, & and U+2028/U+2029 inside strings written as \u escapes (as
// every string the writer quotes). Fails when `raw` is not valid JSON.
base::Error compactRaw(std::string_view raw, std::string_view field, std::string* out);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_JSON_FIELDS_H_
