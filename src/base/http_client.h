// HTTP/1.1 client on libcurl, shared by every outgoing call of the tool: the
// platform (HTTPS, or plain HTTP to loopback) and apps over AF_UNIX sockets.
//
//   http::Client client;                 // safe for concurrent use
//   http::Request req;
//   req.method = "POST";
//   req.url = base_url + "/v1/query";
//   req.headers = {{"Authorization", "Bearer " + token},
//                  {"Content-Type", "application/json"}};
//   req.body = params;                   // sent with Content-Length
//   req.body_cap = MaxFrameBytes;        // keep at most cap+1 bytes
//   http::Response resp;
//   if (Error err = client.Do(ctx, req, &resp); !err.ok()) { ... }
//
// Over a unix socket: req.unix_socket = "/run/app.sock";
//                     req.url = "http://unix/readyz";
//
// Do returns when the answer's body has been read (or handed to body_sink;
// with headers_only, when its header has ended), when it fails, or at once
// when `ctx` ends. Redirects are not followed unless asked for. Connections
// are kept alive and reused across calls and threads (a pool of easy
// handles); Request::fresh_connection opts out.
//
// Errors, Go-style. A failure before the end of the answer's headers wraps
// ErrTransport and names the request: `Post "http://127.0.0.1:1/v1/query":
// dial tcp 127.0.0.1:1: connect: connection refused` (over a unix socket:
// `dial unix /run/app.sock: connect: no such file or directory`). A failure
// while reading the body wraps ErrBodyRead and reads like a body reader's
// error, without the request ("unexpected EOF"); Response::status and
// headers are then already filled in. A context end wraps the context's own
// error (ErrCanceled or ErrDeadlineExceeded) as well as ErrTransport or
// ErrBodyRead, whichever phase it cut short. Reaching body_cap is not an
// error (Response::over_cap tells). A status line whose code is not three
// digits is no answer: a transport error `... malformed HTTP status code
// "2222"`, with status 0 (without the code when curl refuses the line
// itself, as it does a code under 100).
//
// HTTPS uses the system trust roots curl was built with; the environment
// variables SSL_CERT_FILE and SSL_CERT_DIR replace them (tests use this to
// trust a test CA). Proxies from http_proxy/https_proxy/no_proxy are used
// only with use_proxy_env, and never for loopback hosts or unix sockets.
// curl's own default headers (Accept, a form Content-Type) are suppressed;
// curl adds Host, and Content-Length for a body. "Expect: 100-continue" is
// never sent.
#ifndef KORVEL_BASE_HTTP_CLIENT_H_
#define KORVEL_BASE_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace korvel::base::http {

inline const Error ErrTransport = NewError("http: transport failure");
inline const Error ErrBodyRead = NewError("http: reading the response body");

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;                  // sent exactly as given, in order
  std::optional<std::string> body;  // sent with Content-Length, never chunked
  std::string unix_socket;          // when set, every connection dials this path
  bool follow_redirects = false;    // over the same transport (unix_socket too)
  bool use_proxy_env = false;       // honour http(s)_proxy; never for loopback hosts
  bool fresh_connection = false;    // a new connection, closed afterwards
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Return once the final answer's header has ended: its body is not read,
  // and the connection is not kept.
  bool headers_only = false;
  // Keep at most body_cap + 1 bytes of the body and stop reading there
  // (Response::over_cap tells). Negative: no cap.
  int64_t body_cap = -1;
  // When set, the body is handed over in chunks instead of kept (body_cap
  // still bounds what is handed over); an error from the sink ends the
  // transfer and Do returns that very error.
  std::function<Error(std::string_view chunk)> body_sink;
};

struct Response {
  int status = 0;
  Headers headers;  // of the final answer
  std::string body;
  bool over_cap = false;  // the body had more than body_cap bytes
  // A connection to the server was established (or an idle one reused) for
  // this request, even if the exchange then failed.
  bool connected = false;
  // The first header named `name` (ASCII case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Error Do(const Context& ctx, const Request& req, Response* resp);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace korvel::base::http

#endif  // KORVEL_BASE_HTTP_CLIENT_H_
