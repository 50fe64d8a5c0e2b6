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
  *out = Request();
  // Every field is text or kept raw: nothing below the top level is read,
  // and members are decoded as they are read.
  Request r;
  base::Error first;  // the first type mismatch; decoding goes on past it
  json::Type type = json::Type::kNull;
  base::Error err = json::ParseMembers(body, &type, [&](std::string_view key, json::Value& value) {
    const Field* f = fieldFor(key);
    if (f == nullptr) return;
    if (f->raw) {
      r.*f->member = value.raw;
    } else if (value.type == json::Type::kString) {
      r.*f->member = std::move(value.text);
    } else if (base::Error e = decodeText(value, f->key, &(r.*f->member)); !e.ok() && first.ok()) {
      first = e;
    }
  });
  if (!err.ok()) return err;
  if (type == json::Type::kNull) return base::Error();
  if (type != json::Type::kObject)
    return base::Errorf("json: cannot unmarshal {} into a request object", jsonTypeName(type));
  if (!first.ok()) return first;
  *out = std::move(r);
  return base::Error();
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
