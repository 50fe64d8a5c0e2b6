#ifndef KORVEL_BASE_HTTP_FIELD_H_
#define KORVEL_BASE_HTTP_FIELD_H_
// What may stand in an HTTP header field that a client sends.
//
//   if (!http::ValidFieldValue(value)) return ... InvalidFieldValueText(key) ...
//
// A value comes from outside (a token the user pasted, say); a CR or LF in
// it would end the field early and start another one of the sender's
// choosing, so a request with such a value is refused, not sent.

#include <string>
#include <string_view>

#include "base/quote.h"

namespace korvel::base::http {

// True when `value` holds no control byte other than a horizontal tab.
inline bool ValidFieldValue(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// The refusal's text, naming the field.
inline std::string InvalidFieldValueText(std::string_view key) {
  return "net/http: invalid header field value for " + Quote(key);
}

}  // namespace korvel::base::http

#endif  // KORVEL_BASE_HTTP_FIELD_H_
