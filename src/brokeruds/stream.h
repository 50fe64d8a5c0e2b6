// The byte stream that frames travel over.
//
//   class MyConn : public Stream, public DeadlineSetter { ... };
//
//   Error err = ReadFull(conn, buf, 4);        // exactly 4 bytes or an error
//   if (Is(err, ErrEOF)) ...                   // stream ended (wholly or part way)
//   if (Is(err, ErrUnexpectedEOF)) ...         // ended after some of the bytes
//   if (auto* d = dynamic_cast<DeadlineSetter*>(&conn)) d->SetReadDeadline(...);
//
// Implement Stream for any connection that should carry frames: Read returns
// some bytes or an error, Write writes all bytes or fails. A connection that
// can bound its reads in time also implements DeadlineSetter; frame code finds
// that capability with dynamic_cast. FdStream (fd_stream.h) serves a socket
// descriptor; MemoryStream (memory_stream.h) serves tests.
#ifndef KORVEL_BROKERUDS_STREAM_H_
#define KORVEL_BROKERUDS_STREAM_H_

#include <cstddef>
#include <optional>

#include "base/context.h"
#include "base/error.h"

namespace korvel::brokeruds {

// End of stream: Read found no more bytes. ReadFull also returns it when the
// stream ended before the first byte it asked for.
inline const base::Error ErrEOF = base::NewError("EOF");
// The stream ended part way through bytes that ReadFull needed. It wraps
// ErrEOF, so Is(err, ErrEOF) finds every kind of end of stream.
inline const base::Error ErrUnexpectedEOF = base::MakeError("unexpected EOF", {ErrEOF});
// A read deadline passed before any byte arrived.
inline const base::Error ErrDeadline = base::NewError("i/o timeout");

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads between 1 and n bytes (n > 0) into buf and sets *got to the count.
  // At end of stream returns ErrEOF with *got == 0. On any error *got == 0.
  virtual base::Error Read(char* buf, size_t n, size_t* got) = 0;

  // Writes all n bytes, or fails. One call is one write as the peer sees it
  // as far as the transport allows.
  virtual base::Error Write(const char* buf, size_t n) = 0;
};

// Optional capability of a Stream: a deadline for its reads.
class DeadlineSetter {
 public:
  virtual ~DeadlineSetter() = default;
  // Reads that have not completed by `deadline` fail with an error that wraps
  // ErrDeadline. std::nullopt removes the deadline. Takes effect from the next
  // Read call.
  virtual base::Error SetReadDeadline(std::optional<base::Clock::time_point> deadline) = 0;
};

// Reads exactly n bytes. If the stream ends first: ErrEOF when nothing was
// read, ErrUnexpectedEOF otherwise. Other read errors are returned as they are.
base::Error ReadFull(Stream& in, char* buf, size_t n);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_STREAM_H_
