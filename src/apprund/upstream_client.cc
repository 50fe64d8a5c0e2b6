#include "apprund/upstream_client.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <vector>

#include "apprund/drained_read.h"
#include "apprund/flat_parser.h"
#include "apprund/hangup_set.h"
#include "apprund/lent_string.h"
#include "apprund/proxy_env.h"
#include "base/base64.h"
#include "base/context.h"
#include "base/http_client.h"
#include "base/http_field.h"
#include "base/syserror.h"
#include "base/url.h"

namespace korvel::apprund {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using tlsStream = ssl::stream<tcpSocket&>;

constexpr uint32_t kMaxHeaderBytes = 1 << 20;

// One connection to an origin (through a proxy or not).
struct clientConn {
  explicit clientConn(asio::io_context& io) : tcp(io) {}
  ~clientConn() { forget(); }
  tcpSocket tcp;
  std::unique_ptr<tlsStream> tls;  // over tcp, for https origins
  beast::flat_buffer buf;          // bytes read past the last answer
  std::string key;                 // origin key of the pool
  Clock::time_point idleSince;
  bool idle = false;    // in the pool
  bool hungUp = false;  // the platform closed it, or it failed
  char idleByte = 0;    // where an idle read would put a byte
  std::string head;     // the request head being sent (its memory kept for the next)
  uint64_t round = 0;   // bumped on every take, so a stale wait knows it
  // Its entry in the client's table of connections watched for a hang-up.
  std::unordered_map<uint64_t, clientConn*>* watched = nullptr;
  uint64_t watchKey = 0;

  void forget() {
    if (watched) watched->erase(watchKey);
    watched = nullptr;
  }
  void close() {
    forget();
    errorCode ec;
    tcp.shutdown(tcpSocket::shutdown_both, ec);
    tcp.close(ec);
  }
};

// Runs `f` on the connection's stream, TLS or plain.
template <typename F>
auto onStream(clientConn& c, F&& f) {
  return c.tls ? f(*c.tls) : f(c.tcp);
}

// "POST" -> "Post", the way Go names a request in its errors.
std::string opName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i)
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  return op;
}

