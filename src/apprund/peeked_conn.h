// A connection whose first bytes have already been read by the classifier.
//
//   peekedConn pc(conn);
//   if (!pc.Fill().ok()) { pc.Close(); return; }    // first read: >= 1 byte
//   if (pc.Peek() == 0x00) ReadRequest(pc, &req);    // buffered bytes come first
//
// Reads are served from the buffer (at most 4096 bytes, filled by one read)
// until it is empty, then straight from the connection, so nothing is read
// twice from the socket. Writes, the read deadline and Close go straight to
// the connection. Owner thread only, except the connection's own Shutdown.
#ifndef KORVEL_APPRUND_PEEKED_CONN_H_
#define KORVEL_APPRUND_PEEKED_CONN_H_

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "apprund/unix_conn.h"
#include "brokeruds/stream.h"

namespace korvel::apprund {

class peekedConn : public brokeruds::Stream, public brokeruds::DeadlineSetter {
 public:
  static constexpr size_t kBufferBytes = 4096;

  explicit peekedConn(std::shared_ptr<unixConn> conn) : conn_(std::move(conn)) {}

  // One read from the connection into the empty buffer, waiting (up to the
  // read deadline) for at least one byte. Errors wrap brokeruds::ErrEOF at
  // the end of the stream and brokeruds::ErrDeadline on a timeout.
  base::Error Fill();
  // Precondition: the buffer holds a byte.
  unsigned char Peek() const { return static_cast<unsigned char>(buf_[pos_]); }

  // The buffered bytes not yet read; Consume(n) drops the first n of them.
  std::string_view Buffered() const { return {buf_.data() + pos_, end_ - pos_}; }
  void Consume(size_t n) { pos_ += n; }

  base::Error Read(char* buf, size_t n, size_t* got) override;
  base::Error Write(const char* buf, size_t n) override;
  base::Error SetReadDeadline(std::optional<base::Clock::time_point> deadline) override;

  // Ends the connection for both sides; the descriptor is released with the
  // last reference to the connection.
  void Close() { conn_->Shutdown(); }

  const std::shared_ptr<unixConn>& conn() const { return conn_; }

 private:
  std::shared_ptr<unixConn> conn_;
  std::array<char, kBufferBytes> buf_;
  size_t pos_ = 0;  // invariant: pos_ <= end_ <= kBufferBytes
  size_t end_ = 0;
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_PEEKED_CONN_H_
