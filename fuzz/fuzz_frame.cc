// The bytes an app sends on a framed connection, read frame after frame as
// the proxy reads them. The first input byte is not part of the stream: it
// sets the largest read the stream returns (1 to 128 bytes, its low seven
// bits) and whether the body of an oversized frame is cut short (its high
// bit). The stream is the rest of the input.
//
// The body of an oversized frame (over MaxFrameBytes) is not in the input:
// when the reader refuses a frame as too large, the stream supplies that many
// bytes of filler before going on with the input, so that draining and the
// frames after it are reached with small inputs.
//
// What must hold: a failed read leaves an empty request; a refusal for size
// consumes exactly the header; a drain consumes exactly the declared body,
// refuses without reading above DrainLimitBytes and fails when the stream
// ends first; a request that was read encodes and reads back to the same
// record; the frame_too_large answer reads back as written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "brokeruds/drain.h"
#include "brokeruds/frame.h"
#include "brokeruds/limits.h"
#include "brokeruds/memory_stream.h"
#include "brokeruds/validate.h"
#include "invariant.h"

using namespace korvel;
using namespace korvel::brokeruds;

namespace {

// The input as a connection: short reads, and filler on demand.
class FuzzConn : public Stream {
 public:
  FuzzConn(std::string_view input, size_t max_read) : input_(input), max_read_(max_read) {}

  // The next `n` bytes read are filler; with `then_end`, the stream ends
  // after them.
  void AddFiller(uint64_t n, bool then_end) {
    filler_ = n;
    end_after_filler_ = then_end;
  }

  base::Error Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (filler_ > 0) {
      // What the filler holds does not matter to anyone who reads it.
      *got = static_cast<size_t>(std::min<uint64_t>(n, filler_));
      filler_ -= *got;
      consumed_ += *got;
      if (filler_ == 0 && end_after_filler_) input_ = {};
      return base::Error();
    }
    if (input_.empty()) return ErrEOF;
    *got = std::min({n, max_read_, input_.size()});
    std::copy_n(input_.data(), *got, buf);
    input_.remove_prefix(*got);
    consumed_ += *got;
    return base::Error();
  }

  base::Error Write(const char*, size_t) override { return base::NewError("read-only"); }

  uint64_t consumed() const { return consumed_; }

 private:
  std::string_view input_;
  size_t max_read_;
  uint64_t filler_ = 0;
  bool end_after_filler_ = false;
  uint64_t consumed_ = 0;
};

void checkRoundTrip(const Request& req) {
  // Raw fields are compacted on the way out, so compare after one round.
  MemoryStream out;
  if (!WriteRequest(out, req).ok()) return;  // e.g. a frame grown past the limit
  MemoryStream again(out.written());
  Request back;
  FUZZ_CHECK(ReadRequest(again, &back).ok());
  MemoryStream out2;
  FUZZ_CHECK(WriteRequest(out2, back).ok() && out2.written() == out.written());
}

void checkTooLargeAnswer(const FrameTooLargeError& big) {
  const Response answer{.Outcome = "frame_too_large", .Error = big.Text()};
  MemoryStream out;
  FUZZ_CHECK(WriteResponse(out, answer).ok());
  MemoryStream in(out.written());
  Response back;
  FUZZ_CHECK(ReadResponse(in, &back).ok() && back == answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t max_read = 1 + (data[0] & 0x7f);
  const bool cut_oversized_body = (data[0] & 0x80) != 0;
  FuzzConn conn(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), max_read);

  for (int frames = 0; frames < 16; ++frames) {
    const uint64_t before = conn.consumed();
    Request req;
    base::Error err = ReadRequest(conn, &req);
    if (err.ok()) {
      (void)Validate(req);
      checkRoundTrip(req);
      continue;
    }
    FUZZ_CHECK(req == Request());
    const auto* big = base::As<FrameTooLargeError>(err);
    if (big == nullptr) return 0;  // the connection is done
    FUZZ_CHECK(base::Is(err, ErrFrameExceedsMax));
    FUZZ_CHECK(big->Declared > MaxFrameBytes && conn.consumed() == before + 4);
    if (big->Declared > DrainLimitBytes) {
      FUZZ_CHECK(!DrainOversizedFrame(conn, big).ok() && conn.consumed() == before + 4);
      return 0;
    }
    conn.AddFiller(cut_oversized_body ? big->Declared / 2 : big->Declared, cut_oversized_body);
    base::Error drained = DrainOversizedFrame(conn, big);
    if (cut_oversized_body) {
      FUZZ_CHECK(!drained.ok() && base::Is(drained, ErrEOF));
      return 0;
    }
    FUZZ_CHECK(drained.ok() && conn.consumed() == before + 4 + big->Declared);
    checkTooLargeAnswer(*big);
  }
  return 0;
}