bool isIPLiteral(const std::string& host) {
  errorCode ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// "host:port" with IPv6 addresses in brackets.
std::string joinHostPort(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

// The system's wording of an I/O failure: "connection refused", ...
std::string ioText(const errorCode& ec) {
  if (ec.category() == boost::system::system_category()) return base::ErrnoText(ec.value());
  if (ec == asio::error::eof || ec == http::error::end_of_stream) return "EOF";
  if (ec == http::error::partial_message) return "unexpected EOF";
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// The wording of a failed certificate check.
std::string verifyText(long result, const std::string& host) {
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "x509: certificate signed by unknown authority";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "x509: certificate is not valid for " + host;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "x509: certificate has expired or is not yet valid";
    default:
      return std::string("x509: ") + X509_verify_cert_error_string(result);
  }
}

// Where one request goes.
struct route {
  bool tls = false;
  std::string host;  // the origin's host name, without brackets
  std::string port;
  std::string hostHeader;  // the URL's host as written (port kept)
  std::string target;      // origin form, or absolute form through an http proxy
  bool viaProxy = false;
  std::string proxyHost, proxyPort, proxyAuth;  // proxyAuth: "Basic ..." or ""
  std::string key;
};

base::Error routeFor(const proxyConfig& proxies, std::string_view url, route* r) {
  base::url::URL u;
  if (base::Error err = base::url::Parse(url, &u); !err.ok()) return err;
  if (u.scheme != "http" && u.scheme != "https")
    return base::Errorf("unsupported protocol scheme \"{}\"", u.scheme);
  if (u.host.empty()) return base::NewError("no Host in request URL");
  r->tls = u.scheme == "https";
  r->host = u.Hostname();
  r->port = u.Port().empty() ? (r->tls ? "443" : "80") : u.Port();
  r->hostHeader = u.host;
  r->target = u.raw_path.empty() ? "/" : u.raw_path;
  if (!u.raw_query.empty() || u.force_query) r->target += "?" + u.raw_query;

  base::url::URL via;
  if (base::Error err = proxies.proxyFor(u, &via, &r->viaProxy); !err.ok()) return err;
  if (r->viaProxy) {
    r->proxyHost = via.Hostname();
    r->proxyPort = via.Port().empty() ? "80" : via.Port();
    if (via.has_userinfo)
      r->proxyAuth =
          "Basic " + base::base64::Encode(via.username + ":" + via.password.value_or(""));
    if (!r->tls) r->target = u.scheme + "://" + u.host + r->target;
  }
  r->key = u.scheme + "://" + joinHostPort(r->host, r->port);
  if (r->viaProxy) r->key += " via " + joinHostPort(r->proxyHost, r->proxyPort);
  return base::Error();
}

// The request line and header of a call, into `out`.
void writeRequestHead(std::string_view method, const route& r,
                      std::span<const httpCall::headerField> headers, size_t bodySize,
                      std::string* out) {
  std::string& head = *out;
  head.clear();
  head.append(method).append(" ").append(r.target).append(" HTTP/1.1\r\nHost: ");
  head.append(r.hostHeader).append("\r\n");
  if (r.viaProxy && !r.tls && !r.proxyAuth.empty())
    head.append("Proxy-Authorization: ").append(r.proxyAuth).append("\r\n");
  for (const auto& [k, v] : headers) head.append(k).append(": ").append(v).append("\r\n");
  if (bodySize > 0 || method == "POST" || method == "PUT" || method == "PATCH")
    head.append("Content-Length: ").append(std::to_string(bodySize)).append("\r\n");
  head.append("\r\n");
}

}  // namespace

struct upstreamClient::state : std::enable_shared_from_this<upstreamClient::state> {
  state(asio::io_context& i, Options o)
      : io(i), opts(o), proxies(proxyConfigFromEnvironment()), hangups(i), sweep(i) {}

  asio::io_context& io;
  Options opts;
  proxyConfig proxies;
  std::unique_ptr<ssl::context> tlsContext;  // made on the first https call
  std::optional<asio::ip::tcp::resolver> resolver;
  // Connections watched for the platform closing them, by key (before the
  // pool: a connection leaves this table when it goes).
  std::unordered_map<uint64_t, clientConn*> watched;
  hangupSet hangups;
  uint64_t lastWatchKey = 0;
  bool hangupsArmed = false;
  std::unordered_map<std::string, std::vector<std::shared_ptr<clientConn>>> idle;
  size_t idleTotal = 0;
  asio::steady_timer sweep;
  bool sweepArmed = false;
  bool closing = false;  // keep no idle connection any more
  size_t calls = 0;      // httpCalls that exist now
  // The route of the last URL called; the proxy calls one platform.
  std::string lastURL;
  std::shared_ptr<const route> lastRoute;

  std::shared_ptr<clientConn> take(const std::string& key) {
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    auto& list = it->second;
    while (!list.empty()) {
      std::shared_ptr<clientConn> c = std::move(list.back());
      list.pop_back();
      --idleTotal;
      c->idle = false;
      ++c->round;
      if (!c->watched) {
        errorCode ec;
        c->tcp.cancel(ec);  // ends the idle read
      }
      if (!c->tls && !quiet(c->tcp.native_handle())) {
        c->close();
        continue;
      }
      return c;
    }
    return nullptr;
  }

  // Whether an idle plain connection has nothing to read. Bytes the
  // platform sent while it was asked nothing (a stray answer) would be read
  // as the next call's answer, and an end of stream not yet reported means
  // it is gone: either way it is not used again. (The hang-up set reports
  // only the end of stream, and late. Under TLS the records that may come
  // unasked, session tickets, are not the answer's bytes: not looked at.)
  static bool quiet(int fd) {
    char b;
    const ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Watches a new connection for the platform closing it, from now until
  // it is closed.
  void watch(clientConn& c) {
    if (closing) return;
    const uint64_t key = ++lastWatchKey;
    if (hangups.add(c.tcp.native_handle(), key)) return;  // then an idle read watches it
    watched.emplace(key, &c);
    c.watched = &watched;
    c.watchKey = key;
    armHangups();
  }

  void armHangups() {
    if (hangupsArmed || !hangups.ok()) return;
    hangupsArmed = true;
    hangups.onReady([self = shared_from_this()](const errorCode& ec) {
      self->hangupsArmed = false;
      if (ec) return;
      std::array<uint64_t, 64> keys;
      size_t n = 0;
      do {
        n = self->hangups.take(keys.data(), keys.size());
        for (size_t i = 0; i < n; ++i) self->hungUp(keys[i]);
      } while (n == keys.size());
      self->armHangups();
    });
  }

  // The platform closed a watched connection: an idle one leaves the pool
  // now, one in use is not taken back.
  void hungUp(uint64_t key) {
    auto it = watched.find(key);
    if (it == watched.end()) return;
    clientConn* c = it->second;
    c->forget();
    c->hungUp = true;
    if (!c->idle) return;
    auto& list = idle[c->key];
    auto pos = std::find_if(list.begin(), list.end(), [c](const auto& p) { return p.get() == c; });
    if (pos != list.end()) drop(std::shared_ptr<clientConn>(*pos));
  }

  void drop(const std::shared_ptr<clientConn>& c) {
    auto& list = idle[c->key];
    auto it = std::find(list.begin(), list.end(), c);
    if (it == list.end()) return;
    list.erase(it);
    --idleTotal;
    c->idle = false;
    c->close();
  }

  void put(std::shared_ptr<clientConn> c) {
    auto& list = idle[c->key];
    if (closing || c->hungUp || list.size() >= opts.maxIdlePerOrigin) {
      c->close();
      return;
    }
    c->idle = true;
    c->idleSince = Clock::now();
    // A connection not in the hang-up set keeps a read pending instead:
    // whatever ends it (the platform closed the connection, or sent bytes
    // nobody asked for) makes the connection unusable.
    if (!c->watched)
      c->tcp.async_read_some(
          asio::buffer(&c->idleByte, 1),
          [self = shared_from_this(), c, round = c->round](const errorCode&, size_t) {
            if (c->idle && c->round == round) self->drop(c);
          });
    list.push_back(std::move(c));
    ++idleTotal;
    armSweep(opts.idleTimeout);
  }

  void armSweep(Clock::duration after) {
    if (sweepArmed) return;
    sweepArmed = true;
    sweep.expires_after(after);
    sweep.async_wait([self = shared_from_this()](const errorCode& ec) {
      self->sweepArmed = false;
      if (ec) return;
      self->closeExpired();
    });
  }

  void closeExpired() {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& [key, list] : idle) {
      std::vector<std::shared_ptr<clientConn>> expired;
      for (const auto& c : list) {
        if (c->idleSince + opts.idleTimeout <= now)
          expired.push_back(c);
        else
          next = std::min(next, c->idleSince + opts.idleTimeout);
      }
      for (const auto& c : expired) drop(c);
    }
    if (next != Clock::time_point::max()) armSweep(next - now);
  }

  void closeIdle() {
    std::vector<std::shared_ptr<clientConn>> all;
    for (auto& [key, list] : idle)
      for (auto& c : list) all.push_back(c);
    for (auto& c : all) drop(c);
    sweep.cancel();
  }

  base::Error tlsReady() {
    if (tlsContext) return base::Error();
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    errorCode ec;
    ctx->set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
    if (!ec) ctx->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return base::Errorf("tls: loading the trust store: {}", ioText(ec));
    tlsContext = std::move(ctx);
    return base::Error();
  }
};

upstreamClient::upstreamClient(asio::io_context& io, Options options)
    : s_(std::make_shared<state>(io, options)) {}

upstreamClient::~upstreamClient() {
  s_->closeIdle();
  s_->hangups.close();
}

void upstreamClient::closeIdle() { s_->closeIdle(); }

void upstreamClient::shutdown() {
  s_->closing = true;
  s_->closeIdle();
  s_->hangups.close();
}

size_t upstreamClient::idleCount() const { return s_->idleTotal; }
size_t upstreamClient::callCount() const { return s_->calls; }

struct httpCallState {
  explicit httpCallState(std::shared_ptr<upstreamClient::state> c) : client(std::move(c)) {
    ++client->calls;
  }
  ~httpCallState() {
    release();
    leaveCanceller();
    --client->calls;
  }

  std::shared_ptr<upstreamClient::state> client;
  std::shared_ptr<clientConn> conn;
  lentString head;  // the answer's header, kept by the parser
  std::optional<answerParser> parser;
  std::string_view method, url;  // of the call being started, for its errors
  bool noDescriptors = false;  // the last dial failed for want of a descriptor
  callCanceller* canceller = nullptr;
  bool aborted = false;  // the canceller ended the call

  // Gives the connection back when the answer was read to its end and both
  // sides keep it alive; closes it otherwise. A call the canceller ended
  // has had its connection closed under it, perhaps after the answer was
  // read: that one never goes back.
  void release() {
    if (!conn) return;
    if (!aborted && parser && parser->is_done() && parser->keep_alive() &&
        conn->buf.size() == 0)
      client->put(std::move(conn));
    else
      conn->close();
    conn = nullptr;
  }

  void fail() {
    if (conn) conn->close();
    conn = nullptr;
  }

  void leaveCanceller() {
    if (canceller && canceller->current_ == this) canceller->current_ = nullptr;
    canceller = nullptr;
  }

  // Whether the call was asked to end: the canceller, or the cancellation
  // of the task (`cs`, taken once by each coroutine that asks: reading it
  // costs no frame of its own).
  bool stopped(const asio::cancellation_state& cs) const {
    return aborted || cs.cancelled() != asio::cancellation_type::none;
  }

  // A failure before the answer's status line; `stop`: the call was asked
  // to end.
  base::Error transportError(std::string_view text, bool stop) {
    fail();
    if (stop)
      return base::Wrap(base::ErrCanceled, base::http::ErrTransport,
                        fmt::format("{} \"{}\": {}", opName(method), url,
                                    base::ErrCanceled.message()));
    return base::Wrapf(base::http::ErrTransport, "{} \"{}\": {}", opName(method), url, text);
  }

  awaitable<base::Error> dial(const route& r);
  awaitable<base::Error> connectTCP(const std::string& host, const std::string& port,
                                    std::string* text);
  awaitable<base::Error> tunnel(const route& r, std::string* text);
  awaitable<base::Error> handshake(const route& r, std::string* text);
  bool sendAtOnce(std::span<const asio::const_buffer> out, size_t* sent, errorCode* ec);
  awaitable<errorCode> sendRest(std::span<const asio::const_buffer> out, size_t sent);
  awaitable<errorCode> readAnswer();
};

void callCanceller::cancel() {
  cancelled_ = true;
  if (current_) {
    httpCallState* s = current_;
    s->aborted = true;
    if (s->conn) {
      errorCode ec;
      s->conn->tcp.close(ec);  // whatever the call waits on ends now
    }
  }
}

httpCall::httpCall(upstreamClient& client, callCanceller* canceller)
    : s_(std::make_unique<httpCallState>(client.s_)) {
  if (canceller) {
    s_->canceller = canceller;
    s_->aborted = canceller->cancelled_;
    canceller->current_ = s_.get();
  }
}
httpCall::~httpCall() = default;

// Connects conn->tcp to host:port (resolving names), within the connect
// timeout. *text is the failure's wording.
awaitable<base::Error> httpCallState::connectTCP(const std::string& host,
                                                   const std::string& port, std::string* text) {
  std::vector<asio::ip::tcp::endpoint> endpoints;
  errorCode ec;
  asio::ip::address addr = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(addr, static_cast<unsigned short>(std::stoi(port)));
  } else {
    if (!client->resolver) client->resolver.emplace(client->io);
    auto [rec, results] = co_await client->resolver->async_resolve(host, port, nothrow);
    if (rec) {
      *text = rec == asio::error::host_not_found || rec == asio::error::host_not_found_try_again
                  ? "dial tcp: lookup " + host + ": no such host"
                  : "dial tcp: lookup " + host + ": " + ioText(rec);
      co_return base::NewError(*text);
    }
    for (const auto& e : results) endpoints.push_back(e.endpoint());
  }

  asio::steady_timer timer(client->io);
  timer.expires_after(client->opts.connectTimeout);
  std::string last;
  for (const auto& ep : endpoints) {
    if (conn->tcp.is_open()) conn->tcp.close(ec);
    const std::string where = "dial tcp " + joinHostPort(ep.address().to_string(), port);
    auto r = co_await (conn->tcp.async_connect(ep, nothrow) || timer.async_wait(nothrow));
    if (r.index() == 1) {
      *text = where + ": i/o timeout";
      co_return base::NewError(*text);
    }
    auto [cec] = std::get<0>(r);
    if (!cec) {
      conn->tcp.set_option(asio::ip::tcp::no_delay(true), ec);
      // The connect left the socket watched for writability, and every
      // acknowledgement from the platform would then wake the loop. Taken
      // out and put back, it is watched for what the reads need, and for
      // writability only while a write has to wait.
      const int fd = conn->tcp.release(ec);
      if (!ec) conn->tcp.assign(ep.protocol(), fd, ec);
      if (!ec) co_return base::Error();
      if (fd >= 0 && !conn->tcp.is_open()) ::close(fd);
      cec = ec;
    }
    last = where + ": connect: " + ioText(cec);
    if (cec == asio::error::no_descriptors || cec.value() == ENFILE) {
      noDescriptors = true;
      *text = "dial tcp: socket: " + ioText(cec);
      co_return base::NewError(*text);
    }
    if (cec == asio::error::operation_aborted) break;
  }
  *text = last.empty() ? "dial tcp: no address for " + host : last;
  co_return base::NewError(*text);
}

