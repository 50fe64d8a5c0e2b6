#include "apprund/http_conn.h"

#include <time.h>

#include <array>
#include <cstring>
#include <span>
#include <vector>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "apprund/conn_reader.h"
#include "apprund/flat_parser.h"
#include "apprund/lent_string.h"
#include "apprund/socket_write.h"
#include "base/ascii.h"
#include "base/url.h"

namespace korvel::apprund {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;
using base::EqualFoldASCII;

// The longest field name or value taken.
constexpr size_t kMaxFieldBytes = 65533;
// The most bytes of a chunked body's framing held while the parser waits
// for their end: a chunk's size line with its extensions, or the trailer.
constexpr size_t kMaxChunkFramingBytes = 65536;

// "Sun, 06 Nov 1994 08:49:37 GMT", independent of the locale; made once a
// second per thread.
const std::string& httpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local time_t made = -1;
  thread_local std::string text;
  const time_t now = ::time(nullptr);
  if (now != made) {
    struct tm t;
    ::gmtime_r(&now, &t);
    text = fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[t.tm_wday],
                       t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min,
                       t.tm_sec);
    made = now;
  }
  return text;
}

std::string reasonPhrase(int status) {
  if (status >= 100 && status <= 999) {
    std::string_view r = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    if (!r.empty() && r != "<unknown-status>") return std::string(r);
  }
  return fmt::format("status code {}", status);
}

// Header values never carry a line break onto the wire.
void appendSanitized(std::string* out, std::string_view v) {
  const size_t at = out->size();
  out->append(v);
  if (v.empty() ||
      (!std::memchr(v.data(), '\r', v.size()) && !std::memchr(v.data(), '\n', v.size())))
    return;
  for (size_t i = at; i < out->size(); ++i)
    if ((*out)[i] == '\r' || (*out)[i] == '\n') (*out)[i] = ' ';
}

bool bodyForbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// The decoded path of a request target: origin form "/p?q", absolute form
// "http://h/p", or "*". False when the target cannot be read.
bool decodeTargetPath(std::string_view target, std::string* path) {
  if (target == "*") {
    *path = "*";
    return true;
  }
  if (!target.empty() && target[0] == '/') {
    std::string_view raw = target.substr(0, target.find('?'));
    return base::url::PathUnescape(raw, path).ok();
  }
  base::url::URL u;
  if (!base::url::Parse(target, &u).ok() || u.scheme.empty()) return false;
  *path = u.path;
  return true;
}

// A fixed answer of the server itself, after which the connection closes.
// An answer to HEAD states the length but carries no body.
awaitable<void> writePlain(unixSocket& sock, std::string_view statusLine, std::string_view text,
                           bool head = false) {
  std::string out = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      statusLine, text.size(), head ? std::string_view() : text);
  const asio::const_buffer bufs[] = {asio::buffer(out)};
  co_await writeAll(sock, bufs);
}

enum class headerRead { kOK, kClosed, kMalformed, kTooLarge, kMore };

// Parses what `buf` holds of the request header: kMore when the header
// needs more bytes.
headerRead parseBufferedHeader(beast::flat_buffer& buf, requestParser& parser) {
  for (;;) {
    errorCode ec;
    const size_t used = parser.put(buf.data(), ec);
    buf.consume(used);
    if (!ec && parser.is_header_done()) return headerRead::kOK;
    if (ec == http::error::header_limit) return headerRead::kTooLarge;
    if (ec && ec != http::error::need_more) return headerRead::kMalformed;
    if (!ec && used > 0) continue;  // the start line alone was taken
    return headerRead::kMore;
  }
}

// Parses the request header from `buf`, reading more within `limit` of the
// first read when it is not all there. Never kMore.
awaitable<headerRead> readHeader(connReader& in, unixSocket& sock, beast::flat_buffer& buf,
                                 requestParser& parser, std::chrono::milliseconds limit) {
  std::optional<asio::steady_timer> deadline;
  for (;;) {
    if (const headerRead r = parseBufferedHeader(buf, parser); r != headerRead::kMore)
      co_return r;

    if (!deadline) {
      deadline.emplace(sock.get_executor());
      deadline->expires_after(limit);
    } else if (deadline->expiry() <= std::chrono::steady_clock::now()) {
      // A read that finds bytes waiting completes before an expired timer
      // is seen: a client that keeps sending while the loop is behind
      // would never lose the race below.
      co_return headerRead::kClosed;
    }
    auto r = co_await (in.wait(buf) || deadline->async_wait(nothrow));
    if (r.index() == 1) co_return headerRead::kClosed;  // timed out: closed silently
    if (std::get<0>(r)) co_return headerRead::kClosed;
  }
}

