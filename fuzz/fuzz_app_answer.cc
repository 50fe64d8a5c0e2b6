// The app's answers as `invoke` reads them: the answer to GET /readyz
// (probeReadyz) and to POST /invoke/<action> (Invoke, which follows
// redirects and caps the body), served by a stand-in app on a real AF_UNIX
// socket, through the real HTTP client.
//
// The first input byte: bit 0 picks readiness (1) or invocation (0); bit 1
// picks how the rest is used; bits 2-4 pick the invocation's body cap.
// - Raw (bit 1 clear): the rest is the answer, byte for byte.
// - Composed (bit 1 set): the rest is a status (two bytes), a framing byte
//   (Content-Length, chunked with the chunk size it gives, or the end of the
//   connection), header lines and, after the first NUL, the body; the
//   harness writes a well-formed answer from them and knows what must come
//   out.
//
// What must hold: every exchange ends within its deadline; the invocation
// never returns more than the cap; a composed answer comes back with its
// status and exactly its body, or, over the cap, as ErrContainerResponse-
// Exceeded with the status and nothing else; readiness is true exactly for a
// 200; an error leaves no body behind.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "answering_app.h"
#include "apprundcontainer/errors.h"
#include "apprundcontainer/invoke.h"
#include "apprundcontainer/readiness.h"
#include "apprundcontainer/readiness_internal.h"
#include "base/context.h"
#include "base/http_client.h"
#include "invariant.h"

namespace base = korvel::base;
using namespace korvel::apprundcontainer;

namespace {

constexpr int64_t kCaps[] = {1, 7, 64, 255, 1024, 4096, 65536, 32 << 20};

struct Composed {
  int status = 200;
  std::string answer;
  std::string body;
};

// Headers that change the framing, the connection or the body are the
// harness's to write.
bool headerLineOK(std::string_view line) {
  return korvel::fuzz::composedHeaderOK(
      line, ": ", {"content-length", "transfer-encoding", "connection", "location",
                   "content-encoding", "trailer", "upgrade", "te", "keep-alive"});
}

Composed compose(std::string_view rest) {
  Composed c;
  if (rest.size() < 3) rest = std::string_view("\0\0\0", 3);
  c.status = 200 + ((static_cast<unsigned char>(rest[0]) << 8 | static_cast<unsigned char>(rest[1])) % 400);
  if (c.status == 204 || c.status == 304) c.status = 200;  // answers without a body
  const unsigned framing = static_cast<unsigned char>(rest[2]);
  rest.remove_prefix(3);
  const size_t nul = rest.find('\0');
  std::string_view headers = rest.substr(0, nul);
  c.body = nul == std::string_view::npos ? std::string() : std::string(rest.substr(nul + 1));

  c.answer = "HTTP/1.1 " + std::to_string(c.status) + " Fuzz\r\n";
  while (!headers.empty()) {
    const size_t nl = headers.find('\n');
    const std::string_view line = headers.substr(0, nl);
    headers = nl == std::string_view::npos ? std::string_view() : headers.substr(nl + 1);
    if (headerLineOK(line)) c.answer.append(line).append("\r\n");
  }
  switch (framing % 3) {
    case 0:
      c.answer += "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
      break;
    case 1: {
      c.answer += "Transfer-Encoding: chunked\r\n\r\n";
      const size_t step = 1 + framing / 3;
      for (size_t at = 0; at < c.body.size(); at += step) {
        const std::string piece = c.body.substr(at, step);
        char size_hex[32];
        std::snprintf(size_hex, sizeof size_hex, "%zx\r\n", piece.size());
        c.answer += size_hex + piece + "\r\n";
      }
      c.answer += "0\r\n\r\n";
      break;
    }
    default:
      c.answer += "Connection: close\r\n\r\n" + c.body;
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool readiness = (data[0] & 1) != 0;
  const bool composed = (data[0] & 2) != 0;
  const int64_t cap = kCaps[(data[0] >> 2) & 7];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Composed c = composed ? compose(rest) : Composed{};

  korvel::fuzz::AnsweringApp& app = korvel::fuzz::AnsweringApp::Get();
  app.SetAnswer(composed ? std::string_view(c.answer) : rest);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));

  if (readiness) {
    base::http::Client client;
    bool ready = false, connected = false;
    const base::Error err = probeReadyz(ctx, client, app.socket_path(), &ready, &connected);
    cancel();
    app.WaitIdle();
    FUZZ_CHECK(!base::Is(err, base::ErrDeadlineExceeded));
    FUZZ_CHECK(!ready || (err.ok() && connected));
    if (composed) FUZZ_CHECK(err.ok() && ready == (c.status == 200));
    return 0;
  }

  int status = -1;
  std::string body = "stale";
  const base::Error err = Invoke(ctx, app.socket_path(), "fuzz", "{}", cap, &status, &body);
  cancel();
  app.WaitIdle();
  FUZZ_CHECK(!base::Is(err, base::ErrDeadlineExceeded));
  FUZZ_CHECK(status >= 0 && status <= 999);
  FUZZ_CHECK(static_cast<int64_t>(body.size()) <= cap);
  if (!err.ok()) FUZZ_CHECK(body.empty());
  if (base::Is(err, ErrContainerResponseExceeded)) FUZZ_CHECK(status > 0);
  if (composed) {
    FUZZ_CHECK(status == c.status);
    if (static_cast<int64_t>(c.body.size()) > cap)
      FUZZ_CHECK(base::Is(err, ErrContainerResponseExceeded));
    else
      FUZZ_CHECK(err.ok() && body == c.body);
  }
  return 0;
}
