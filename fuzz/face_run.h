// One connection to one of the proxy's faces, end to end, on one event
// loop: the app's side of a socket pair writes the input's bytes and reads
// everything that comes back, and a stand-in platform on loopback TCP
// answers the governed calls as the input says.
//
//   faceInput in = readFaceInput(data, size);     // byte 0, platform part, app's bytes
//   faceRun run(in.platform);
//   std::string back;
//   bool ended = run.Run(handleContainerConn(run.env(), run.server(), done), in.client,
//                        in.piece, &back);
//
// The input: byte 0's low two bits choose the platform (0 raw, 1 and 3
// composed, 2 hangs up on every request); bits 2-6 cut the app's writes
// into pieces of that many bytes (0: all at once); bit 7 is the target's
// own. Bytes 1 and 2 give the platform part's length (big-endian, cut to
// what there is); the platform part follows, and the rest is the app's.
// - Raw: the platform part is the answer, byte for byte; the platform
//   closes the connection after it.
// - Composed: two bytes choose the status (200 to 599), one the framing
//   (Content-Length, chunked in pieces of the size it gives, or the end of
//   the connection), then header lines ('\n' after each), an empty line,
//   and the body. Headers that would change the framing are dropped, so
//   the answer is well-formed and its body known.
// In either, "%A" becomes the Authorization value the platform received
// and "%K" the credential alone: a platform that echoes the credential.
//
// Run ends when the face has ended and the app's side has written
// everything, shut its write side and read to the end (see Run for when it
// shuts); false when that did
// not happen within kFaceBound. Everything the run made is gone when the
// faceRun is.
#ifndef KORVEL_FUZZ_FACE_RUN_H_
#define KORVEL_FUZZ_FACE_RUN_H_

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apprund/asio.h"
#include "apprund/loop_deadlines.h"
#include "apprund/proxy.h"
#include "apprund/serve_local.h"
#include "apprund/upstream_client.h"
#include "base/log.h"
#include "invariant.h"