class connExchange final : public httpExchange {
 public:
  connExchange(unixSocket& sock, connReader& in, beast::flat_buffer& buf, requestParser& parser,
               std::string path)
      : sock_(sock), in_(in), buf_(buf), parser_(parser), path_(std::move(path)) {
    keep_alive_ = parser_.keep_alive();
    version_ = static_cast<unsigned>(parser_.version());
    head_ = parser_.method() == http::verb::head;
    expect_continue_ = EqualFoldASCII(parser_.field("Expect"), "100-continue");
  }

  std::string_view method() const override { return parser_.methodString(); }
  std::string_view target() const override { return parser_.target(); }
  const std::string& path() const override { return path_; }
  std::string_view header(std::string_view name) const override { return parser_.field(name); }
  std::optional<uint64_t> contentLength() const override {
    if (parser_.chunked()) return std::nullopt;
    auto n = parser_.content_length();
    if (!n) return std::nullopt;
    return *n;
  }

  awaitable<base::Error> readBody(char* buf, size_t n, size_t* got) override;
  bool readBufferedBody(size_t most, std::string* out, base::Error* err) override;
  void onPeerGone(std::function<void()> fn) override;
  awaitable<void> send() override;
  // After the response: whether the connection can carry another request,
  // when that is known without reading (the request was read whole, or the
  // connection closes anyway).
  std::optional<bool> reusableAtOnce() const;
  // The same, discarding a small unread body first if need be.
  awaitable<bool> reusable();
  bool sent() const { return sent_; }

  // Whether closing now may leave request bytes unread on the socket.
  bool bytesMayFollow() const { return !broken_ && (!parser_.is_done() || buf_.size() > 0); }

 private:
  // Decides, before the response goes out, whether the connection ends
  // after it: on request, on a handler's "Connection: close", or when an
  // unread body is too large (or was never asked for) to skip afterwards.
  void settleKeepAlive() {
    if (EqualFoldASCII(response().Header("Connection"), "close")) keep_alive_ = false;
    if (broken_) keep_alive_ = false;  // the body could not be read: nothing can follow
    if (!keep_alive_ || parser_.is_done()) return;
    if (expect_continue_ && !continue_sent_) {
      keep_alive_ = false;  // the client is still waiting to send the body
      return;
    }
    if (auto len = contentLength(); len && *len - body_read_ > kMaxUnreadBodyBytes)
      keep_alive_ = false;
  }

  unixSocket& sock_;
  connReader& in_;
  beast::flat_buffer& buf_;
  requestParser& parser_;
  std::string path_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool expect_continue_ = false;
  bool continue_sent_ = false;
  bool sent_ = false;
  bool broken_ = false;
  uint64_t body_read_ = 0;
};

// (Coroutines of the exchange are defined outside the class: GCC 12
// miscompiles some coroutines defined in a class body.)

bool connExchange::readBufferedBody(size_t most, std::string* out, base::Error* err) {
  out->clear();
  *err = base::Error();
  if (broken_ || body_read_ > 0) return false;
  errorCode ec;
  if (!parser_.takeBufferedBody(buf_, most, out, &ec)) return false;
  if (ec) {
    broken_ = true;
    *err = base::Errorf("read: {}", ec.message());
  }
  body_read_ += out->size();
  return true;
}

