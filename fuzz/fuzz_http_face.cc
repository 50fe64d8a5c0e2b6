// The proxy's HTTP face end to end: the app's bytes (any number of
// pipelined requests, written in pieces) go into the connection task that
// serving runs (handleContainerConn) over a socket pair, and its governed
// calls reach a stand-in platform on loopback. The input's layout is
// face_run.h's; bit 7 of byte 0 is unused. An app's bytes starting with
// 0x00 belong to the framed face and are skipped.
//
// The requests the app sent are read back with the same parser the server
// uses (header limit included), each noted with whether it arrived whole.
//
// What must hold: the connection ends, and the app's side reads to the end,
// within the bound; the bytes that came back are whole HTTP/1.x answers,
// each with a Content-Length or chunked body (none for 1xx, 204 and 304),
// a 1xx only as "100 Continue" to a request that asked for it; no answer
// follows one that closes the connection; there are never more answers
// than requests (one more for a header that could not be read); every
// whole request is answered unless an earlier answer closed the
// connection; a 200 comes only from a 2xx of the platform, as
// application/json with the platform's body; a problem document carries
// the answer's status; the platform's credential appears nowhere in the
// answers but inside a 200's body (the platform's own success body, relayed
// as it came), unless the app itself sent it.
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "apprund/classify.h"
#include "apprund/http_conn.h"
#include "base/json.h"
#include "face_run.h"
#include "invariant.h"

namespace http = boost::beast::http;
using namespace korvel;
using korvel::fuzz::faceInput;
using korvel::fuzz::kFaceCredential;
using korvel::fuzz::platformScript;

namespace {

struct sentRequest {
  bool whole = false;
  bool head = false;
  bool expectContinue = false;
};

struct sentRequests {
  std::vector<sentRequest> list;
  bool unreadable = false;  // a header the parser refused follows the list
};

// Feeds `p` from `rest` until it is done or wants more than there is.
template <class Parser>
boost::system::error_code feed(Parser& p, std::string_view* rest, char* scratch, size_t n) {
  boost::system::error_code ec;
  while (!p.is_done()) {
    if constexpr (std::is_same_v<Parser, http::request_parser<http::buffer_body>>) {
      if (p.is_header_done()) {
        p.get().body().data = scratch;
        p.get().body().size = n;
      }
    }
    size_t used = 0;
    try {
      used = p.put(boost::asio::buffer(rest->data(), rest->size()), ec);
    } catch (const std::length_error&) {
      return http::error::header_limit;
    }
    rest->remove_prefix(used);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return ec;
    if (used == 0 && !p.is_done()) return http::error::need_more;
  }
  return ec;
}

sentRequests readSent(std::string_view rest) {
  sentRequests out;
  char scratch[4096];
  while (!rest.empty()) {
    http::request_parser<http::buffer_body> p;
    p.header_limit(static_cast<std::uint32_t>(apprund::kMaxRequestHeaderBytes));
    p.body_limit(boost::none);
    p.eager(true);
    const boost::system::error_code ec = feed(p, &rest, scratch, sizeof scratch);
    if (!p.is_header_done()) {
      out.unreadable = ec && ec != http::error::need_more;
      break;
    }
    sentRequest r;
    r.whole = p.is_done();
    r.head = p.get().method() == http::verb::head;
    auto expect = p.get().find(http::field::expect);
    r.expectContinue = expect != p.get().end() &&
                       boost::beast::iequals(expect->value(), "100-continue");
    out.list.push_back(r);
    if (!r.whole) break;
  }
  return out;
}

struct answer {
  int status = 0;
  bool toHead = false;  // to a HEAD request: no body came
  bool keepAlive = false;
  std::string head;  // start line and fields, as parsed
  std::string contentType;
  std::string body;
};

struct answers {
  std::vector<answer> list;
  bool whole = false;  // every byte belongs to a whole answer
};

answers readAnswers(std::string_view rest, const sentRequests& sent) {
  answers out;
  while (!rest.empty()) {
    http::response_parser<http::string_body> p;
    p.body_limit(boost::none);
    p.eager(true);
    const size_t i = out.list.size();
    if (i < sent.list.size() && sent.list[i].head) p.skip(true);
    if (feed(p, &rest, nullptr, 0) || !p.is_done()) return out;
    const auto& res = p.get();
    const int status = static_cast<int>(res.result_int());
    if (status >= 100 && status < 200) {
      FUZZ_CHECK(status == 100 && i < sent.list.size() && sent.list[i].expectContinue);
      continue;
    }
    const bool bodyless = status == 204 || status == 304;
    FUZZ_CHECK(bodyless || res.has_content_length() || res.chunked());
    FUZZ_CHECK(res.version() == 11 || res.version() == 10);
    answer a;
    a.status = status;
    a.toHead = i < sent.list.size() && sent.list[i].head;
    a.keepAlive = res.keep_alive();
    a.head = std::string(res.reason());
    for (const auto& f : res) {
      a.head.append(f.name_string()).append(": ").append(f.value()).append("\n");
      if (f.name() == http::field::content_type) a.contentType = std::string(f.value());
    }
    a.body = res.body();
    out.list.push_back(std::move(a));
  }
  out.whole = true;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const faceInput in = fuzz::readFaceInput(data, size);
  if (!in.client.empty() && in.client[0] == '\0') return 0;

  // The app waits for the answers to the whole requests it sent before it
  // hangs up.
  const sentRequests sent = readSent(in.client);
  size_t owed = 0;
  while (owed < sent.list.size() && sent.list[owed].whole) ++owed;
  std::string back;
  {
    fuzz::faceRun run(in.platform);
    const bool ended = run.Run(
        apprund::handleContainerConn(run.env(), run.server(), [] {}), in.client, in.piece, &back,
        [&](std::string_view sofar) { return readAnswers(sofar, sent).list.size() >= owed; });
    FUZZ_CHECK(ended);
  }

  const answers got = readAnswers(back, sent);
  FUZZ_CHECK(got.whole);
  const std::vector<answer>& answers = got.list;
  FUZZ_CHECK(answers.size() <= sent.list.size() + (sent.unreadable ? 1 : 0));
  for (size_t i = 0; i + 1 < answers.size(); ++i) FUZZ_CHECK(answers[i].keepAlive);
  for (size_t i = 0; i < sent.list.size() && sent.list[i].whole; ++i) {
    FUZZ_CHECK(i < answers.size());
    if (!answers[i].keepAlive) break;
  }

  const platformScript& pl = in.platform;
  const bool composed = pl.how == platformScript::mode::kComposed;
  const bool platformOK = composed && pl.status >= 200 && pl.status <= 299;
  const bool appSentCredential = in.client.find(kFaceCredential) != std::string_view::npos;
  for (const answer& a : answers) {
    if (a.status == 200) {
      FUZZ_CHECK(pl.how == platformScript::mode::kRaw || platformOK);
      FUZZ_CHECK(a.contentType == "application/json");
      if (platformOK) FUZZ_CHECK(a.body == fuzz::composedBody(pl));
    }
    if (a.contentType == "application/problem+json" && !a.toHead) {
      base::json::Value doc;
      std::optional<int64_t> status;
      FUZZ_CHECK(base::json::Parse(a.body, &doc).ok() && doc.type == base::json::Type::kObject);
      FUZZ_CHECK(base::json::GetInt64(doc, "status", &status).ok() && status == a.status);
    }
    if (appSentCredential) continue;
    FUZZ_CHECK(a.head.find(kFaceCredential) == std::string::npos);
    if (a.status != 200) FUZZ_CHECK(a.body.find(kFaceCredential) == std::string::npos);
  }
  return 0;
}