namespace korvel::fuzz {

namespace asio = boost::asio;
using apprund::awaitable;
using apprund::nothrow;

inline constexpr std::string_view kFaceCredential = "kds_fuzzcred_9Qm4Zt7w";
inline constexpr std::string_view kFacePeerToken = "fuzz-peer-token";
inline constexpr std::chrono::seconds kFaceBound{10};

struct platformScript {
  enum class mode { kRaw, kComposed, kHangUp };
  enum class framing { kLength, kChunked, kClose, kNone };
  mode how = mode::kHangUp;
  std::string answer;  // raw: the whole answer; composed: status line and headers
  framing frame = framing::kClose;
  size_t chunkStep = 1;
  int status = 0;      // composed only
  std::string body;    // composed only; markers left in
};

struct faceInput {
  platformScript platform;
  std::string_view client;
  size_t piece = 0;
  bool ownBit = false;  // bit 7 of byte 0
};

// Headers the stand-in platform's answer may not take from the input.
inline bool composedHeaderOK(std::string_view line) {
  return composedHeaderOK(line, ":", {"content-length", "transfer-encoding", "connection",
                                      "trailer", "upgrade", "keep-alive"});
}

inline platformScript composePlatform(std::string_view part) {
  platformScript s;
  s.how = platformScript::mode::kComposed;
  if (part.size() < 3) part = std::string_view("\0\0\0", 3);
  s.status = 200 + ((static_cast<unsigned char>(part[0]) << 8 | static_cast<unsigned char>(part[1])) % 400);
  const unsigned framing = static_cast<unsigned char>(part[2]);
  part.remove_prefix(3);
  const size_t end = part.find("\n\n");
  std::string_view headers = part.substr(0, end);
  s.answer = "HTTP/1.1 " + std::to_string(s.status) + " Fuzz\r\n";
  while (!headers.empty()) {
    const size_t nl = headers.find('\n');
    const std::string_view line = headers.substr(0, nl);
    headers = nl == std::string_view::npos ? std::string_view() : headers.substr(nl + 1);
    if (composedHeaderOK(line)) s.answer.append(line).append("\r\n");
  }
  if (s.status == 204 || s.status == 304) {
    s.frame = platformScript::framing::kNone;
    return s;
  }
  if (end != std::string_view::npos) s.body = std::string(part.substr(end + 2));
  s.frame = static_cast<platformScript::framing>(framing % 3);
  s.chunkStep = 1 + framing / 3;
  return s;
}

inline faceInput readFaceInput(const uint8_t* data, size_t size) {
  faceInput in;
  if (size == 0) return in;
  const unsigned b0 = data[0];
  in.piece = (b0 >> 2) & 0x1f;
  in.ownBit = (b0 & 0x80) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t len = 0;
  if (rest.size() >= 2) {
    len = static_cast<size_t>(static_cast<unsigned char>(rest[0])) << 8 |
          static_cast<unsigned char>(rest[1]);
    rest.remove_prefix(2);
  } else {
    rest = {};
  }
  const std::string_view part = rest.substr(0, len);
  in.client = rest.substr(part.size());
  switch (b0 & 3) {
    case 0:
      in.platform.how = platformScript::mode::kRaw;
      in.platform.answer = std::string(part);
      break;
    case 2:
      in.platform.how = platformScript::mode::kHangUp;
      break;
    default:
      in.platform = composePlatform(part);
  }
  return in;
}

// `text` with "%A" and "%K" replaced.
inline std::string withEcho(std::string_view text, std::string_view authorization) {
  std::string out;
  const std::string_view key =
      authorization.starts_with("Bearer ") ? authorization.substr(7) : authorization;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'A' || text[i + 1] == 'K')) {
      out.append(text[i + 1] == 'A' ? authorization : key);
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// The body a composed 2xx answer carries once the platform has echoed.
inline std::string composedBody(const platformScript& s) {
  return withEcho(s.body, "Bearer " + std::string(kFaceCredential));
}

// The platform's whole answer to a request carrying `authorization`.
inline std::string platformAnswer(const platformScript& s, std::string_view authorization) {
  if (s.how == platformScript::mode::kRaw) return withEcho(s.answer, authorization);
  const std::string body = withEcho(s.body, authorization);
  std::string out = s.answer;
  switch (s.frame) {
    case platformScript::framing::kLength:
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      break;
    case platformScript::framing::kChunked:
      out += "Transfer-Encoding: chunked\r\n\r\n";
      for (size_t at = 0; at < body.size(); at += s.chunkStep) {
        const std::string piece = body.substr(at, s.chunkStep);
        char size_hex[32];
        std::snprintf(size_hex, sizeof size_hex, "%zx\r\n", piece.size());
        out += size_hex + piece + "\r\n";
      }
      out += "0\r\n\r\n";
      break;
    case platformScript::framing::kClose:
      out += "Connection: close\r\n\r\n" + body;
      break;
    case platformScript::framing::kNone:
      out += "\r\n";
      break;
  }
  return out;
}

// Whether the platform closes its connection after answering.
inline bool platformCloses(const platformScript& s) {
  return s.how != platformScript::mode::kComposed || s.frame == platformScript::framing::kClose;
}

inline void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

class faceRun {
 public:
  explicit faceRun(platformScript script) : script_(std::move(script)) {
    apprund::errorCode ec;
    acceptor_.open(asio::ip::tcp::v4(), ec);
    if (!ec) acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0}, ec);
    if (!ec) acceptor_.listen(64, ec);
    FUZZ_CHECK(!ec);  // the machine, not the input
    apprund::ServeLocalOptions opts;
    opts.log = base::DiscardLogger();
    opts.upstreamBaseURL = "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    opts.tapCredential = std::string(kFaceCredential);
    opts.authToken = std::string(kFacePeerToken);
    p_ = apprund::newProxy(opts);
    client_.emplace(io_, p_->client);
    env_.emplace(apprund::servingEnv{*p_, *client_, workers()});
    asio::local::connect_pair(server_, app_, ec);
    FUZZ_CHECK(!ec);
    asio::co_spawn(io_, acceptLoop(), rethrow);
  }

  ~faceRun() {
    apprund::errorCode ec;
    acceptor_.close(ec);
    for (auto& s : platformConns_) s.close(ec);
    client_->shutdown();
    server_.close(ec);
    app_.close(ec);
    asio::use_service<apprund::loopDeadlines>(io_).release();  // as a serving loop's end does
    io_.run_for(kFaceBound);
    FUZZ_CHECK(io_.stopped());  // nothing is left waiting once everything is closed
  }

  const apprund::servingEnv& env() const { return *env_; }
  apprund::unixSocket& server() { return server_; }

  // With `holdUntil`, the app's side keeps its write side open after the
  // last byte until holdUntil(what came back so far) holds or the face
  // closed the connection, as an app does that waits for its answers
  // before it hangs up (the HTTP face takes a hang-up for the end of the
  // calls in flight).
  bool Run(awaitable<void> face, std::string_view clientBytes, size_t piece, std::string* back,
           std::function<bool(std::string_view)> holdUntil = nullptr) {
    holdUntil_ = std::move(holdUntil);
    back_ = back;
    bool faceDone = false, wrote = false, read = false;
    asio::co_spawn(io_, flagged(std::move(face), &faceDone), rethrow);
    asio::co_spawn(io_, flagged(write(clientBytes, piece), &wrote), rethrow);
    asio::co_spawn(io_, flagged(readAll(back), &read), rethrow);
    const auto deadline = std::chrono::steady_clock::now() + kFaceBound;
    while (!(faceDone && wrote && read))
      if (io_.run_one_until(deadline) == 0) return false;
    return true;
  }

  // Bytes the app writes before the input's own: filler for an oversized
  // frame.
  void set_prefix_filler(size_t n) { filler_ = n; }

 private:
  static asio::thread_pool& workers() {
    static asio::thread_pool* pool = new asio::thread_pool(1);
    return *pool;
  }

  static awaitable<void> flagged(awaitable<void> task, bool* done) {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await std::move(task);
    *done = true;
  }

  awaitable<void> write(std::string_view bytes, size_t piece) {
    apprund::errorCode ec;
    // The first four bytes (a frame's header), then the filler, then the rest.
    if (filler_ > 0 && bytes.size() >= 4) {
      auto [e1, n1] = co_await asio::async_write(app_, asio::buffer(bytes.data(), 4), nothrow);
      bytes.remove_prefix(4);
      std::string fill(filler_, 'f');
      if (!e1) co_await asio::async_write(app_, asio::buffer(fill), nothrow);
    }
    while (!bytes.empty()) {
      const size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size());
      auto [e, w] = co_await asio::async_write(app_, asio::buffer(bytes.data(), n), nothrow);
      if (e) break;
      bytes.remove_prefix(n);
    }
    if (holdUntil_ && !released_ && !holdUntil_(*back_)) {
      release_.expires_at(asio::steady_timer::time_point::max());
      co_await release_.async_wait(nothrow);
    }
    app_.shutdown(apprund::unixSocket::shutdown_send, ec);
  }

  void release() {
    released_ = true;
    release_.cancel();
  }

  awaitable<void> readAll(std::string* out) {
    char buf[4096];
    for (;;) {
      auto [ec, n] = co_await app_.async_read_some(asio::buffer(buf), nothrow);
      out->append(buf, n);
      if (ec) break;
      if (holdUntil_ && !released_ && holdUntil_(*out)) release();
    }
    release();
  }

  awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, s] = co_await acceptor_.async_accept(nothrow);
      if (ec) break;
      platformConns_.push_back(std::move(s));
      asio::co_spawn(io_, platformConn(platformConns_.back()), rethrow);
    }
  }

  awaitable<void> platformConn(apprund::tcpSocket& s) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(boost::none);
      auto [ec, n] = co_await http::async_read(s, buf, parser, nothrow);
      if (ec || script_.how == platformScript::mode::kHangUp) break;
      const std::string answer =
          platformAnswer(script_, parser.get()[http::field::authorization]);
      auto [we, wn] = co_await asio::async_write(s, asio::buffer(answer), nothrow);
      if (we || platformCloses(script_)) break;
    }
    apprund::errorCode ec;
    s.shutdown(apprund::tcpSocket::shutdown_both, ec);
    s.close(ec);
  }

  platformScript script_;
  asio::io_context io_{1};
  asio::ip::tcp::acceptor acceptor_{io_};
  std::list<apprund::tcpSocket> platformConns_;
  std::shared_ptr<const apprund::proxy> p_;
  std::optional<apprund::upstreamClient> client_;
  std::optional<apprund::servingEnv> env_;
  apprund::unixSocket server_{io_};
  apprund::unixSocket app_{io_};
  size_t filler_ = 0;
  std::function<bool(std::string_view)> holdUntil_;
  const std::string* back_ = nullptr;
  asio::steady_timer release_{io_};
  bool released_ = false;
};

}  // namespace korvel::fuzz

#endif  // KORVEL_FUZZ_FACE_RUN_H_
