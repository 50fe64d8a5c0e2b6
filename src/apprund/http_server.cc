/*
 * Serves HTTP/1.x requests one after another on a single connection, blocking the calling thread.
 * The serve loop parses a header with Beast, refuses what it cannot accept and hands the handler
 * an exchange object, through which the body is read and the response written. Bytes received
 * beyond the current request stay in a buffer shared by all rounds, so that pipelined requests are
 * not lost. Whether the connection goes on is decided twice: before the response head is built,
 * because the head must announce a close, and after the handler, when a small unread body is
 * drained.
 */
#include "apprund/http_server.h"

#include <errno.h>
#include <time.h>

#include <array>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "apprund/beast_stream.h"
#include "base/syserror.h"
#include "base/url.h"

namespace korvel::apprund {

namespace http = boost::beast::http;
using boost::beast::iequals;

namespace {

using requestParser = http::request_parser<http::buffer_body>;

// "Sun, 06 Nov 1994 08:49:37 GMT", independent of the locale.
std::string httpDate() {
  // Both tables follow the numbering of struct tm, where tm_wday 0 is Sunday and tm_mon 0 is
  // January.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = ::time(nullptr);
  struct tm t;
  ::gmtime_r(&now, &t);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[t.tm_wday], t.tm_mday,
                     kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

// Beast names the codes it knows; 299, which it does not, becomes "status code 299".
std::string reasonPhrase(int status) {
  if (status >= 100 && status <= 999) {
    std::string_view r = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    if (!r.empty() && r != "<unknown-status>") return std::string(r);
  }
  return fmt::format("status code {}", status);
}

// Header values never carry a line break onto the wire.
void appendSanitized(std::string* out, std::string_view v) {
  // One space replaces each CR or LF, so a value of "a\nX: b" goes out as "a X: b" on one line
  // instead of starting another header.
  for (char c : v) out->push_back(c == '\r' || c == '\n' ? ' ' : c);
}

// Responses with these statuses end at the blank line; bytes after it would be taken by the client
// for the start of the next response.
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
    // Without a query, find gives npos and the whole target is kept. The cut comes before the
    // decoding, so an escaped "%3F" stays part of the path.
    std::string_view raw = target.substr(0, target.find('?'));
    return base::url::PathUnescape(raw, path).ok();
  }
  base::url::URL u;
  // Only the absolute form is left here, so a target that parses without a scheme is refused as
  // well.
  if (!base::url::Parse(target, &u).ok() || u.scheme.empty()) return false;
  *path = u.path;
  return true;
}

// A fixed answer written by the server itself before closing.
void writePlainAndClose(unixConn& conn, std::string_view status_line, std::string_view text) {
  // There is no Content-Length, so the end of the connection marks the end of the text. The caller
  // must leave the serve loop afterwards, since the shutdown happens there.
  std::string out = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{}",
      status_line, text);
  conn.WriteAll(out);
}

}  // namespace

// The stream is built on *conn, so `conn` has to stay declared before `stream`.
struct httpConnServer::state {
  std::shared_ptr<unixConn> conn;
  beastStream stream;
  boost::beast::flat_buffer buffer;
  httpServerOptions opts;
  httpHandler handler;

  state(std::shared_ptr<unixConn> c, httpServerOptions o, httpHandler h)
      : conn(std::move(c)), stream(*conn), opts(std::move(o)), handler(std::move(h)) {}
};

namespace {

class exchangeImpl final : public httpExchange {
 public:
  // The parser must already hold a complete header, as the settings below are taken from it once.
  exchangeImpl(unixConn& conn, beastStream& stream, boost::beast::flat_buffer& buffer,
               requestParser& parser, std::string path, const base::Context& ctx)
      : conn_(conn), stream_(stream), buffer_(buffer), parser_(parser), path_(std::move(path)),
        ctx_(ctx) {
    const auto& req = parser_.get();
    // Covers the defaults of both versions: 1.1 stays open unless told to close, 1.0 closes unless
    // told to stay open.
    keep_alive_ = req.keep_alive();
    version_ = req.version();
    head_ = req.method() == http::verb::head;
    auto expect = req.find(http::field::expect);
    expect_continue_ = expect != req.end() && iequals(expect->value(), "100-continue");
  }

  std::string_view method() const override { return parser_.get().method_string(); }
  std::string_view target() const override { return parser_.get().target(); }
  const std::string& path() const override { return path_; }
  const http::fields& headers() const override { return parser_.get().base(); }
  std::string_view Header(std::string_view name) const override {
    const auto& req = parser_.get();
    auto it = req.find(name);
    return it == req.end() ? std::string_view() : std::string_view(it->value());
  }
  std::optional<uint64_t> contentLength() const override {
    if (parser_.chunked()) return std::nullopt;
    auto n = parser_.content_length();
    if (!n) return std::nullopt;
    return *n;
  }
  const base::Context& context() const override { return ctx_; }