// Asks the proxy for a tunnel to the origin (CONNECT host:port).
awaitable<base::Error> httpCallState::tunnel(const route& r, std::string* text) {
  const std::string authority = joinHostPort(r.host, r.port);
  std::string req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!r.proxyAuth.empty()) req += "Proxy-Authorization: " + r.proxyAuth + "\r\n";
  req += "\r\n";
  auto [wec, wn] = co_await asio::async_write(conn->tcp, asio::buffer(req), nothrow);
  if (wec) {
    *text = "proxyconnect tcp: write: " + ioText(wec);
    co_return base::NewError(*text);
  }
  http::response_parser<http::empty_body> p;
  p.skip(true);  // a CONNECT answer has no body
  auto [rec, rn] = co_await http::async_read_header(conn->tcp, conn->buf, p, nothrow);
  if (rec) {
    *text = "proxyconnect tcp: " + ioText(rec);
    co_return base::NewError(*text);
  }
  if (p.get().result_int() != 200) {
    std::string reason(p.get().reason());
    *text = reason.empty() ? "proxyconnect tcp: status " + std::to_string(p.get().result_int())
                           : reason;
    co_return base::NewError(*text);
  }
  co_return base::Error();
}

awaitable<base::Error> httpCallState::handshake(const route& r, std::string* text) {
  if (base::Error err = client->tlsReady(); !err.ok()) {
    *text = err.message();
    co_return err;
  }
  conn->tls = std::make_unique<tlsStream>(conn->tcp, *client->tlsContext);
  // Whatever the proxy sent after its answer belongs to the TLS stream; a
  // well-behaved proxy sends nothing.
  conn->buf.clear();
  // The certificate must name the host: OpenSSL's own check, so that a
  // mismatch is reported as one.
  SSL* ssl = conn->tls->native_handle();
  if (isIPLiteral(r.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), r.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, r.host.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, r.host.c_str());
  }

  asio::steady_timer timer(client->io);
  timer.expires_after(client->opts.tlsHandshakeTimeout);
  auto res = co_await (conn->tls->async_handshake(ssl::stream_base::client, nothrow) ||
                       timer.async_wait(nothrow));
  if (res.index() == 1) {
    *text = "net/http: TLS handshake timeout";
    co_return base::NewError(*text);
  }
  auto [ec] = std::get<0>(res);
  if (!ec) co_return base::Error();
  long verify = SSL_get_verify_result(conn->tls->native_handle());
  *text = verify != X509_V_OK ? "tls: failed to verify certificate: " + verifyText(verify, r.host)
                              : "tls: " + ioText(ec);
  co_return base::NewError(*text);
}

