/*
 * Moves one frame at a time between a byte stream and a Request or Response. readFrame and
 * writeFrame hold the shared order of steps and take the codec as a function pointer, so the
 * public calls only choose record and codec. Coming in, the length is checked between header and
 * body; going out, encoding and size check both finish before the first write. decodeRequestBody
 * and encodeResponseFrame apply the same steps and error texts without a stream.
 */
#include "brokeruds/frame.h"

#include <cstdint>
#include <utility>

#include "brokeruds/limits.h"

namespace korvel::brokeruds {

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. Bytes 00 00 01 02 give 258.
uint32_t frameLength(const unsigned char header[4]) {
  return (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
         uint32_t{header[3]};
}

base::Error readFrameBody(Stream& in, std::string* body) {
  body->clear();
  unsigned char header[4];
  if (base::Error err = ReadFull(in, reinterpret_cast<char*>(header), sizeof header); !err.ok())
    return base::Wrapf(err, "brokeruds: read header: {}", err.message());
  const uint32_t n = frameLength(header);
  // Checked before buf is allocated, so a four-byte header cannot demand up to 4 GiB. The body is
  // still in the stream, for DrainOversizedFrame to remove.
  if (n > MaxFrameBytes) return NewFrameTooLargeError(n);
  // Filled separately, so *body stays empty if the stream ends partway.
  std::string buf(n, '\0');
  if (base::Error err = ReadFull(in, buf.data(), n); !err.ok())
    return base::Wrapf(err, "brokeruds: read body: {}", err.message());
  *body = std::move(buf);
  return base::Error();
}

base::Error writeFrameBody(Stream& out, std::string_view body) {
  if (body.size() > MaxFrameBytes)
    return base::Errorf("brokeruds: frame too large: {} bytes (max {})", body.size(),
                        MaxFrameBytes);
  // The check above makes this cast lossless.
  const auto n = static_cast<uint32_t>(body.size());
  const char header[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8), static_cast<char>(n)};
  if (base::Error err = out.Write(header, sizeof header); !err.ok())
    return base::Wrapf(err, "brokeruds: write header: {}", err.message());
  if (base::Error err = out.Write(body.data(), body.size()); !err.ok())
    return base::Wrapf(err, "brokeruds: write body: {}", err.message());
  return base::Error();
}

namespace {

template <typename Record>
base::Error readFrame(Stream& in, Record* out,
                      base::Error (*decode)(std::string_view, Record*)) {
  *out = Record();
  std::string body;
  if (base::Error err = readFrameBody(in, &body); !err.ok()) return err;
  if (base::Error err = decode(body, out); !err.ok()) {
    *out = Record();
    return base::Wrapf(err, "brokeruds: unmarshal: {}", err.message());
  }
  return base::Error();
}

template <typename Record>
base::Error writeFrame(Stream& out, const Record& r,
                       base::Error (*encode)(const Record&, std::string*)) {
  std::string body;
  if (base::Error err = encode(r, &body); !err.ok())
    return base::Wrapf(err, "brokeruds: marshal: {}", err.message());
  return writeFrameBody(out, body);
}

}  // namespace

base::Error ReadRequest(Stream& in, Request* out) { return readFrame(in, out, DecodeRequest); }

base::Error decodeRequestBody(std::string_view body, Request* out) {
  if (base::Error err = DecodeRequest(body, out); !err.ok()) {
    *out = Request();
    return base::Wrapf(err, "brokeruds: unmarshal: {}", err.message());
  }
  return base::Error();
}

base::Error encodeResponseFrame(const Response& r, std::string* frame) {
  std::string body;
  if (base::Error err = EncodeResponse(r, &body); !err.ok())
    return base::Wrapf(err, "brokeruds: marshal: {}", err.message());
  // Both errors return before *frame is assigned, so the caller's string keeps its old content.
  if (body.size() > MaxFrameBytes)
    return base::Errorf("brokeruds: frame too large: {} bytes (max {})", body.size(),
                        MaxFrameBytes);
  const auto n = static_cast<uint32_t>(body.size());
  const char prefix[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8), static_cast<char>(n)};
  *frame = std::move(body);
  frame->insert(0, prefix, 4);  // within the capacity EncodeResponse left
  return base::Error();
}

base::Error WriteResponse(Stream& out, const Response& r) {
  return writeFrame(out, r, EncodeResponse);
}

base::Error WriteRequest(Stream& out, const Request& r) {
  return writeFrame(out, r, EncodeRequest);
}

base::Error ReadResponse(Stream& in, Response* out) {
  return readFrame(in, out, DecodeResponse);
}

}  // namespace korvel::brokeruds
