// UUIDs in their usual textual forms, and the identifier types built on them.
//
//   UUID u;
//   if (Error err = parseUUIDString("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", &u); !err.ok()) ...
//   UUIDString(u) == "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
//
//   WorkspaceID ws;
//   Error err = ParseID(flag_value, &ws);   // same parser, distinct type
//
// Accepted: the hyphenated 8-4-4-4-12 form; that form in braces; that form
// after "urn:uuid:" in any letter case; 32 hex digits without hyphens. Hex
// digits in either case. Output is always lower-case 8-4-4-4-12.
#ifndef KORVEL_TYPES_UUID_TEXT_H_
#define KORVEL_TYPES_UUID_TEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::types {

struct UUID {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const UUID&) const = default;
};

// On error *out is left untouched.
base::Error parseUUIDString(std::string_view text, UUID* out);

// Canonical form: 36 characters, lower-case hex, hyphens at 8-4-4-4-12.
std::string UUIDString(const UUID& u);

// A UUID that names one kind of thing; different Tags do not mix.
template <typename Tag>
struct TypedID {
  UUID uuid;
  std::string String() const { return UUIDString(uuid); }
  bool operator==(const TypedID&) const = default;
};

using WorkspaceID = TypedID<struct WorkspaceTag>;
using AppID = TypedID<struct AppTag>;

template <typename Tag>
base::Error ParseID(std::string_view text, TypedID<Tag>* out) {
  return parseUUIDString(text, &out->uuid);
}

}  // namespace korvel::types

#endif  // KORVEL_TYPES_UUID_TEXT_H_
