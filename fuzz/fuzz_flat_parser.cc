// An HTTP/1.1 request or answer through flatParser (the proxy reads both
// with it). What must hold: it reads every input exactly as Beast's own
// parser does (error, start line, fields, framing, keep-alive, body, bytes
// left), whether the header arrives whole or cut in two reads.
//
// Input: a control byte (bit 0: a request, else an answer; bit 1: a header
// limit of 64 bytes, else 8192; bit 2: fields of at most 8 bytes; bit 3:
// one byte of body room at a time), a byte that places the cut (255: no
// cut), then the message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apprund/flat_parser_internal.h"
#include "invariant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0];
  korvel::apprund::parseRun run;
  run.text = std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2);
  run.split = data[1] == 255 ? SIZE_MAX : data[1] % (run.text.size() + 1);
  run.headerLimit = (control & 2) ? 64 : 8192;
  run.maxFieldBytes = (control & 4) ? 8 : SIZE_MAX;
  run.room = (control & 8) ? 1 : 4096;
  const std::string why = (control & 1) ? korvel::apprund::compareWithBeast<true>(run)
                                        : korvel::apprund::compareWithBeast<false>(run);
  if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
  FUZZ_CHECK(why.empty());
  return 0;
}
