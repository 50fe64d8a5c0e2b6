#include "apprund/handle_conn.h"

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>

#include "apprund/conn_reader.h"
#include "apprund/forward.h"
#include "apprund/socket_write.h"
#include "brokeruds/frame.h"
#include "brokeruds/limits.h"
#include "brokeruds/size_errors.h"
#include "brokeruds/stream.h"

namespace korvel::apprund {
namespace {

namespace beast = boost::beast;
using namespace asio::experimental::awaitable_operators;

// A write that found the app gone, as the frame code words it.
base::Error framedBrokenPipe() {
  return base::NewError("brokeruds: write header: write: broken pipe");
}

// The stream's failure as the frame code words it.
base::Error streamError(const errorCode& ec, bool partial) {
  if (ec == asio::error::eof || !ec)
    return partial ? brokeruds::ErrUnexpectedEOF : brokeruds::ErrEOF;
  return base::Errorf("read: {}", ec.message());
}

// Reads until `buf` holds at least the n bytes wanted (it holds only
// bytes of those n when called).
awaitable<base::Error> fill(connReader& in, beast::flat_buffer& buf, size_t n) {
  if (buf.capacity() < n) buf.reserve(n);
  while (buf.size() < n) {
    if (errorCode ec = co_await in.wait(buf, connReader::kLarge); ec)
      co_return streamError(ec == asio::error::eof ? errorCode() : ec, buf.size() > 0);
  }
  co_return base::Error();
}

// Discards `declared` bytes (some perhaps in `buf`) within `allowed`.
awaitable<base::Error> drain(unixSocket& sock, connReader& in, beast::flat_buffer& buf,
                             uint32_t declared, std::chrono::milliseconds allowed) {
  if (declared > brokeruds::DrainLimitBytes)
    co_return base::Errorf("brokeruds: declared frame length {} exceeds drain limit {}", declared,
                           brokeruds::DrainLimitBytes);
  size_t left = declared;
  const size_t buffered = std::min(left, buf.size());
  buf.consume(buffered);
  left -= buffered;
  asio::steady_timer deadline(sock.get_executor());
  deadline.expires_after(allowed);
  buf.clear();
  while (left > 0) {
    // The deadline is checked as well as awaited: a read that finds bytes
    // waiting wins every race with an expired timer.
    if (deadline.expiry() <= std::chrono::steady_clock::now()) break;
    auto r = co_await (in.wait(buf, connReader::kLarge) || deadline.async_wait(nothrow));
    if (r.index() == 1) break;
    if (errorCode ec = std::get<0>(r); ec) {
      base::Error cause = streamError(ec == asio::error::eof ? errorCode() : ec, left < declared);
      co_return base::Wrapf(cause, "brokeruds: drain oversized frame: {}", cause.message());
    }
    left -= std::min(left, buf.size());  // nothing follows the frame
    buf.clear();
  }
  if (left > 0)
    co_return base::Wrapf(brokeruds::ErrDeadline, "brokeruds: drain oversized frame: {}",
                          brokeruds::ErrDeadline.message());
  co_return base::Error();
}

void responseWriteFailed(const proxy& p, const base::Error& err) {
  p.log->Warn("apprund: udsproxy failed to write response", {{"error", err.message()}});
}

// Writes `r` as a frame in *frame, what the socket takes of it at once.
// True when that settles it (a failure is logged); false when bytes past
// *sent remain, for writeResponseRest.
bool writeResponseAtOnce(const proxy& p, unixSocket& sock, const brokeruds::Response& r,
                         std::string* frame, size_t* sent) {
  base::Error err = brokeruds::encodeResponseFrame(r, frame);
  bool ok = false;
  if (err.ok()) {
    const asio::const_buffer out[] = {asio::buffer(*frame)};
    if (!writeAtOnce(sock, out, sent, &ok)) return false;
    if (!ok) err = framedBrokenPipe();
  }
  if (!err.ok()) responseWriteFailed(p, err);
  return true;
}

awaitable<void> writeResponseRest(const proxy& p, unixSocket& sock, const std::string& frame,
                                  size_t sent) {
  const asio::const_buffer out[] = {asio::buffer(frame)};
  if (!co_await writeRest(sock, out, sent)) responseWriteFailed(p, framedBrokenPipe());
}

}  // namespace

awaitable<void> handleConn(const servingEnv& env, unixSocket& sock, beast::flat_buffer& buf) {
  struct closer {
    unixSocket& sock;
    ~closer() {
      errorCode ec;
      sock.close(ec);
    }
  } closeOnReturn{sock};
  const proxy& p = env.p;
  connReader in(sock);
  auto readFailed = [&p](const base::Error& err) {
    p.log->Warn("apprund: udsproxy failed to read request", {{"error", err.message()}});
  };

  // (Most frames arrive whole with the first read: fill only what is
  // missing, without a coroutine of its own otherwise.)
  base::Error err;
  if (buf.size() < 4) err = co_await fill(in, buf, 4);
  if (!err.ok()) {
    readFailed(base::Wrapf(err, "brokeruds: read header: {}", err.message()));
    co_return;
  }
  const uint32_t n = brokeruds::frameLength(static_cast<const unsigned char*>(buf.data().data()));
  buf.consume(4);
  brokeruds::Response r;
  if (n > brokeruds::MaxFrameBytes) {
    base::Error big = brokeruds::NewFrameTooLargeError(n);
    if (base::Error d = co_await drain(sock, in, buf, n, p.timers.frameDrain); !d.ok()) {
      p.log->Warn("apprund: udsproxy failed to drain oversized frame", {{"error", d.message()}});
      co_return;
    }
    r.Outcome = "frame_too_large";
    r.Error = base::As<brokeruds::FrameTooLargeError>(big)->Text();
  } else {
    if (buf.size() < n) err = co_await fill(in, buf, n);
    if (!err.ok()) {
      readFailed(base::Wrapf(err, "brokeruds: read body: {}", err.message()));
      co_return;
    }
    brokeruds::Request req;
    err = brokeruds::decodeRequestBody(
        std::string_view(static_cast<const char*>(buf.data().data()), n), &req);
    buf = beast::flat_buffer();  // the frame is read; nothing else follows on this connection
    if (!err.ok()) {
      readFailed(err);
      co_return;
    }
    r = co_await handleRequest(env, req);
  }
  // Beside other calls, the answer is written once the loop has handled
  // what is ready, like the platform's requests (upstream_client.cc): the
  // answers of a busy moment reach the apps together.
  if (env.client.callCount() > 0) co_await asio::post(asio::use_awaitable);
  std::string frame;
  size_t sent = 0;
  if (!writeResponseAtOnce(p, sock, r, &frame, &sent))
    co_await writeResponseRest(p, sock, frame, sent);
}

}  // namespace korvel::apprund
