#include "apprund/flat_parser.h"

#include "apprund/flat_parser_internal.h"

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

// Every message is read as Beast's parser reads it: whole (where the quick
// pass takes what it can) and cut into two reads at every byte, with body
// room of one byte and of plenty.
struct sameCase {
  bool request;
  std::string text;
  bool quick;  // whether the quick pass takes it whole
  uint32_t headerLimit = 8192;
  size_t maxField = SIZE_MAX;
};

TEST(FlatParser, ReadsEveryMessageAsBeastsParserDoes) {
  const std::string post =
      "POST /v1/tools/echo?x=1 HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer t0k\r\n"
      "Content-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nServer: nginx\r\nDate: Fri, 18 Dec 2026 01:00:00 GMT\r\n"
      "Content-Type: application/json\r\nContent-Length: 11\r\nConnection: keep-alive\r\n\r\n"
      "{\"ok\":true}";
  const std::vector<sameCase> cases = {
      // Taken by the quick pass.
      {true, post, true},
      {true, post + "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},  // the next is left
      {true, "GET /a%20b HTTP/1.0\r\nconnection: Keep-Alive\r\n\r\n", true},
      {true, "GET / HTTP/1.1\r\nHost:h\r\nConnection:  close \t\r\nX-Empty:\r\n\r\n", true},
      {true, "DELETE * HTTP/1.1\r\nX-Bytes: caf\xc3\xa9 \x80\xff\tx\r\n\r\n", true},
      {true, "BREW /pot HTTP/1.1\r\nProxy-Connection: close\r\nContent-Length: 000\r\n\r\n", true},
      {true,
       "GET /0123456789abcdef/%7E?q=1 HTTP/1.1\r\nX-A_Long.Name~With|Marks: "
       "0123456789\tabcdef\x80\xff 0123456789 \r\n\r\n",
       true},
      {false, answer, true},
      {false, "HTTP/1.0 404 Not\tFound \xe2\x80\x94\r\nContent-Length: 2\r\n\r\nno", true},
      {false, "HTTP/1.1 204 \r\nContent-Length: 5\r\n\r\n", true},
      {false, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", true},
      {false, "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n", true},
      // Left to Beast: read the same, or refused with Beast's error.
      {true, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nX-Folded: a\r\n  b\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nConnection: close, upgrade\r\nUpgrade: x\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", true},
      {true, "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", false},
      {true, "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false},
      {true, "POST / HTTP/1.1\r\nContent-Length: 2,2\r\n\r\nab", false},
      {true, "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", false},
      {true, "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", false},
      {true, "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {true, "GET / HTTP/1.1\nHost: h\n\n", false},
      {true, "GET / HTTP/1.1\r\nHost: h\nX: y\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nHost : h\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\n: h\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nX: a\x01b\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", false},
      {true, "GET  / HTTP/1.1\r\n\r\n", false},
      {true, "GET / HTTP/1.2\r\n\r\n", false},
      {true, "GET / HTTP/2.0\r\n\r\n", false},
      {true, "G(T / HTTP/1.1\r\n\r\n", false},
      {true, "GET /\x7f HTTP/1.1\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nX-Long: 0123456789abcdef\x7f" "0123456789\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nX-Long: 0123456789abcdef\x1f" "0123456789\r\n\r\n", false},
      {true, "GET /0123456789abcdef\x01/x HTTP/1.1\r\n\r\n", false},
      {true, "GET /0123456789abcdef\x7f/x HTTP/1.1\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nX-Long-Name-With/Slash: v\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nX-Long-Name-With Space: v\r\n\r\n", false},
      {true, "GET / HTTP/1.1\r\nHost: h\r\n", false},  // not whole
      {true, post, false, 64},                           // over the header limit
      {true, post, false, 8192, 12},                     // a field over its limit
      {false, "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nto the end", false},
      {false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", false},
      {false, "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false},
      {false, "HTTP/1.1 2x0 OK\r\n\r\n", false},
      {false, "HTTP/1.1 200 O\x01K\r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const sameCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.request ? "request " : "answer ") << c.text);
    auto compare = [&](size_t split, size_t room) {
      parseRun run{.text = c.text, .split = split, .headerLimit = c.headerLimit,
                   .maxFieldBytes = c.maxField, .room = room};
      return c.request ? compareWithBeast<true>(run) : compareWithBeast<false>(run);
    };
    for (size_t room : {size_t{1}, size_t{4096}}) {
      EXPECT_EQ(compare(SIZE_MAX, room), "") << "whole, room " << room;
      for (size_t split = 1; split < c.text.size(); ++split)
        ASSERT_EQ(compare(split, room), "") << "cut at " << split << ", room " << room;
    }
    std::string head;
    boost::system::error_code ec;
    if (c.request) {
      requestParser p(head, c.maxField);
      p.header_limit(c.headerLimit);
      p.put(boost::asio::buffer(c.text), ec);
      EXPECT_EQ(p.quick(), c.quick);
    } else {
      answerParser p(head, c.maxField);
      p.header_limit(c.headerLimit);
      p.put(boost::asio::buffer(c.text), ec);
      EXPECT_EQ(p.quick(), c.quick);
    }
  }
}

}  // namespace
}  // namespace korvel::apprund
