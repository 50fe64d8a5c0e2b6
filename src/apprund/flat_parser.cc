/*
 * Reads a message by one of two routes, chosen at the first non-empty put and kept to the end: the
 * quick pass, with the body counted down in left_, or Beast's parser, which calls back into
 * startLine, keepField and putBody. Fields are kept in head_ as length-prefixed records, which
 * field and count walk afresh on each call. Body bytes skip head_ and go to the memory given to
 * setBody, which must be set before they arrive.
 */
#include "apprund/flat_parser.h"

#include <boost/beast/http/error.hpp>
#include <cstring>

#include "base/ascii.h"

namespace korvel::apprund {
namespace {

// Copied out because a record starts wherever the last one ended, so the length may not be aligned
// for uint32_t.
uint32_t lengthAt(const std::string& in, size_t at) {
  uint32_t v;
  std::memcpy(&v, in.data() + at, sizeof v);
  return v;
}

// Calls fn(name, value) for each field in order until it returns true.
template <typename Fn>
void eachField(const std::string& head, size_t at, Fn&& fn) {
  const char* const all = head.data();
  // A record with name "Host" and value "a.b" takes 8 + 4 + 3 = 15 bytes, so the next one starts
  // 15 past it.
  while (at < head.size()) {
    const uint32_t nameLen = lengthAt(head, at);
    const uint32_t valueLen = lengthAt(head, at + 4);
    at += 8;
    if (fn(std::string_view(all + at, nameLen), std::string_view(all + at + nameLen, valueLen)))
      return;
    at += nameLen + valueLen;
  }
}

// Without the spaces and tabs around it.
std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

template <bool isRequest>
std::string_view flatParser<isRequest>::field(std::string_view name) const {
  // Stays empty both for a missing field and for one with an empty value; count tells them apart.
  std::string_view found;
  eachField(head_, fields_at_, [&](std::string_view n, std::string_view v) {
    if (!base::EqualFoldASCII(n, name)) return false;
    found = v;
    return true;
  });
  return found;
}

template <bool isRequest>
size_t flatParser<isRequest>::count(std::string_view name) const {
  size_t n = 0;
  eachField(head_, fields_at_, [&](std::string_view f, std::string_view) {
    n += base::EqualFoldASCII(f, name);
    return false;
  });
  return n;
}

template <bool isRequest>
void flatParser<isRequest>::startLine(verb method, std::string_view methodText,
                                      std::string_view target, int version) {
  version_ = version;
  method_ = method;
  // Offsets, not views: head_ may move in memory as later fields make it grow.
  method_at_ = head_.size();
  method_len_ = methodText.size();
  head_.append(methodText);
  target_at_ = head_.size();
  target_len_ = target.size();
  head_.append(target);
  fields_at_ = head_.size();
}

template <bool isRequest>
bool flatParser<isRequest>::keepField(std::string_view name, std::string_view value) {
  // Checked before trimming, so spaces still around the value count towards the limit.
  if (!withinLimit(name, value)) return false;
  value = trimmed(value);
  const size_t at = head_.size();
  head_.resize(at + fieldBytes(name, value));
  writeField(head_.data() + at, name, value);
  return true;
}

template <bool isRequest>
size_t flatParser<isRequest>::put(boost::asio::const_buffer in, errorCode& ec) {
  ec = {};
  if (reader_ == reader::kBeast) return beast_->put(in, ec);
  if (reader_ == reader::kNone) {
    // An empty read must not choose the route: quickHeader would find no header and the message
    // would be bound to Beast.
    if (in.size() == 0) {
      ec = boost::beast::http::error::need_more;
      return 0;
    }
    if (const size_t n = quickHeader({static_cast<const char*>(in.data()), in.size()})) {
      reader_ = reader::kQuick;
      return n;
    }
    reader_ = reader::kBeast;
    beast_.emplace(*this);
    // The limit is copied here, so a later header_limit call does not reach Beast's parser.
    beast_->header_limit(header_limit_);
    beast_->body_limit(boost::none);  // whoever reads the body bounds it
    return beast_->put(in, ec);
  }
  if (left_ == 0) {
    ec = boost::beast::http::error::stale_parser;
    return 0;
  }
  // Bytes past the body stay with the caller: with left_ at 3 and 10 bytes given, 3 are used.
  const auto n = static_cast<size_t>(std::min<uint64_t>(left_, in.size()));
  const size_t used = putBody({static_cast<const char*>(in.data()), n}, ec);
  left_ -= used;
  return used;
}

template <bool isRequest>
void flatParser<isRequest>::put_eof(errorCode& ec) {
  ec = {};
  if (reader_ == reader::kBeast) return beast_->put_eof(ec);
  if (reader_ == reader::kNone || left_ > 0) ec = boost::beast::http::error::partial_message;
}

template <bool isRequest>
bool flatParser<isRequest>::got_some() const {
  return reader_ == reader::kBeast ? beast_->got_some() : reader_ == reader::kQuick;
}

template <bool isRequest>
bool flatParser<isRequest>::is_header_done() const {
  return reader_ == reader::kBeast ? beast_->is_header_done() : reader_ == reader::kQuick;
}

template <bool isRequest>
bool flatParser<isRequest>::is_done() const {
  if (reader_ == reader::kBeast) return beast_->is_done();
  return reader_ == reader::kQuick && left_ == 0;
}

template <bool isRequest>
bool flatParser<isRequest>::keep_alive() const {
  if (reader_ == reader::kBeast) return beast_->keep_alive();
  // HTTP/1.1 stays open unless told to close; older versions close unless keep-alive was asked
  // for.
  return version_ >= 11 ? !close_ : keep_alive_token_;
}

template <bool isRequest>
bool flatParser<isRequest>::chunked() const {
  return reader_ == reader::kBeast && beast_->chunked();
}

template <bool isRequest>
std::optional<uint64_t> flatParser<isRequest>::content_length() const {
  if (reader_ != reader::kBeast) return length_;
  const auto n = beast_->content_length();
  return n ? std::optional<uint64_t>(*n) : std::nullopt;
}

template <bool isRequest>
size_t flatParser<isRequest>::putBody(std::string_view s, errorCode& ec) {
  // With room for 4 and 10 bytes given, 4 are copied and need_buffer is reported; the caller
  // offers the other 6 again after a new setBody.
  const size_t n = std::min(room_, s.size());
  if (n > 0) std::memcpy(body_, s.data(), n);
  body_ += n;
  room_ -= n;
  if (n < s.size()) ec = boost::beast::http::error::need_buffer;
  return n;
}

template <bool isRequest>
bool flatParser<isRequest>::takeBufferedBody(boost::beast::flat_buffer& buf, size_t most,
                                             std::string* out, errorCode* ec) {
  out->clear();
  *ec = {};
  if (is_done()) return true;
  const auto len = content_length();
  if (chunked() || !len || *len > most || buf.size() < *len) return false;
  out->resize(static_cast<size_t>(*len));
  // The parser writes straight into *out, so the string must keep its size and place until put
  // returns.
  setBody(out->data(), out->size());
  buf.consume(put(buf.data(), *ec));
  if (!*ec && !is_done()) *ec = boost::beast::http::error::partial_message;
  if (*ec) out->clear();
  return true;
}

template class flatParser<true>;
template class flatParser<false>;

}  // namespace korvel::apprund