  // Returns as soon as some bytes have arrived, so *got may be less than n before the end of the
  // body. A failure is remembered in broken_, which refuses later reads and keeps the connection
  // from being reused.
  base::Error ReadBody(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (broken_) return base::NewError("http: read on a failed connection");
    if (parser_.is_done()) return base::Error();
    if (expect_continue_ && !continue_sent_) {
      continue_sent_ = true;
      // Once the final response is out, an interim 100 would be read as the answer to the next
      // request, so it is left out.
      if (!written_ && !conn_.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) {
        broken_ = true;
        return ConnError("write", errno);
      }
    }
    // A step may consume chunk framing and yield no body bytes; returning then would look like the
    // end of the body.
    while (*got == 0 && !parser_.is_done()) {
      auto& body = parser_.get().body();
      body.data = buf;
      body.size = n;
      body.more = true;
      boost::system::error_code ec;
      http::read_some(stream_, buffer_, parser_, ec);
      // need_buffer means that buf is full and more body is at hand, which is a normal result
      // here. The parser lowers body.size to the space left: with n = 7 and 2 left, 5 bytes were
      // read.
      if (ec == http::error::need_buffer) ec = {};
      *got = n - body.size;
      if (ec) {
        // Bytes taken in the failing step are dropped, so an error comes without data.
        broken_ = true;
        *got = 0;
        if (ec == boost::asio::error::eof || ec == http::error::partial_message ||
            ec == http::error::end_of_stream)
          return base::NewError("unexpected EOF");
        if (ec == boost::asio::error::timed_out) return base::NewError("i/o timeout");
        return base::Errorf("read: {}", ec.message());
      }
    }
    body_read_ += *got;
    return base::Error();
  }

  void SetHeader(std::string_view name, std::string_view value) override {
    fields_.set(name, value);
  }

