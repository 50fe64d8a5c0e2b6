#include "brokeruds/request.h"

#include <array>

#include "base/json.h"
#include "brokeruds/json_fields.h"

namespace korvel::brokeruds {

namespace json = base::json;

namespace {

struct Field {
  std::string_view key;
  std::string Request::*member;
  bool raw;
};

// Wire keys in the record's field order.
constexpr std::array<Field, 12> kFields = {{
    {"kind", &Request::Kind, false},
    {"verb", &Request::Verb, false},
    {"args", &Request::Args, true},
    {"out_path", &Request::OutPath, false},
    {"in_path", &Request::InPath, false},
    {"method", &Request::Method, false},
    {"action", &Request::Action, false},
    {"params_json", &Request::ParamsJSON, true},
    {"traceparent", &Request::Traceparent, false},
    {"auth_token", &Request::AuthToken, false},
    {"exchange_handle", &Request::ExchangeHandle, false},
    {"run_id", &Request::RunID, false},
}};
// (DecodeRequest empties a record through this table.)
static_assert(sizeof(Request) == kFields.size() * sizeof(std::string),
              "every field of Request has its wire key above");

// The field `key` names, or null: its wire name exactly, or else in any
// letter case.
const Field* fieldFor(std::string_view key) {
  for (const Field& f : kFields)
    if (key == f.key) return &f;
  for (const Field& f : kFields)
    if (jsonKeyMatches(key, f.key)) return &f;
  return nullptr;
}

}  // namespace

base::Error DecodeRequest(std::string_view body, Request* out) {
  // Decoded in place; every field is emptied again on error.
  auto clear = [out] {
    for (const Field& f : kFields) (out->*f.member).clear();
  };
  clear();
  // Every field is text or kept raw: nothing below the top level is read,
  // and members are decoded as they are read.
  base::Error first;  // the first type mismatch; decoding goes on past it
  json::Type type = json::Type::kNull;
  base::Error err = json::ParseMembers(body, &type, [&](std::string_view key, json::Value& value) {
    const Field* f = fieldFor(key);
    if (f == nullptr) return;
    std::string& field = out->*f->member;
    if (f->raw) {
      field.assign(value.raw);
    } else if (value.type == json::Type::kString) {
      field.swap(value.text);
    } else if (base::Error e = decodeText(value, f->key, &field); !e.ok() && first.ok()) {
      first = e;
    }
  });
  if (err.ok() && type != json::Type::kNull && type != json::Type::kObject)
    err = base::Errorf("json: cannot unmarshal {} into a request object", jsonTypeName(type));
  if (err.ok()) err = first;
  if (!err.ok()) clear();
  return err;
}

base::Error EncodeRequest(const Request& r, std::string* out) {
  json::ObjectWriter w;
  for (const Field& f : kFields) {
    const std::string& v = r.*f.member;
    if (v.empty() && f.key != "verb") continue;
    if (!f.raw) {
      w.String(f.key, v);
      continue;
    }
    std::string compact;
    if (base::Error err = compactRaw(v, f.key, &compact); !err.ok()) return err;
    w.Raw(f.key, compact);
  }
  *out = w.Finish();
  return base::Error();
}

}  // namespace korvel::brokeruds
