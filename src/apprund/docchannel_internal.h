// Helpers of docchannel.cc that its test and the fuzz targets reach.
#ifndef KORVEL_APPRUND_DOCCHANNEL_INTERNAL_H_
#define KORVEL_APPRUND_DOCCHANNEL_INTERNAL_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace korvel::apprund {

// The read-back's X-Document-Total-Bytes value: a base-10 signed 64-bit
// integer, an optional sign and digits, nothing else (no blanks). *out is
// set only on success. Errors: "parsing \"<value>\": invalid syntax" and
// "parsing \"<value>\": value out of range".
base::Error parseDocumentTotalBytes(std::string_view value, int64_t* out);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_DOCCHANNEL_INTERNAL_H_