  void Write(int status, std::string_view body) override {
    if (written_) return;
    written_ = true;
    // Has to run before the head is built, because the Connection line depends on keep_alive_.
    settleKeepAlive();

    std::string head;
    head.reserve(256);
    head += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head += reasonPhrase(status);
    head += "\r\n";
    bool have_date = false, have_connection = false;
    for (const auto& f : fields_) {
      // A handler's own length could disagree with body.size() and make the client misjudge where
      // the response ends.
      if (f.name() == http::field::content_length) continue;  // ours below
      if (f.name() == http::field::date) have_date = true;
      if (f.name() == http::field::connection) have_connection = true;
      appendSanitized(&head, f.name_string());
      head += ": ";
      appendSanitized(&head, f.value());
      head += "\r\n";
    }
    if (!have_date) {
      head += "Date: ";
      head += httpDate();
      head += "\r\n";
    }
    bool no_body = bodyForbidden(status);
    // A HEAD response still states the length of the body, which is then withheld at the write.
    if (!no_body) {
      head += "Content-Length: ";
      head += std::to_string(body.size());
      head += "\r\n";
    }
    // A close is announced to either version. Staying open is announced only to a 1.0 client,
    // which would otherwise expect a close. A Connection header set by the handler replaces both.
    if (!have_connection) {
      if (!keep_alive_) {
        head += "Connection: close\r\n";
      } else if (version_ == 10) {
        head += "Connection: keep-alive\r\n";
      }
    }
    head += "\r\n";

    // iovec has no const pointer, hence the cast; writing only reads through it. A count of 1
    // sends the head alone.
    iovec iov[2] = {{head.data(), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    int count = (no_body || head_ || body.empty()) ? 1 : 2;
    if (!conn_.WriteAll(iov, count)) broken_ = true;
  }

  // Called after Write, this comes too late for the Connection line but still ends the serve loop
  // through reusable().
  void CloseAfterResponse() override { keep_alive_ = false; }
  bool written() const override { return written_; }

  // After the handler: whether the connection can carry another request.
  // Discards a small unread body first.
  bool reusable() {
    if (!keep_alive_ || broken_) return false;
    if (parser_.is_done()) return true;
    std::array<char, 16 * 1024> scratch;
    while (!parser_.is_done()) {
      // Judges bodies without a declared length while they are drained. body_read_ includes what
      // the handler read, and the test precedes each read, so the total can pass the limit by up
      // to one scratch buffer.
      if (body_read_ > httpConnServer::kMaxUnreadBodyBytes) return false;
      size_t got = 0;
      if (!ReadBody(scratch.data(), scratch.size(), &got).ok()) return false;
    }
    return true;
  }

 private:
  // Decides, before the response goes out, whether the connection ends
  // after it: on request, on a handler's "Connection: close", or when an
  // unread body is too large (or was never asked for) to skip afterwards.
  void settleKeepAlive() {
    auto c = fields_.find(http::field::connection);
    if (c != fields_.end() && iequals(c->value(), "close")) keep_alive_ = false;
    if (!keep_alive_ || parser_.is_done()) return;
    if (expect_continue_ && !continue_sent_) {
      keep_alive_ = false;  // the client is still waiting to send the body
      return;
    }
    // With 2000000 bytes declared and none read, the rest exceeds 262144 and the connection ends;
    // with 3 declared it is drained later. The parser yields no more than the declared length, so
    // the subtraction cannot wrap. A chunked body has no length and is judged in reusable().
    if (auto len = contentLength(); len && *len - body_read_ > httpConnServer::kMaxUnreadBodyBytes)
      keep_alive_ = false;
  }

  // The references are borrowed from the serve loop, whose objects outlive the exchange.
  unixConn& conn_;
  beastStream& stream_;
  boost::beast::flat_buffer& buffer_;
  requestParser& parser_;
  std::string path_;
  const base::Context& ctx_;
  http::fields fields_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool expect_continue_ = false;
  bool continue_sent_ = false;
  bool written_ = false;
  bool broken_ = false;
  uint64_t body_read_ = 0;
};

}  // namespace

httpConnServer::httpConnServer(std::shared_ptr<unixConn> conn, std::string_view already_read,
                               httpServerOptions opts, httpHandler handler)
    : s_(std::make_unique<state>(std::move(conn), std::move(opts), std::move(handler))) {
  // The bytes are copied, so the caller's memory is not needed after construction, and the first
  // header is parsed from them before the socket is read.
  if (!already_read.empty()) {
    auto mb = s_->buffer.prepare(already_read.size());
    std::memcpy(mb.data(), already_read.data(), already_read.size());
    s_->buffer.commit(already_read.size());
  }
}

httpConnServer::~httpConnServer() = default;

void httpConnServer::Close() {
  // The flag goes first, so that a loop woken by the shutdown finds it set and starts no further
  // request.
  closed_.store(true);
  s_->conn->Shutdown();
}

void httpConnServer::Serve() {
  state& s = *s_;
  unixConn& conn = *s.conn;
  bool first = true;
  while (!closed_.load()) {
    // Leftover bytes already belong to the next request, so its header deadline starts at once. On
    // the first round the deadline also covers the wait for the first byte.
    if (!first && s.buffer.size() == 0) {
      // Idle between requests: no deadline until the next request starts.
      conn.SetReadDeadline(std::nullopt);
      boost::system::error_code ec;
      size_t n = s.stream.read_some(s.buffer.prepare(4096), ec);
      if (ec || n == 0) break;
      s.buffer.commit(n);
    }
    first = false;

    conn.SetReadDeadline(base::Clock::now() + s.opts.headerTimeout);
    requestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    parser.body_limit(boost::none);  // the handler bounds what it reads
    boost::system::error_code ec;
    try {
      http::read_header(s.stream, s.buffer, parser, ec);
    } catch (const std::length_error&) {
      // Beast refuses a single field over 64 KiB by throwing.
      ec = http::error::header_limit;
    }
    // Lifted before the handler runs, or its body reads would fail at the header's deadline.
    conn.SetReadDeadline(std::nullopt);
    if (ec) {
      // Parser errors share a category, which tells a malformed header from a socket failure. The
      // two end-of-input codes belong to it too, but there the client just stopped sending, so
      // they get no answer.
      if (ec == http::error::header_limit) {
        writePlainAndClose(conn, "431 Request Header Fields Too Large",
                           "431 Request Header Fields Too Large");
      } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        writePlainAndClose(conn, "400 Bad Request", "400 Bad Request");
      }
      break;  // timeouts and broken connections end silently
    }

    const auto& req = parser.get();
    // version() is 11 for HTTP/1.1, which requires exactly one Host; 1.0 may omit it.
    if (req.version() >= 11) {
      size_t hosts = req.count(http::field::host);
      if (hosts != 1) {
        writePlainAndClose(conn, "400 Bad Request",
                           hosts == 0 ? "400 Bad Request: missing required Host header"
                                      : "400 Bad Request: too many Host headers");
        break;
      }
    }
    std::string path;
    if (!decodeTargetPath(req.target(), &path)) {
      writePlainAndClose(conn, "400 Bad Request", "400 Bad Request");
      break;
    }

    exchangeImpl ex(conn, s.stream, s.buffer, parser, std::move(path), s.opts.baseContext);
    try {
      s.handler(ex);
    } catch (const std::exception&) {
      // A handler that throws ends its connection; nothing else is affected.
      break;
    }
    if (!ex.written()) ex.Write(200, "");
    // Must follow the Write, which gives up keep-alive when the client still awaits its 100
    // Continue; draining would otherwise ask for that body.
    if (!ex.reusable()) break;
  }
  conn.Shutdown();
  if (s.opts.onClosed) s.opts.onClosed();
}

}  // namespace korvel::apprund
