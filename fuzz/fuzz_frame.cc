// Feeds arbitrary bytes to the framed request reader, as a connection would,
// and checks what must hold whatever the bytes: a failed read leaves an empty
// request, an oversized header is drained or refused within its bounds, and a
// request that was read encodes and reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "brokeruds/drain.h"
#include "brokeruds/frame.h"
#include "brokeruds/limits.h"
#include "brokeruds/memory_stream.h"
#include "brokeruds/validate.h"

using namespace korvel;
using namespace korvel::brokeruds;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  MemoryStream in(input);
  if (size > 0) in.set_max_read(1 + data[0] % 64);  // vary the read sizes
  Request req;
  base::Error err = ReadRequest(in, &req);
  if (!err.ok()) {
    if (!(req == Request())) std::abort();
    if (const auto* big = base::As<FrameTooLargeError>(err)) {
      if (big->Declared <= MaxFrameBytes || in.consumed() != 4) std::abort();
      base::Error drained = DrainOversizedFrame(in, big);
      if (drained.ok() && in.consumed() != 4 + static_cast<size_t>(big->Declared)) std::abort();
      if (big->Declared > DrainLimitBytes && in.consumed() != 4) std::abort();
    }
    return 0;
  }
  (void)Validate(req);
  // Raw fields are compacted on the way out, so compare after one round.
  MemoryStream out;
  if (!WriteRequest(out, req).ok()) return 0;  // e.g. a frame grown past the limit
  MemoryStream again(out.written());
  Request back;
  if (!ReadRequest(again, &back).ok()) std::abort();
  MemoryStream out2;
  if (!WriteRequest(out2, back).ok() || out2.written() != out.written()) std::abort();
  return 0;
}
