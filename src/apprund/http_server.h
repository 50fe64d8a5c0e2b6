// A one-connection HTTP/1.1 server: it serves the requests of one accepted
// connection, one after another (keep-alive), on the calling thread.
//
//   httpServerOptions opts;
//   opts.headerTimeout = std::chrono::seconds(10);
//   opts.baseContext = serving_ctx;
//   opts.onClosed = [] { ... };              // once, when the connection ends
//   auto srv = std::make_shared<httpConnServer>(conn, already_read, opts,
//       [](httpExchange& ex) { ex.SetHeader("Content-Type", "text/plain");
//                              ex.Write(200, "hi"); });
//   std::thread([srv] { srv->Serve(); }).detach();
//   srv->Close();                            // any thread: ends the connection
//
// Each request's header must arrive within headerTimeout of the moment the
// server starts reading it (for a kept-alive connection: from its first
// byte); nothing else times out. A malformed header gets "400 Bad Request",
// an oversized one (over 1 MiB) "431 Request Header Fields Too Large", and
// the connection is closed; a timed-out or broken one is closed silently.
// The handler writes one response per request (the server answers 200 with
// an empty body when it writes none) and may read the body, as a stream,
// before. The connection is closed after the response when the client or
// the handler asks for it ("Connection: close"), when the body was left
// unread beyond 256 KiB, or when the connection failed.
#ifndef KORVEL_APPRUND_HTTP_SERVER_H_
#define KORVEL_APPRUND_HTTP_SERVER_H_

#include <atomic>
#include <boost/beast/http/fields.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apprund/problem.h"
#include "apprund/unix_conn.h"
#include "base/context.h"
#include "base/error.h"

namespace korvel::apprund {

// One request and its one response. Valid only during the handler's call.
class httpExchange : public ResponseWriter {
 public:
  // The request line as sent ("POST", "/v1/actions/a%2Fb?x=1").
  virtual std::string_view method() const = 0;
  virtual std::string_view target() const = 0;
  // The target's path, percent-decoded once ("/v1/actions/a/b").
  virtual const std::string& path() const = 0;
  virtual const boost::beast::http::fields& headers() const = 0;
  // The first value of header `name` (any letter case), or "".
  virtual std::string_view Header(std::string_view name) const = 0;
  // The declared Content-Length, absent for chunked or bodiless requests.
  virtual std::optional<uint64_t> contentLength() const = 0;
  // The serving context the request runs under.
  virtual const base::Context& context() const = 0;

  // Reads up to n > 0 bytes of the body into buf; *got == 0 at the end of
  // the body. Answers "Expect: 100-continue" on the first call.
  virtual base::Error ReadBody(char* buf, size_t n, size_t* got) = 0;

  // Response (ResponseWriter): SetHeader replaces earlier values; Write sends
  // the status line, the headers (plus Date, Content-Length and Connection
  // as needed) and the body in one go. Only the first Write counts; a write
  // failure closes the connection and is otherwise swallowed.
  // Asks for the connection to be closed after the response.
  virtual void CloseAfterResponse() = 0;
  virtual bool written() const = 0;
};

using httpHandler = std::function<void(httpExchange&)>;

struct httpServerOptions {
  std::chrono::milliseconds headerTimeout{10000};
  base::Context baseContext = base::Context::Background();
  std::function<void()> onClosed;  // called once when the connection has ended
};

class httpConnServer {
 public:
  // `conn` is the accepted connection; `already_read` the bytes the
  // classifier took from it, which are served first.
  httpConnServer(std::shared_ptr<unixConn> conn, std::string_view already_read,
                 httpServerOptions opts, httpHandler handler);
  ~httpConnServer();

  // Serves until the connection ends; then shuts it down and calls onClosed.
  // Call once.
  void Serve();
  // Any thread: ends the connection; Serve returns once the running handler,
  // if any, has returned.
  void Close();

  static constexpr size_t kMaxHeaderBytes = (1u << 20) + 4096;
  static constexpr uint64_t kMaxUnreadBodyBytes = 256 * 1024;

 private:
  struct state;
  std::unique_ptr<state> s_;
  std::atomic<bool> closed_{false};
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_HTTP_SERVER_H_