awaitable<base::Error> connExchange::readBody(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (broken_) co_return base::NewError("http: read on a failed connection");
  if (parser_.is_done()) co_return base::Error();
  while (*got == 0 && !parser_.is_done()) {
    parser_.setBody(buf, n);
    errorCode ec;
    // What is buffered may be only the start of a chunk's size line: then
    // the parser takes nothing, and only more bytes can move it on.
    bool starved = buf_.size() == 0;
    if (!starved) {
      const size_t used = parser_.put(buf_.data(), ec);
      buf_.consume(used);
      starved = used == 0 || ec == http::error::need_more;
      if (ec == http::error::need_more || ec == http::error::need_buffer) ec = {};
      *got = n - parser_.bodyRoom();
      if (!ec && (*got > 0 || parser_.is_done())) break;
    }
    if (!ec && expect_continue_ && !continue_sent_) {
      continue_sent_ = true;
      if (!sent_) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        const asio::const_buffer out[] = {asio::buffer(kContinue)};
        if (!co_await writeAll(sock_, out)) {
          broken_ = true;
          co_return base::NewError("write: broken pipe");
        }
      }
    }
    if (!ec && starved && buf_.size() >= kMaxChunkFramingBytes)
      ec = http::error::header_limit;  // framing without end: not buffered on
    if (!ec && starved) ec = co_await in_.wait(buf_, connReader::kLarge);
    if (ec) {
      broken_ = true;
      *got = 0;
      if (ec == asio::error::eof || ec == http::error::partial_message ||
          ec == http::error::end_of_stream)
        co_return base::NewError("unexpected EOF");
      co_return base::Errorf("read: {}", ec.message());
    }
  }
  body_read_ += *got;
  co_return base::Error();
}

void connExchange::onPeerGone(std::function<void()> fn) {
  if (!fn) {
    in_.onEnd(nullptr);
    return;
  }
  if (in_.ended()) {
    fn();
    return;
  }
  // A connection that stays open for the next request is watched by the
  // loop's hang-up set, registered once; otherwise the read of what comes
  // next doubles as the watch.
  if (!keep_alive_ || !in_.watchHangUp()) in_.start();
  in_.onEnd(std::move(fn));
}

awaitable<void> connExchange::send() {
  if (sent_) co_return;
  sent_ = true;
  BufferedResponse& res = response();
  if (res.writes == 0) res.Write(200, "");
  settleKeepAlive();

  using namespace std::string_view_literals;
  lentString lent;
  std::string& head = *lent;
  head.append(version_ == 10 ? "HTTP/1.0 "sv : "HTTP/1.1 "sv);
  head += std::to_string(res.status);
  head += ' ';
  head += reasonPhrase(res.status);
  head.append("\r\n"sv);
  bool have_date = false, have_connection = false;
  for (const auto& [name, value] : res.headers) {
    if (EqualFoldASCII(name, "Content-Length")) continue;  // ours below
    if (EqualFoldASCII(name, "Date")) have_date = true;
    if (EqualFoldASCII(name, "Connection")) have_connection = true;
    appendSanitized(&head, name);
    head.append(": "sv);
    appendSanitized(&head, value);
    head.append("\r\n"sv);
  }
  if (!have_date) {
    head.append("Date: "sv);
    head += httpDate();
    head.append("\r\n"sv);
  }
  const bool no_body = bodyForbidden(res.status);
  if (!no_body) {
    head.append("Content-Length: "sv);
    head += std::to_string(res.body.size());
    head.append("\r\n"sv);
  }
  if (!have_connection) {
    if (!keep_alive_) {
      head.append("Connection: close\r\n"sv);
    } else if (version_ == 10) {
      head.append("Connection: keep-alive\r\n"sv);
    }
  }
  head.append("\r\n"sv);

  const bool with_body = !no_body && !head_ && !res.body.empty();
  const asio::const_buffer out[] = {asio::buffer(head),
                                    asio::buffer(res.body.data(), with_body ? res.body.size() : 0)};
  size_t written = 0;
  bool ok = false;
  if (!writeAtOnce(sock_, out, &written, &ok)) ok = co_await writeRest(sock_, out, written);
  if (!ok) broken_ = true;  // the app went away; nothing else to do
}


std::optional<bool> connExchange::reusableAtOnce() const {
  if (!keep_alive_ || broken_) return false;
  if (parser_.is_done()) return true;
  return std::nullopt;
}

awaitable<bool> connExchange::reusable() {
  if (std::optional<bool> now = reusableAtOnce()) co_return *now;
  std::vector<char> scratch(16 * 1024);  // not in the frame: it is rarely needed
  while (!parser_.is_done()) {
    if (body_read_ > kMaxUnreadBodyBytes) co_return false;
    size_t got = 0;
    if (!(co_await readBody(scratch.data(), scratch.size(), &got)).ok()) co_return false;
  }
  co_return true;
}

