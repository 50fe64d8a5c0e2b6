// A stream buffer over a file descriptor for the process's console streams.
//
//   ConsoleBuf out_buf(1), err_buf(2);
//   std::ostream out(&out_buf), err(&err_buf);
//   err << "line one\n" << "line two\n" << std::flush;   // one write(2)
//
// Text is held until a flush (std::flush, std::endl, sync) and then written
// with as few write(2) calls as the kernel allows, normally one; so whatever
// a caller writes between two flushes reaches the descriptor in one piece.
// More than 64 KiB pending is written early. A failed write (EPIPE, say)
// drops the pending text and makes the stream bad; failure() keeps its
// errno. Not safe for concurrent use: callers that write from several
// threads serialise themselves.
#ifndef KORVEL_CLI_CONSOLE_STREAM_H_
#define KORVEL_CLI_CONSOLE_STREAM_H_

#include <streambuf>
#include <string>

namespace korvel::cli {

class ConsoleBuf : public std::streambuf {
 public:
  explicit ConsoleBuf(int fd) : fd_(fd) {}
  ~ConsoleBuf() override { sync(); }
  ConsoleBuf(const ConsoleBuf&) = delete;
  ConsoleBuf& operator=(const ConsoleBuf&) = delete;

  // The errno of the first write that failed, or 0.
  int failure() const { return failure_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  static constexpr std::size_t kMaxPending = 64 * 1024;
  int fd_;
  int failure_ = 0;
  std::string pending_;
};

}  // namespace korvel::cli

#endif  // KORVEL_CLI_CONSOLE_STREAM_H_