awaitable<base::Error> httpCallState::dial(const route& r) {
  noDescriptors = false;
  conn = std::make_shared<clientConn>(client->io);
  conn->key = r.key;
  std::string text;
  base::Error err;
  if (r.viaProxy) {
    err = co_await connectTCP(r.proxyHost, r.proxyPort, &text);
    if (!err.ok()) text = "proxyconnect tcp: " + text;
    if (err.ok() && r.tls) err = co_await tunnel(r, &text);
  } else {
    err = co_await connectTCP(r.host, r.port, &text);
  }
  if (err.ok() && r.tls) err = co_await handshake(r, &text);
  if (err.ok()) client->watch(*conn);
  if (!err.ok()) {
    if (noDescriptors) {  // not a failure yet: the caller waits and tries again
      fail();
      co_return base::NewError(text);
    }
    const asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
    co_return transportError(text, stopped(cs));
  }
  co_return base::Error();
}

// Writes what the socket takes of `out` now (no trip through the loop).
// True when that settles it, with the error in *ec; false when bytes remain
// (*sent went), and always through TLS.
bool httpCallState::sendAtOnce(std::span<const asio::const_buffer> out, size_t* sent,
                               errorCode* ec) {
  *sent = 0;
  *ec = {};
  if (conn->tls) return false;
  size_t total = 0;
  for (const auto& b : out) total += b.size();
  if (!conn->tcp.non_blocking()) conn->tcp.non_blocking(true, *ec);  // once per socket
  if (!*ec) *sent = conn->tcp.write_some(out, *ec);
  if (*ec == asio::error::would_block || *ec == asio::error::try_again) *ec = {};
  return *ec || *sent == total;
}

