#include "apprund/flat_parser.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace korvel::apprund {
namespace {

namespace http = boost::beast::http;

// Feeds `text` to `p` in pieces of `step` bytes, as reads would bring it,
// with body room of `room` bytes refilled whenever the parser asks for more.
// Returns the body written and leaves the last error in *ec.
template <bool isRequest>
std::string feed(flatParser<isRequest>& p, std::string_view text, size_t step, size_t room,
                 boost::system::error_code* ec) {
  std::string body, pending;
  std::string buf(room, '\0');
  p.setBody(buf.data(), buf.size());
  for (size_t at = 0; at < text.size() && !p.is_done();) {
    pending.append(text.substr(at, step));
    at += step;
    for (;;) {
      *ec = {};
      size_t used = p.put(boost::asio::buffer(pending), *ec);
      pending.erase(0, used);
      body.append(buf.data(), buf.size() - p.bodyRoom());
      p.setBody(buf.data(), buf.size());
      if (*ec == http::error::need_buffer) continue;
      if (*ec == http::error::need_more) *ec = {};
      if (*ec || used == 0 || p.is_done()) break;
    }
    if (*ec) break;
  }
  return body;
}

TEST(FlatParser, AnswerFieldsAndBodyWhateverTheReads) {
  const std::string answer =
      "HTTP/1.1 429 Too Many Requests\r\nServer: x\r\nRetry-After:  7 \r\n"
      "X-Twice: first\r\nx-twice: second\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  for (size_t step : {size_t{1}, size_t{7}, answer.size()}) {
    for (size_t room : {size_t{1}, size_t{4}, size_t{64}}) {
      SCOPED_TRACE(::testing::Message() << "step " << step << ", room " << room);
      std::string head = "left over";
      answerParser p(head);
      boost::system::error_code ec;
      EXPECT_EQ(feed(p, answer, step, room, &ec), "hello world");
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_TRUE(p.is_done());
      EXPECT_EQ(p.status(), 429);
      EXPECT_EQ(p.version(), 11);
      EXPECT_EQ(p.field("retry-after"), "7");
      EXPECT_EQ(p.field("X-TWICE"), "first");
      EXPECT_EQ(p.count("x-twice"), 2u);
      EXPECT_EQ(p.field("Absent"), "");
      EXPECT_EQ(p.count("Absent"), 0u);
      EXPECT_TRUE(p.keep_alive());
    }
  }
}

TEST(FlatParser, RequestLineAndFields) {
  std::string head;
  requestParser p(head);
  boost::system::error_code ec;
  EXPECT_EQ(feed(p,
                 "POST /v1/query?x=1 HTTP/1.0\r\nHost: h\r\nContent-Length: 3\r\n"
                 "Connection: keep-alive\r\n\r\nabc",
                 5, 64, &ec),
            "abc");
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(p.method(), http::verb::post);
  EXPECT_EQ(p.methodString(), "POST");
  EXPECT_EQ(p.target(), "/v1/query?x=1");
  EXPECT_EQ(p.version(), 10);
  EXPECT_EQ(p.field("host"), "h");
  EXPECT_EQ(p.count("Host"), 1u);
  EXPECT_TRUE(p.keep_alive());
}

TEST(FlatParser, AFieldOverTheLimitStopsTheParser) {
  for (const std::string& field :
       {"X-Big: " + std::string(11, 'a'), std::string(11, 'N') + ": v"}) {
    SCOPED_TRACE(field);
    std::string head;
    requestParser p(head, 10);
    boost::system::error_code ec;
    feed(p, "GET / HTTP/1.1\r\nHost: h\r\n" + field + "\r\n\r\n", 1000, 1, &ec);
    EXPECT_EQ(ec, http::error::header_limit);
  }
  std::string head;
  requestParser p(head, 10);
  boost::system::error_code ec;
  feed(p, "GET / HTTP/1.1\r\nHost: h\r\nX-Fits: " + std::string(10, 'a') + "\r\n\r\n", 1000, 1,
       &ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(p.field("X-Fits"), std::string(10, 'a'));
}

}  // namespace
}  // namespace korvel::apprund