void closeNow(unixSocket& sock) {
  errorCode ec;
  sock.close(ec);
}

}  // namespace

awaitable<void> lingeringClose(unixSocket& sock, connReader& in, const connTimers& timers) {
  errorCode ec;
  sock.shutdown(unixSocket::shutdown_send, ec);
  if (!ec) {
    const auto until = std::chrono::steady_clock::now() + timers.lingerTime;
    asio::steady_timer quiet(sock.get_executor());
    beast::flat_buffer dropped;
    size_t total = 0;
    while (total <= timers.lingerBytes) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      quiet.expires_after(std::min<std::chrono::steady_clock::duration>(left, timers.lingerTimeout));
      auto r = co_await (in.wait(dropped, connReader::kLarge) || quiet.async_wait(nothrow));
      if (r.index() == 1 || std::get<0>(r)) break;
      total += dropped.size();
      dropped.clear();
    }
  }
  closeNow(sock);
}

awaitable<void> serveHTTPConn(unixSocket& sock, beast::flat_buffer& buf, const connTimers& timers,
                              httpHandler& handler, bool drained) {
  connReader in(sock, drained);
  for (;;) {
    if (buf.size() == 0) {
      // Idle between requests: no deadline, and no buffer held (a kept-alive
      // connection may wait for hours; thousands may wait at once).
      buf.shrink_to_fit();
      if (co_await in.wait(buf)) break;
    }

    lentString head;
    requestParser parser(*head, kMaxFieldBytes);
    parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeaderBytes));
    headerRead got = parseBufferedHeader(buf, parser);  // most arrive whole
    if (got == headerRead::kMore) got = co_await readHeader(in, sock, buf, parser, timers.header);
    switch (got) {
      case headerRead::kOK:
        break;
      case headerRead::kMore:  // (readHeader never says so)
      case headerRead::kClosed:
        closeNow(sock);
        co_return;
      case headerRead::kTooLarge:
        co_await writePlain(sock, "431 Request Header Fields Too Large",
                            "431 Request Header Fields Too Large");
        co_await lingeringClose(sock, in, timers);
        co_return;
      case headerRead::kMalformed:
        co_await writePlain(sock, "400 Bad Request", "400 Bad Request");
        co_await lingeringClose(sock, in, timers);
        co_return;
    }

    const bool isHead = parser.method() == http::verb::head;
    if (parser.version() >= 11) {
      size_t hosts = parser.count("Host");
      if (hosts != 1) {
        co_await writePlain(sock, "400 Bad Request",
                            hosts == 0 ? "400 Bad Request: missing required Host header"
                                       : "400 Bad Request: too many Host headers",
                            isHead);
        co_await lingeringClose(sock, in, timers);
        co_return;
      }
    }
    // A body framed by anything but the one coding "chunked" could not be
    // told from the request after it: refused, and the connection closed.
    // (The quick pass reads no header with a Transfer-Encoding.)
    if (const size_t codings = parser.quick() ? 0 : parser.count("Transfer-Encoding");
        codings > 1 ||
        (codings == 1 && !EqualFoldASCII(parser.field("Transfer-Encoding"), "chunked"))) {
      co_await writePlain(sock, "501 Not Implemented", "Unsupported transfer encoding", isHead);
      co_await lingeringClose(sock, in, timers);
      co_return;
    }
    std::string path;
    if (!decodeTargetPath(parser.target(), &path)) {
      co_await writePlain(sock, "400 Bad Request", "400 Bad Request", isHead);
      co_await lingeringClose(sock, in, timers);
      co_return;
    }

    connExchange ex(sock, in, buf, parser, std::move(path));
    co_await handler.serve(ex);
    if (!ex.sent()) co_await ex.send();
    // (What needs no wait is done without a coroutine, here and above: a
    // coroutine's frame is an allocation.)
    std::optional<bool> reuse = ex.reusableAtOnce();
    if (!reuse) reuse = co_await ex.reusable();
    if (!*reuse) {
      if (ex.bytesMayFollow())
        co_await lingeringClose(sock, in, timers);
      else
        closeNow(sock);
      co_return;
    }
  }
  closeNow(sock);
}

}  // namespace korvel::apprund