// Writes `out` past its first `sent` bytes.
awaitable<errorCode> httpCallState::sendRest(std::span<const asio::const_buffer> out,
                                             size_t sent) {
  beast::buffers_suffix<std::span<const asio::const_buffer>> rest(out);
  rest.consume(sent);
  auto [ec, n] = co_await onStream(
      *conn, [&](auto& stream) { return asio::async_write(stream, rest, nothrow); });
  co_return ec;
}

// Parses what is buffered of the answer and, while the parser needs more,
// reads from the platform: Beast's read_some, without the composed
// operation around each read. Returns after one step of progress (the
// header, or some of the body), with the parser's error as it is
// (need_buffer: the body's room is full); end_of_stream when the platform
// closed before the answer began.
awaitable<errorCode> httpCallState::readAnswer() {
  errorCode ec;
  if (conn->buf.size() > 0) {
    conn->buf.consume(parser->put(conn->buf.data(), ec));
    if (ec != http::error::need_more) co_return ec;
  }
  for (;;) {
    const size_t room = beast::read_size(conn->buf, 65536);
    if (room == 0) co_return http::error::buffer_overflow;
    const auto into = conn->buf.prepare(room);
    auto [rec, n] = co_await onStream(
        *conn, [&](auto& stream) { return stream.async_read_some(into, nothrow); });
    conn->buf.commit(n);
    // Fewer bytes than asked for: the next read waits for more to arrive.
    // (Through TLS a read's size says nothing about the socket's.)
    if (!rec && n > 0 && n < room && !conn->tls) markDrained(conn->tcp);
    if (rec == asio::error::eof) {
      if (!parser->got_some()) co_return http::error::end_of_stream;
      errorCode eof;
      parser->put_eof(eof);  // an answer that ends with the connection is whole
      co_return eof;
    }
    if (rec) co_return rec;
    ec = {};
    conn->buf.consume(parser->put(conn->buf.data(), ec));
    if (ec != http::error::need_more) co_return ec;
  }
}

