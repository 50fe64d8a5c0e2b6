// An HTTP/1.1 parser with the header kept in one flat buffer and the body
// put straight into the caller's memory: no allocation per field, and none
// at all when the buffer is reused from one message to the next.
//
//   std::string head;                       // outlives the parser; reusable
//   answerParser p(head);
//   p.header_limit(limit);
//   p.put(bytes, ec);                       // need_more until the header is in
//   p.status(); p.field("Retry-After");    // views into `head`
//   p.setBody(out, n);                      // where the next body bytes go
//   p.put(bytes, ec);                       // need_buffer once `out` is full
//   n - p.bodyRoom();                       // bytes written to `out`
//
// It speaks Beast's parser's interface and takes what Beast's parser takes,
// with the same results and errors. A header that is whole in the first
// bytes given, plainly well formed, and framed by Content-Length or by
// nothing is read in one pass of its own (see quick_header.cc); anything
// else (a header in pieces, chunked or unframed bodies, folded lines,
// lists where one value is usual, anything malformed) goes to Beast's
// parser, which reads it from its first byte.
//
// A parser reads one message (make a new one for the next); the views it
// hands out live as long as `head` is not cleared or reused. Requests also
// keep their method and target there. It can be neither copied nor moved.
#ifndef KORVEL_APPRUND_FLAT_PARSER_H_
#define KORVEL_APPRUND_FLAT_PARSER_H_

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::apprund {

template <bool isRequest>
class flatParser {
 public:
  using errorCode = boost::system::error_code;
  using verb = boost::beast::http::verb;

  // Clears `head` and keeps the message's header in it. A field whose name
  // or value is longer than `maxFieldBytes` stops the parser with
  // error::header_limit.
  explicit flatParser(std::string& head, size_t maxFieldBytes = SIZE_MAX)
      : head_(head), max_field_(maxFieldBytes) {
    head_.clear();
  }
  flatParser(const flatParser&) = delete;
  flatParser& operator=(const flatParser&) = delete;

  // As Beast's parser: the most header bytes taken (error::header_limit
  // past them); bytes parsed from `in`, with need_more when they end before
  // the header does, need_buffer when the body's room is full; the end of
  // the stream (error::partial_message when the message is not whole).
  void header_limit(std::uint32_t n) { header_limit_ = n; }
  size_t put(boost::asio::const_buffer in, errorCode& ec);
  void put_eof(errorCode& ec);

  bool got_some() const;
  // Whether the quick pass read the header.
  bool quick() const { return reader_ == reader::kQuick; }
  bool is_header_done() const;
  bool is_done() const;
  // The rest need the header.
  bool keep_alive() const;
  bool chunked() const;
  std::optional<std::uint64_t> content_length() const;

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
  using beastView = boost::beast::string_view;

  // Beast's parser, writing what it reads into the same places.
  class beastParser final : public boost::beast::http::basic_parser<isRequest> {
   public:
    explicit beastParser(flatParser& owner) : owner_(owner) {}

   private:
    void on_request_impl(verb method, beastView methodText, beastView target, int version,
                         errorCode&) override {
      owner_.startLine(method, methodText, target, version);
    }
    void on_response_impl(int code, beastView, int version, errorCode&) override {
      owner_.version_ = version;
      owner_.status_ = code;
    }
    void on_field_impl(boost::beast::http::field, beastView name, beastView value,
                       errorCode& ec) override {
      if (!owner_.keepField(name, value)) ec = boost::beast::http::error::header_limit;
    }
    void on_header_impl(errorCode&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, errorCode&) override {}
    size_t on_body_impl(beastView body, errorCode& ec) override {
      return owner_.putBody(body, ec);
    }
    void on_chunk_header_impl(std::uint64_t, beastView, errorCode&) override {}
    size_t on_chunk_body_impl(std::uint64_t, beastView body, errorCode& ec) override {
      return owner_.putBody(body, ec);
    }
    void on_finish_impl(errorCode&) override {}

    flatParser& owner_;
  };

  // Who reads the message: nobody yet, the quick pass (which then counts
  // the body down itself), or Beast's parser.
  enum class reader { kNone, kQuick, kBeast };

  std::string_view view(size_t at, size_t n) const {
    return std::string_view(head_).substr(at, n);
  }
  void startLine(verb method, std::string_view methodText, std::string_view target, int version);
  // Appends a field, its value without the spaces around it; false when
  // either is over the limit.
  bool keepField(std::string_view name, std::string_view value);
  bool withinLimit(std::string_view name, std::string_view value) const {
    return name.size() <= max_field_ && value.size() <= max_field_;
  }
  // A field as kept: both lengths (4 bytes each), then the name and the value.
  static size_t fieldBytes(std::string_view name, std::string_view value) {
    return 8 + name.size() + value.size();
  }
  static void writeField(char* at, std::string_view name, std::string_view value) {
    const uint32_t lengths[2] = {static_cast<uint32_t>(name.size()),  // far below 4 GiB
                                 static_cast<uint32_t>(value.size())};
    std::memcpy(at, lengths, sizeof lengths);
    std::memcpy(at + 8, name.data(), name.size());
    std::memcpy(at + 8 + name.size(), value.data(), value.size());
  }
  size_t putBody(std::string_view s, errorCode& ec);
  // The quick pass over a header that is whole in `in`: the header's length,
  // with everything kept; 0 (and `head` as it was) when it leaves the
  // header to Beast.
  size_t quickHeader(std::string_view in);

  // Fields follow the start line in `head_`, each as writeField puts it.
  std::string& head_;
  size_t max_field_;
  std::uint32_t header_limit_ = 8192;  // Beast's default
  size_t fields_at_ = 0;
  int status_ = 0;
  int version_ = 0;
  verb method_ = verb::unknown;
  size_t method_at_ = 0, method_len_ = 0, target_at_ = 0, target_len_ = 0;
  char* body_ = nullptr;
  size_t room_ = 0;

  reader reader_ = reader::kNone;
  std::optional<beastParser> beast_;
  // What the quick pass read: the declared length, the body still to come,
  // and the Connection field's tokens.
  std::optional<std::uint64_t> length_;
  std::uint64_t left_ = 0;
  bool close_ = false, keep_alive_token_ = false;
};

using answerParser = flatParser<false>;
using requestParser = flatParser<true>;

extern template class flatParser<true>;
extern template class flatParser<false>;

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_FLAT_PARSER_H_
