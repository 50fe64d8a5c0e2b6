// Standard base64 (RFC 4648 alphabet, '=' padding), the encoding JSON uses
// for byte strings.
//
//   std::string text = base64::Encode(bytes);          // "aGk=" for "hi"
//   std::string bytes;
//   if (Error err = base64::Decode(text, &bytes); !err.ok()) ...
//
// Decode wants complete, correctly padded quanta; line breaks (\r, \n) are
// skipped, anything else outside the alphabet is an error naming its offset.
#ifndef KORVEL_BASE_BASE64_H_
#define KORVEL_BASE_BASE64_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::base::base64 {

std::string Encode(std::string_view bytes);
// On error *out is left as it was.
Error Decode(std::string_view text, std::string* out);

}  // namespace korvel::base::base64

#endif  // KORVEL_BASE_BASE64_H_