awaitable<base::Error> httpCall::start(std::string_view method, std::string_view url,
                                       std::span<const headerField> headers,
                                       std::string_view body) {
  httpCallState& s = *s_;
  s.release();
  s.parser.reset();
  s.method = method;
  s.url = url;
  upstreamClient::state& c = *s.client;
  // Beside other calls, a request is sent once the loop has handled what
  // is ready now: the requests of a busy moment then reach the platform
  // together, and it reads them in one wake-up rather than one each
  // (framed calls at 64 connections: the platform wakes 0.16 times a call
  // instead of 0.50 and spends 28 % less CPU on it, korvel 9 % less). A
  // call alone is sent at once: waiting would cost it a turn of the loop.
  if (c.calls > 1) co_await asio::post(asio::use_awaitable);
  const asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  if (s.stopped(cs)) co_return s.transportError("", true);

  if (url != c.lastURL) {
    route r;
    if (base::Error err = routeFor(c.proxies, url, &r); !err.ok())
      co_return base::Wrap(ErrInvalidRequestURL, base::http::ErrTransport,
                           fmt::format("{} \"{}\": {}", opName(method), url, err.message()));
    c.lastRoute = std::make_shared<const route>(std::move(r));
    c.lastURL = std::string(url);
  }
  for (const auto& [k, v] : headers)
    if (!base::http::ValidFieldValue(v))
      co_return s.transportError(base::http::InvalidFieldValueText(k), false);
  // (Held, not copied: a call to another URL may replace the last route
  // while this one waits.)
  const std::shared_ptr<const route> held = c.lastRoute;
  const route& r = *held;

  const auto giveUp = Clock::now() + c.opts.connectTimeout;
  std::chrono::milliseconds wait{5};
  for (;;) {
    s.conn = c.take(r.key);
    if (s.conn) break;
    base::Error err = co_await s.dial(r);
    if (err.ok()) break;
    if (!s.noDescriptors) co_return err;
    if (Clock::now() >= giveUp) co_return s.transportError(err.message(), s.stopped(cs));
    // Out of descriptors: another call will give one back.
    asio::steady_timer pause(c.io);
    pause.expires_after(wait);
    co_await pause.async_wait(nothrow);
    wait = std::min(wait * 2, std::chrono::milliseconds(100));
  }
  // A cancellation that came while nothing cancellable was pending (the
  // name lookup) would not reach the operations below.
  if (s.stopped(cs)) co_return s.transportError("", true);

  writeRequestHead(method, r, headers, body.size(), &s.conn->head);
  const asio::const_buffer out[] = {asio::buffer(s.conn->head),
                                    asio::buffer(body.data(), body.size())};
  size_t sent = 0;
  errorCode wec;
  if (!s.sendAtOnce(out, &sent, &wec)) wec = co_await s.sendRest(out, sent);
  if (wec) co_return s.transportError("write: " + ioText(wec), s.stopped(cs));

  for (;;) {
    s.parser.emplace(*s.head);
    s.parser->header_limit(kMaxHeaderBytes);
    if (errorCode rec = co_await s.readAnswer(); rec) {  // the header, since nothing else is asked
      s.parser.reset();
      co_return s.transportError(ioText(rec), s.stopped(cs));
    }
    const int st = s.parser->status();
    if (st < 100 || st > 199 || st == 101) break;  // interim answers are skipped
  }
  co_return base::Error();
}

