// Beast's HTTP/1.1 parser with the header kept in one flat buffer and the
// body put straight into the caller's memory: no allocation per field,
// and none at all when the buffer is reused from one message to the next.
//
//   std::string head;                       // outlives the parser; reusable
//   answerParser p(head);
//   p.header_limit(limit);
//   co_await http::async_read_header(stream, buf, p, nothrow);
//   p.status(); p.field("Retry-After");    // views into `head`
//   p.setBody(out, n);                      // where the next body bytes go
//   p.put(bytes, ec);                       // need_buffer once `out` is full
//   n - p.bodyRoom();                       // bytes written to `out`
//
// A parser reads one message (make a new one for the next, as with
// Beast's own); the views it hands out live as long as `head` is not
// cleared or reused. Requests also keep their method and target there.
#ifndef KORVEL_APPRUND_FLAT_PARSER_H_
#define KORVEL_APPRUND_FLAT_PARSER_H_

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::apprund {

template <bool isRequest>
class flatParser : public boost::beast::http::basic_parser<isRequest> {
 public:
  using errorCode = boost::system::error_code;
  using verb = boost::beast::http::verb;
  using beastView = boost::beast::string_view;

  // Clears `head` and keeps the message's header in it. A field whose name
  // or value is longer than `maxFieldBytes` stops the parser with
  // error::header_limit.
  explicit flatParser(std::string& head, size_t maxFieldBytes = SIZE_MAX)
      : head_(head), max_field_(maxFieldBytes) {
    head_.clear();
  }

  // The first value of field `name` (any letter case), or "".
  std::string_view field(std::string_view name) const;
  // How many fields are named `name` (any letter case).
  size_t count(std::string_view name) const;

  int status() const { return status_; }  // answers
  int version() const { return version_; }  // 11 for HTTP/1.1
  verb method() const { return method_; }  // requests
  std::string_view methodString() const { return view(method_at_, method_len_); }
  std::string_view target() const { return view(target_at_, target_len_); }

  // Body bytes go to [data, data + n) from now on; without room the parser
  // stops with error::need_buffer.
  void setBody(char* data, size_t n) {
    body_ = data;
    room_ = n;
  }
  size_t bodyRoom() const { return room_; }

  // Takes the whole body from `buf` when its declared length (not chunked)
  // is at most `most` and all of it is there: true, with the body in *out
  // and `buf` past it (*ec: the parser's error, which the bytes being
  // there leave no room for). False, with nothing taken, otherwise. A
  // message already done takes an empty body.
  bool takeBufferedBody(boost::beast::flat_buffer& buf, size_t most, std::string* out,
                        errorCode* ec);

 private:
  std::string_view view(size_t at, size_t n) const {
    return std::string_view(head_).substr(at, n);
  }
  size_t keep(beastView s) {
    const size_t at = head_.size();
    head_.append(s.data(), s.size());
    return at;
  }
  size_t putBody(beastView s, errorCode& ec);

  void on_request_impl(verb method, beastView methodText, beastView target, int version,
                       errorCode&) override {
    version_ = version;
    method_ = method;
    method_at_ = keep(methodText);
    method_len_ = methodText.size();
    target_at_ = keep(target);
    target_len_ = target.size();
    fields_at_ = head_.size();
  }
  void on_response_impl(int code, beastView, int version, errorCode&) override {
    version_ = version;
    status_ = code;
  }
  void on_field_impl(boost::beast::http::field, beastView name, beastView value,
                     errorCode&) override;
  void on_header_impl(errorCode&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, errorCode&) override {}
  size_t on_body_impl(beastView body, errorCode& ec) override { return putBody(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beastView, errorCode&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beastView body, errorCode& ec) override {
    return putBody(body, ec);
  }
  void on_finish_impl(errorCode&) override {}

  // Fields follow the start line in `head_`, each as its name's length and
  // its value's length (4 bytes each), then the name and the value.
  std::string& head_;
  size_t max_field_;
  size_t fields_at_ = 0;
  int status_ = 0;
  int version_ = 0;
  verb method_ = verb::unknown;
  size_t method_at_ = 0, method_len_ = 0, target_at_ = 0, target_len_ = 0;
  char* body_ = nullptr;
  size_t room_ = 0;
};

using answerParser = flatParser<false>;
using requestParser = flatParser<true>;

extern template class flatParser<true>;
extern template class flatParser<false>;

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_FLAT_PARSER_H_
