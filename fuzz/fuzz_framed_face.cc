// The proxy's framed face end to end: the app's bytes (frames of a 4-byte
// big-endian length and a JSON body, the first one answered, whatever
// follows it ignored) go into the framed connection handler (handleConn)
// over a socket pair, and its governed calls reach a stand-in platform on
// loopback. The input's layout is face_run.h's; bit 7 of byte 0 makes the
// app send the body of an oversized first frame without it being in the
// input: its declared length becomes MaxFrameBytes + 1 plus the low 16 bits
// of the one given, and that many filler bytes follow the header, before
// the rest of the input.
//
// What must hold: the connection ends, and the app's side reads to the end,
// within the bound; a first frame that arrives whole and decodes as a
// request, or an oversized one up to the drain limit whose body arrives
// whole, gets exactly one answer frame (none only when the platform's
// success body is not JSON, which no response can carry), and any other
// input none; the
// answer decodes as a response object with an outcome or an error, and is
// frame_too_large exactly for an oversized frame; the outcome is "ok" only
// for a 2xx of the platform; the platform's credential appears nowhere in
// it but in the summary of an "ok" (the platform's own success body), unless
// the app itself sent it.
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apprund/handle_conn.h"
#include "base/json.h"
#include "brokeruds/limits.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"
#include "face_run.h"
#include "invariant.h"

using namespace korvel;
using korvel::fuzz::faceInput;
using korvel::fuzz::kFaceCredential;
using korvel::fuzz::platformScript;

namespace {

uint32_t frameLength(std::string_view b) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[3]));
}

std::string frameHeader(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// The handler in a task of its own, with the buffer it is handed.
apprund::awaitable<void> serve(const apprund::servingEnv& env, apprund::unixSocket& sock) {
  boost::beast::flat_buffer buf;
  co_await apprund::handleConn(env, sock, buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const faceInput in = fuzz::readFaceInput(data, size);
  std::string client(in.client);
  size_t filler = 0;
  if (in.ownBit && client.size() >= 4) {
    const uint32_t declared = brokeruds::MaxFrameBytes + 1 + (frameLength(client) & 0xffff);
    client.replace(0, 4, frameHeader(declared));
    filler = declared;
  }

  std::string back;
  {
    fuzz::faceRun run(in.platform);
    run.set_prefix_filler(filler);
    const bool ended = run.Run(serve(run.env(), run.server()), client, in.piece, &back);
    FUZZ_CHECK(ended);
  }

  // What the app sent, as the frame reader would take it.
  bool answered = false, tooLarge = false;
  if (client.size() >= 4) {
    const uint32_t n = frameLength(client);
    const size_t arrived = filler > 0 ? filler : client.size() - 4;
    if (n > brokeruds::MaxFrameBytes) {
      tooLarge = answered = n <= brokeruds::DrainLimitBytes && arrived >= n;
    } else if (arrived >= n) {
      brokeruds::Request req;
      answered = brokeruds::DecodeRequest(std::string_view(client).substr(4, n), &req).ok();
    }
  }
  if (!answered) {
    FUZZ_CHECK(back.empty());
    return 0;
  }
  // A platform success whose body is not JSON cannot be carried in a
  // response's summary: then none is sent.
  const platformScript& pl = in.platform;
  if (back.empty()) {
    FUZZ_CHECK(pl.how == platformScript::mode::kRaw ||
               (pl.how == platformScript::mode::kComposed && pl.status >= 200 &&
                pl.status <= 299 && !base::json::Valid(fuzz::composedBody(pl))));
    return 0;
  }

  FUZZ_CHECK(back.size() >= 4 && frameLength(back) == back.size() - 4);
  const std::string_view body = std::string_view(back).substr(4);
  base::json::Value doc;
  FUZZ_CHECK(base::json::Parse(body, &doc).ok() && doc.type == base::json::Type::kObject);
  brokeruds::Response r;
  FUZZ_CHECK(brokeruds::DecodeResponse(body, &r).ok());
  FUZZ_CHECK(!r.Outcome.empty() || !r.Error.empty());
  FUZZ_CHECK((r.Outcome == "frame_too_large") == tooLarge);

  if (r.Outcome == "ok")
    FUZZ_CHECK(pl.how == platformScript::mode::kRaw ||
               (pl.how == platformScript::mode::kComposed && pl.status >= 200 && pl.status <= 299));
  if (client.find(kFaceCredential) == std::string::npos) {
    FUZZ_CHECK(r.Outcome.find(kFaceCredential) == std::string::npos);
    FUZZ_CHECK(r.Error.find(kFaceCredential) == std::string::npos);
    if (r.Outcome != "ok") FUZZ_CHECK(body.find(kFaceCredential) == std::string_view::npos);
  }
  return 0;
}
