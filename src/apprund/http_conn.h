// The HTTP/1.1 server side of one app connection, run on the connection's
// task.
//
//   struct face : httpHandler {
//     awaitable<void> serve(httpExchange& ex) override {
//       ex.response().SetHeader("Content-Type", "text/plain");
//       ex.response().Write(200, "hi");
//       co_return;                       // the server sends it
//     }
//   } h;
//   co_await serveHTTPConn(sock, buf, timers, h);   // buf: bytes the classifier read
//
// Requests are served one after another (keep-alive, pipelining). Each
// request's header must arrive within timers.header of the moment its first
// byte arrived; an idle kept-alive connection has no deadline. A malformed
// header is answered "400 Bad Request", an oversized one (over 1 MiB)
// "431 Request Header Fields Too Large", and the connection is closed; a
// timed-out or broken one is closed silently. The handler fills in one
// response per request (200 with an empty body when it leaves it alone),
// may read the body as a stream before (an "Expect: 100-continue" is
// answered on the first read) and may send the response itself. The
// connection is closed after the response when the client or the handler
// asks for it ("Connection: close"), when more than 256 KiB of body were
// left unread, or when the connection failed. A close that may leave request
// bytes unread is lingering: the write side is shut first and what still
// arrives is discarded within timers' linger bounds, so that a client that
// writes its whole request before reading still reads the answer.
#ifndef KORVEL_APPRUND_HTTP_CONN_H_
#define KORVEL_APPRUND_HTTP_CONN_H_

#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apprund/asio.h"
#include "apprund/problem.h"
#include "apprund/proxy.h"
#include "base/error.h"

namespace korvel::apprund {

// One request and its response. Valid during the handler's call.
class httpExchange {
 public:
  virtual ~httpExchange() = default;

  // The request line as sent ("POST", "/v1/actions/a%2Fb?x=1").
  virtual std::string_view method() const = 0;
  virtual std::string_view target() const = 0;
  // The target's path, percent-decoded once ("/v1/actions/a/b").
  virtual const std::string& path() const = 0;
  // The first value of header `name` (any letter case), or "".
  virtual std::string_view header(std::string_view name) const = 0;
  // The declared Content-Length, absent for chunked or bodiless requests.
  virtual std::optional<uint64_t> contentLength() const = 0;

  // Reads up to n > 0 bytes of the body into buf; *got == 0 at its end.
  virtual awaitable<base::Error> readBody(char* buf, size_t n, size_t* got) = 0;
  // The whole body at once, when it arrived with the header and declares
  // at most `most` bytes: true, with the body in *out and readBody's
  // verdict in *err. False, with nothing read, when it has to be read with
  // readBody (a body still coming, chunked, longer, or already begun).
  virtual bool readBufferedBody(size_t most, std::string* out, base::Error* err) {
    (void)most, (void)out, (void)err;
    return false;
  }
  // Runs `fn` (once, on the loop) if the app's connection ends, by end of
  // stream or an error, while the request is being served; null stops
  // watching. Bytes of a pipelined request end the watch.
  virtual void onPeerGone(std::function<void()> fn) = 0;
  // Writes response() now; later calls, and the server afterwards, write
  // nothing more.
  virtual awaitable<void> send() = 0;

  // The response: headers set so far, status and body of the one Write.
  BufferedResponse& response() { return response_; }

 protected:
  BufferedResponse response_;
};

class httpHandler {
 public:
  virtual ~httpHandler() = default;
  virtual awaitable<void> serve(httpExchange& ex) = 0;
};

inline constexpr size_t kMaxRequestHeaderBytes = (1u << 20) + 4096;
inline constexpr uint64_t kMaxUnreadBodyBytes = 256 * 1024;

// Serves the connection until it ends, then closes it. `buf` holds the
// bytes already read from it; `drained`: the read that took them came up
// short (see connReader).
awaitable<void> serveHTTPConn(unixSocket& sock, boost::beast::flat_buffer& buf,
                              const connTimers& timers, httpHandler& handler,
                              bool drained = false);

class connReader;

// Shuts the write side of `sock`, then reads (through `in`) and drops what
// arrives until the peer closes or one of the linger bounds of `timers` is
// reached, and closes it.
awaitable<void> lingeringClose(unixSocket& sock, connReader& in, const connTimers& timers);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_HTTP_CONN_H_
