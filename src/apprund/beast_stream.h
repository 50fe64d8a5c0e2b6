// Adapts a unixConn to Beast's synchronous stream concepts, so that Beast's
// parser reads through the connection's poll()-based deadline and writes go
// out with MSG_NOSIGNAL.
//
//   beastStream s(*conn);
//   boost::beast::http::read_header(s, buffer, parser, ec);
//
// End of stream reads as asio's eof, a passed read deadline as timed_out,
// other failures as the system error. Only the error_code overloads are
// used by the server; the throwing ones exist for the concept checks.
#ifndef KORVEL_APPRUND_BEAST_STREAM_H_
#define KORVEL_APPRUND_BEAST_STREAM_H_

#include <errno.h>
#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "apprund/unix_conn.h"

namespace korvel::apprund {

class beastStream {
 public:
  explicit beastStream(unixConn& conn) : conn_(conn) {}

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      ssize_t r = conn_.ReadSome(static_cast<char*>(b.data()), b.size());
      if (r > 0) return static_cast<size_t>(r);
      if (r == 0) {
        ec = boost::asio::error::eof;
      } else if (errno == ETIMEDOUT) {
        ec = boost::asio::error::timed_out;
      } else {
        ec.assign(errno, boost::system::system_category());
      }
      return 0;
    }
    return 0;
  }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    iovec iov[8];
    int count = 0;
    size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < 8; ++it) {
      boost::asio::const_buffer b = *it;
      iov[count].iov_base = const_cast<void*>(b.data());
      iov[count].iov_len = b.size();
      total += b.size();
      ++count;
    }
    if (!conn_.WriteAll(iov, count)) {
      ec.assign(errno, boost::system::system_category());
      return 0;
    }
    return total;
  }

  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  unixConn& conn_;
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_BEAST_STREAM_H_
