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

}  // namespace

base::Error DecodeRequest(std::string_view body, Request* out) {
  *out = Request();
  // Every field is text or kept raw: nothing below the top level is read.
  json::Value doc;
  if (base::Error err = json::ParseShallow(body, &doc); !err.ok()) return err;
  if (doc.is_null()) return base::Error();
  if (doc.type != json::Type::kObject)
    return base::Errorf("json: cannot unmarshal {} into a request object",
                        jsonTypeName(doc.type));
  Request r;
  base::Error first;  // the first type mismatch; decoding goes on past it
  for (auto& [key, value] : doc.members) {
    for (const Field& f : kFields) {
      if (!jsonKeyMatches(key, f.key)) continue;
      if (f.raw) {
        r.*f.member = std::string(value.raw);
      } else if (value.type == json::Type::kString) {
        r.*f.member = std::move(value.text);  // the document is ours to take from
      } else if (base::Error err = decodeText(value, f.key, &(r.*f.member));
                 !err.ok() && first.ok()) {
        first = err;
      }
      break;
    }
  }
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
