/*
 * Turns a Response into one JSON object and back. Encoding compacts Summary before anything is
 * written, so invalid JSON there fails with the output untouched. Decoding parses the whole body
 * first, fills a local record member by member, and hands it over only when no member had a wrong
 * type.
 */
#include "brokeruds/response.h"

#include "base/json.h"
#include "brokeruds/json_fields.h"

namespace korvel::brokeruds {

namespace json = base::json;

base::Error EncodeResponse(const Response& r, std::string* out) {
  std::string compact;
  if (!r.Summary.empty())
    if (base::Error err = compactRaw(r.Summary, "summary", &compact); !err.ok()) return err;
  // Room for the members' names, the two numbers, a few escapes, and a
  // frame's length prefix (encodeResponseFrame puts it in front in place).
  json::ObjectWriter w(compact.size() + r.Outcome.size() + r.Error.size() + 96);
  if (!r.Summary.empty()) w.Raw("summary", compact);
  if (!r.Outcome.empty()) w.String("outcome", r.Outcome);
  if (!r.Error.empty()) w.String("error", r.Error);
  if (r.Bound) w.Int("bound", *r.Bound);
  if (r.Counted) w.Int("counted", *r.Counted);
  *out = w.Finish();
  return base::Error();
}

base::Error DecodeResponse(std::string_view body, Response* out) {
  *out = Response();
  json::Value doc;
  if (base::Error err = json::Parse(body, &doc); !err.ok()) return err;
  // A body of `null` counts as an empty response, not as a type error.
  if (doc.is_null()) return base::Error();
  if (doc.type != json::Type::kObject)
    return base::Errorf("json: cannot unmarshal {} into a response object",
                        jsonTypeName(doc.type));
  Response r;
  // Holds the first mismatch while the loop goes on; it fails the decode even if a later duplicate
  // key supplies a good value.
  base::Error first;
  auto note = [&first](base::Error err) {
    if (!err.ok() && first.ok()) first = std::move(err);
  };
  for (const auto& [key, value] : doc.members) {
    if (jsonKeyMatches(key, "summary")) {
      // Taken whatever its JSON type, so a null here stores the four bytes `null`, while a null
      // for the other members leaves them unchanged.
      r.Summary = std::string(value.raw);
    } else if (jsonKeyMatches(key, "outcome")) {
      note(decodeText(value, "outcome", &r.Outcome));
    } else if (jsonKeyMatches(key, "error")) {
      note(decodeText(value, "error", &r.Error));
    } else if (jsonKeyMatches(key, "bound")) {
      note(decodeInt(value, "bound", &r.Bound));
    } else if (jsonKeyMatches(key, "counted")) {
      note(decodeInt(value, "counted", &r.Counted));
    }
  }
  if (!first.ok()) return first;
  *out = std::move(r);
  return base::Error();
}

}  // namespace korvel::brokeruds
