// An in-memory Stream for tests: reads come from a fixed input, writes are
// collected, and failures can be injected.
//
//   MemoryStream s(frame_bytes);
//   s.set_max_read(3);                        // short reads, 3 bytes at most
//   s.FailReadAt(10, SysError("read", ECONNRESET));
//   s.FailWrite(1, SysError("write", EPIPE)); // the second Write call fails
//   ... ReadRequest(s, &req) ...
//   s.consumed(); s.written(); s.write_calls();
//
// Not a DeadlineSetter; derive from both to test deadline handling.
// Not safe for concurrent use.
#ifndef KORVEL_BROKERUDS_MEMORY_STREAM_H_
#define KORVEL_BROKERUDS_MEMORY_STREAM_H_

#include <cstdint>
#include <string>
#include <utility>

#include "brokeruds/stream.h"

namespace korvel::brokeruds {

class MemoryStream : public Stream {
 public:
  explicit MemoryStream(std::string input = "") : input_(std::move(input)) {}

  base::Error Read(char* buf, size_t n, size_t* got) override;
  base::Error Write(const char* buf, size_t n) override;

  // Each Read returns at most n bytes (n > 0).
  void set_max_read(size_t n) { max_read_ = n; }
  // Once `offset` input bytes have been consumed, Read returns `err`.
  void FailReadAt(size_t offset, base::Error err) {
    fail_read_at_ = offset;
    read_error_ = std::move(err);
  }
  // The Write call with index `nth` (from 0) fails with `err`, writing nothing.
  void FailWrite(size_t nth, base::Error err) {
    fail_write_ = nth;
    write_error_ = std::move(err);
  }

  size_t consumed() const { return pos_; }
  const std::string& written() const { return written_; }
  size_t write_calls() const { return write_calls_; }

 private:
  std::string input_;
  size_t pos_ = 0;
  size_t max_read_ = SIZE_MAX;
  size_t fail_read_at_ = SIZE_MAX;
  base::Error read_error_;
  size_t fail_write_ = SIZE_MAX;
  base::Error write_error_;
  std::string written_;
  size_t write_calls_ = 0;
};

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_MEMORY_STREAM_H_
