// For tests and the fuzz target: reads one message with flatParser and with
// a plain parser on Beast's own (every field and the body kept as read), and
// says where the two disagree.
//
//   parseRun run{.text = bytes, .split = 5};   // two reads: 5 bytes, the rest
//   std::string why = compareWithBeast<true>(run);
//   EXPECT_EQ(why, "");
#ifndef KORVEL_APPRUND_FLAT_PARSER_INTERNAL_H_
#define KORVEL_APPRUND_FLAT_PARSER_INTERNAL_H_

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apprund/flat_parser.h"

namespace korvel::apprund {

struct parseRun {
  std::string_view text;
  size_t split = SIZE_MAX;  // where the first read ends
  uint32_t headerLimit = 8192;
  size_t maxFieldBytes = SIZE_MAX;
  size_t room = 4096;  // flatParser's body room at a time
};

namespace check {

namespace http = boost::beast::http;
using errorCode = boost::system::error_code;

template <bool isRequest>
class plainParser final : public http::basic_parser<isRequest> {
 public:
  explicit plainParser(size_t maxField) : max_field_(maxField) {}
  std::vector<std::pair<std::string, std::string>> fields;
  std::string method, target, body;
  http::verb verb = http::verb::unknown;
  int version = 0, status = 0;

 private:
  using view = boost::beast::string_view;
  void on_request_impl(http::verb known, view m, view t, int v, errorCode&) override {
    verb = known;
    method = std::string(m);
    target = std::string(t);
    version = v;
  }
  void on_response_impl(int code, view, int v, errorCode&) override {
    status = code;
    version = v;
  }
  void on_field_impl(http::field, view name, view value, errorCode& ec) override {
    if (name.size() > max_field_ || value.size() > max_field_) ec = http::error::header_limit;
    fields.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(errorCode&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, errorCode&) override {}
  size_t on_body_impl(view b, errorCode&) override {
    body.append(b.data(), b.size());
    return b.size();
  }
  void on_chunk_header_impl(std::uint64_t, view, errorCode&) override {}
  size_t on_chunk_body_impl(std::uint64_t, view b, errorCode&) override {
    body.append(b.data(), b.size());
    return b.size();
  }
  void on_finish_impl(errorCode&) override {}
  size_t max_field_;
};

// Feeds run.text in two reads, as a reader would: parses what is pending
// until the parser wants more, fails or is done, then the end of the stream
// if the message is not done. `take(p)` collects the body the parser put
// out. Returns the bytes left unparsed.
template <typename Parser, typename Take>
std::string drive(Parser& p, const parseRun& run, errorCode* ec, Take&& take) {
  std::string pending;
  const size_t split = std::min(run.split, run.text.size());
  for (std::string_view piece : {run.text.substr(0, split), run.text.substr(split)}) {
    pending.append(piece);
    for (;;) {
      // (Nothing to parse makes no progress; Beast's parser would be given
      // a null pointer.)
      *ec = {};
      if (p.is_done() || pending.empty()) break;
      const size_t used = p.put(boost::asio::buffer(pending), *ec);
      pending.erase(0, used);
      take(p);
      if (*ec == http::error::need_buffer) continue;
      if (*ec == http::error::need_more) {
        *ec = {};
        break;
      }
      if (*ec) return pending;
      if (used == 0) break;
    }
  }
  if (!p.is_done() && p.got_some()) p.put_eof(*ec);
  return pending;
}

}  // namespace check

// "" when flatParser reads run.text exactly as Beast's parser does: the same
// error, and without one the same start line, fields (first value and count
// of every name), framing, keep-alive, body and bytes left over.
template <bool isRequest>
std::string compareWithBeast(const parseRun& run) {
  check::plainParser<isRequest> want(run.maxFieldBytes);
  want.header_limit(run.headerLimit);
  want.body_limit(boost::none);
  check::errorCode wantEc;
  const std::string wantLeft = check::drive(want, run, &wantEc, [](auto&) {});

  std::string head, body, room(run.room, '\0');
  flatParser<isRequest> got(head, run.maxFieldBytes);
  got.header_limit(run.headerLimit);
  got.setBody(room.data(), room.size());
  check::errorCode gotEc;
  const std::string gotLeft = check::drive(got, run, &gotEc, [&](auto& p) {
    body.append(room.data(), room.size() - p.bodyRoom());
    p.setBody(room.data(), room.size());
  });

  if (gotEc != wantEc) return "error: " + gotEc.message() + ", Beast: " + wantEc.message();
  if (got.got_some() != want.got_some() || got.is_header_done() != want.is_header_done() ||
      got.is_done() != want.is_done())
    return "progress differs";
  if (gotEc || !want.is_header_done()) return "";
  if (got.version() != want.version) return "version differs";
  if constexpr (isRequest) {
    if (got.methodString() != want.method || got.method() != want.verb)
      return "method differs";
    if (got.target() != want.target) return "target differs";
  } else {
    if (got.status() != want.status) return "status differs";
  }
  for (const auto& [name, value] : want.fields) {
    size_t n = 0;
    std::string_view first;
    for (const auto& [otherName, otherValue] : want.fields) {
      if (!boost::beast::iequals(otherName, name)) continue;
      if (n++ == 0) first = otherValue;
    }
    if (got.field(name) != first || got.count(name) != n) return "field " + name + " differs";
  }
  if (got.keep_alive() != want.keep_alive()) return "keep-alive differs";
  if (got.chunked() != want.chunked()) return "chunked differs";
  const auto wantLength = want.content_length();
  if (got.content_length().has_value() != wantLength.has_value() ||
      (wantLength && *got.content_length() != *wantLength))
    return "content length differs";
  if (body != want.body) return "body differs";
  if (gotLeft != wantLeft) return "bytes left differ";
  return "";
}

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_FLAT_PARSER_INTERNAL_H_
