// An HTTP/1.1 client on the proxy's event loop, for its calls to the
// platform: plain HTTP or HTTPS, directly or through the proxy that the
// environment names, over kept-alive connections.
//
//   upstreamClient client(io, {});     // one per event loop, used only there
//   httpCall call(client);
//   httpCall::headerField hdrs[] = {{"Authorization", "Bearer x"}};
//   base::Error err = co_await call.start("POST", url, hdrs, body);
//   if (err.ok()) {
//     call.status(); call.header("Retry-After");
//     size_t got;
//     do { err = co_await call.readSome(buf, sizeof buf, &got); } while (err.ok() && got > 0);
//   }
//   // the call's connection goes back to the pool when the body was read to
//   // its end and both sides keep the connection alive; otherwise it is closed.
//
// Requests carry Host, the given headers in order, and Content-Length (0
// for a POST without body); no other header is added, redirects are not
// followed and nothing is retried: a call is sent at most once.
//
// Connections. Idle connections are kept per origin (scheme, host, port and
// proxy), at most Options::maxIdlePerOrigin of them, and closed after
// Options::idleTimeout unused; the most recently used is reused first. An
// idle connection keeps a wait for readability pending, so a close (or any
// byte) from the platform takes it out of the pool at once. Dialling is
// bounded by Options::connectTimeout, the TLS handshake by
// Options::tlsHandshakeTimeout; nothing else times out. When the process
// has run out of descriptors, dialling waits (5 ms, doubling to 100 ms)
// and tries again, taking a connection that another call gives back
// meanwhile, until the connect timeout: the request has not been sent.
//
// HTTPS verifies the platform's certificate against the system trust store
// (SSL_CERT_FILE and SSL_CERT_DIR replace it, as for other OpenSSL tools)
// and the host name (IP addresses against the certificate's IP names), and
// sends SNI for host names. Proxies: see proxy_env.h; an https target is
// reached through a CONNECT tunnel, an http one by sending the request in
// absolute form to the proxy.
//
// Errors are worded like those of Go's HTTP client. A failure before the
// answer's status line wraps base::http::ErrTransport and names the request:
// `Post "http://127.0.0.1:1/v1/query": dial tcp 127.0.0.1:1: connect:
// connection refused`; a failure while reading the body wraps
// base::http::ErrBodyRead ("unexpected EOF"). Terminal cancellation of the
// awaiting task ends the call at once, also when it came while the task
// awaited something else between two reads: its connection is closed and
// the error wraps base::ErrCanceled ("... context canceled").
#ifndef KORVEL_APPRUND_UPSTREAM_CLIENT_H_
#define KORVEL_APPRUND_UPSTREAM_CLIENT_H_

#include <boost/beast/http/fields.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "apprund/asio.h"
#include "base/error.h"

namespace korvel::apprund {

// Sentinel: the request's URL cannot be called (not http or https, no
// host, malformed). The error wraps it and base::http::ErrTransport.
inline const base::Error ErrInvalidRequestURL = base::NewError("invalid request URL");

class httpCall;
struct httpCallState;

// Lets something other than the calling task end a call at once: the HTTP
// face cancels the call of an app that hung up. Used on the loop only.
//
//   callCanceller stop;
//   httpCall call(client, &stop);    // at most one call at a time per canceller
//   ... elsewhere on the loop: stop.cancel();   // the call fails with "context canceled"
class callCanceller {
 public:
  // Ends the call in flight (its connection is closed) and makes any later
  // call with this canceller fail at once.
  void cancel();
  bool cancelled() const { return cancelled_; }

 private:
  friend class httpCall;
  friend struct httpCallState;
  bool cancelled_ = false;
  httpCallState* current_ = nullptr;  // the call in flight, if any
};

class upstreamClient {
 public:
  struct Options {
    // Idle connections kept per origin. The proxy serves one app, whose
    // concurrent governed calls rarely exceed a few dozen; 64 per event
    // loop lets a steady load of that size reuse every connection while a
    // burst leaves at most this many descriptors behind.
    size_t maxIdlePerOrigin = 64;
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(90)};
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds tlsHandshakeTimeout{std::chrono::seconds(10)};
  };

  // Reads the proxy variables of the environment now. The client and every
  // call must be used on `io`'s thread only.
  upstreamClient(asio::io_context& io, Options options);
  ~upstreamClient();
  upstreamClient(const upstreamClient&) = delete;
  upstreamClient& operator=(const upstreamClient&) = delete;

  // Closes every idle connection; later calls dial afresh.
  void closeIdle();
  // Closes every idle connection and keeps none from now on.
  void shutdown();
  // Idle connections held now, all origins together.
  size_t idleCount() const;
  // Calls in flight now (httpCalls that exist).
  size_t callCount() const;

  struct state;

 private:
  friend class httpCall;
  friend struct httpCallState;
  std::shared_ptr<state> s_;
};

// One request and its answer. Not copyable; destroying it before the body
// was read to its end closes the connection.
class httpCall {
 public:
  // `canceller`, when given, may end the call from elsewhere on the loop.
  explicit httpCall(upstreamClient& client, callCanceller* canceller = nullptr);
  ~httpCall();
  httpCall(const httpCall&) = delete;
  httpCall& operator=(const httpCall&) = delete;

  using headerField = std::pair<std::string_view, std::string_view>;

  // Sends the request and reads the answer's header (skipping interim 1xx
  // answers). The views must stay valid until start completes.
  awaitable<base::Error> start(std::string_view method, std::string_view url,
                               std::span<const headerField> headers, std::string_view body);

  // After a successful start.
  int status() const;
  // The first value of header `name` (any letter case), or "".
  std::string_view header(std::string_view name) const;
  // The declared Content-Length, if any.
  std::optional<uint64_t> contentLength() const;

  // Reads up to n > 0 body bytes; *got == 0 at the end of the body.
  awaitable<base::Error> readSome(char* buf, size_t n, size_t* got);
  // The whole body at once, when it arrived with the header and declares
  // at most `most` bytes: true, with the body in *out and readSome's
  // verdict in *err. False, with nothing read, when it has to be read with
  // readSome (a body still coming, chunked, or longer).
  bool readBufferedBody(size_t most, std::string* out, base::Error* err);

 private:
  std::unique_ptr<httpCallState> s_;
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_UPSTREAM_CLIENT_H_
