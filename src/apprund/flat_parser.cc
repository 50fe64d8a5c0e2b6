#include "apprund/flat_parser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>

namespace korvel::apprund {
namespace {

uint32_t lengthAt(const std::string& in, size_t at) {
  uint32_t v;
  std::memcpy(&v, in.data() + at, sizeof v);
  return v;
}

// Calls fn(name, value) for each field in order until it returns true.
template <typename Fn>
void eachField(const std::string& head, size_t at, Fn&& fn) {
  const std::string_view all(head);
  while (at < all.size()) {
    const uint32_t nameLen = lengthAt(head, at);
    const uint32_t valueLen = lengthAt(head, at + 4);
    at += 8;
    if (fn(all.substr(at, nameLen), all.substr(at + nameLen, valueLen))) return;
    at += nameLen + valueLen;
  }
}

// Without the spaces and tabs around it.
boost::beast::string_view trimmed(boost::beast::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

template <bool isRequest>
std::string_view flatParser<isRequest>::field(std::string_view name) const {
  std::string_view found;
  eachField(head_, fields_at_, [&](std::string_view n, std::string_view v) {
    if (!boost::beast::iequals(n, name)) return false;
    found = v;
    return true;
  });
  return found;
}

template <bool isRequest>
size_t flatParser<isRequest>::count(std::string_view name) const {
  size_t n = 0;
  eachField(head_, fields_at_, [&](std::string_view f, std::string_view) {
    n += boost::beast::iequals(f, name);
    return false;
  });
  return n;
}

template <bool isRequest>
void flatParser<isRequest>::on_field_impl(boost::beast::http::field, beastView name,
                                         beastView value, errorCode& ec) {
  if (name.size() > max_field_ || value.size() > max_field_) {
    ec = boost::beast::http::error::header_limit;
    return;
  }
  value = trimmed(value);
  // Both lengths, then the name and the value.
  const auto nameLen = static_cast<uint32_t>(name.size());  // a header is far below 4 GiB
  const auto valueLen = static_cast<uint32_t>(value.size());
  const uint32_t lengths[2] = {nameLen, valueLen};
  head_.append(reinterpret_cast<const char*>(lengths), sizeof lengths);
  head_.append(name.data(), nameLen);
  head_.append(value.data(), valueLen);
}

template <bool isRequest>
size_t flatParser<isRequest>::putBody(beastView s, errorCode& ec) {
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
  if (this->is_done()) return true;
  const auto len = this->content_length();
  if (this->chunked() || !len || *len > most || buf.size() < *len) return false;
  out->resize(static_cast<size_t>(*len));
  setBody(out->data(), out->size());
  buf.consume(this->put(buf.data(), *ec));
  if (!*ec && !this->is_done()) *ec = boost::beast::http::error::partial_message;
  if (*ec) out->clear();
  return true;
}

template class flatParser<true>;
template class flatParser<false>;

}  // namespace korvel::apprund