int httpCall::status() const { return s_->parser ? s_->parser->status() : 0; }

std::string_view httpCall::header(std::string_view name) const {
  return s_->parser ? s_->parser->field(name) : std::string_view();
}

std::optional<uint64_t> httpCall::contentLength() const {
  if (!s_->parser || s_->parser->chunked()) return std::nullopt;
  auto n = s_->parser->content_length();
  if (!n) return std::nullopt;
  return *n;
}

bool httpCall::readBufferedBody(size_t most, std::string* out, base::Error* err) {
  httpCallState& s = *s_;
  out->clear();
  *err = base::Error();
  if (!s.parser) return false;
  errorCode ec;
  const bool taken =
      s.parser->is_done() || (s.conn && s.parser->takeBufferedBody(s.conn->buf, most, out, &ec));
  if (!taken) return false;
  if (ec) {
    s.fail();
    *err = base::Wrapf(base::http::ErrBodyRead, "{}", ioText(ec));
    return true;
  }
  s.release();
  s.leaveCanceller();
  return true;
}

awaitable<base::Error> httpCall::readSome(char* buf, size_t n, size_t* got) {
  httpCallState& s = *s_;
  *got = 0;
  if (!s.parser || s.parser->is_done()) {
    s.release();
    co_return base::Error();
  }
  if (!s.conn) co_return base::Wrapf(base::http::ErrBodyRead, "read on a closed connection");
  const asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  while (*got == 0 && !s.parser->is_done()) {
    s.parser->setBody(buf, n);
    errorCode ec;
    if (s.conn->buf.size() > 0) {
      // What is buffered first, without a trip through the loop. When the
      // parser takes nothing (a chunk's size line cut at the end of a read),
      // only more bytes can move it on.
      const size_t used = s.parser->put(s.conn->buf.data(), ec);
      s.conn->buf.consume(used);
      const bool starved = used == 0 || ec == http::error::need_more;
      if (ec == http::error::need_more || ec == http::error::need_buffer) ec = {};
      if (!ec) {
        *got = n - s.parser->bodyRoom();
        if (*got > 0 || s.parser->is_done()) break;
        if (s.conn->buf.size() > 0 && !starved) continue;
      }
    }
    if (!ec) {
      // The task may have been cancelled while it was elsewhere (writing a
      // chunk on the worker pool): a read started now would not see it.
      if (s.stopped(cs)) ec = asio::error::operation_aborted;
    }
    if (!ec) {
      ec = co_await s.readAnswer();
      if (ec == http::error::need_buffer) ec = {};
      *got = n - s.parser->bodyRoom();
    }
    if (ec) {
      *got = 0;
      s.fail();
      if (s.stopped(cs))
        co_return base::Wrap(base::ErrCanceled, base::http::ErrBodyRead,
                             base::ErrCanceled.message());
      std::string text = ec == http::error::end_of_stream || ec == http::error::partial_message ||
                                 ec == asio::error::eof
                             ? "unexpected EOF"
                             : ioText(ec);
      co_return base::Wrapf(base::http::ErrBodyRead, "{}", text);
    }
  }
  if (s.parser->is_done() && *got == 0) {
    s.release();
    s.leaveCanceller();
  }
  co_return base::Error();
}

}  // namespace korvel::apprund
