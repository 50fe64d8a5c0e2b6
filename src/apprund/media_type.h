// Media types as in RFC 2045 and RFC 2616: type/subtype with optional
// parameters.
//
//   std::string type;
//   if (Error err = ParseMediaType("Text/Plain; charset=utf-8", &type); !err.ok()) ...
//   type == "text/plain"
//
// The type and subtype are tokens; parameters are `; name=value` with a
// token or quoted-string value; a trailing ';' is allowed; a parameter
// named twice with different values is an error. *type receives the media
// type in lower case, without parameters. Errors: "mime: no media type",
// "mime: expected slash after first token", "mime: expected token after
// slash", "mime: unexpected content after media subtype", "mime: invalid
// media parameter", "mime: duplicate parameter name". On error *type is
// left as it was.
#ifndef KORVEL_APPRUND_MEDIA_TYPE_H_
#define KORVEL_APPRUND_MEDIA_TYPE_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::apprund {

base::Error ParseMediaType(std::string_view text, std::string* type);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_MEDIA_TYPE_H_
