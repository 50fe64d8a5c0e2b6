// Length-prefixed JSON frames: a 4-byte big-endian body length N, then N
// bytes of JSON. N is at most MaxFrameBytes in both directions.
//
// The proxy's side of one framed connection:
//
//   Request req;
//   Error err = ReadRequest(conn, &req);
//   if (const auto* big = base::As<FrameTooLargeError>(err)) {
//     if (DrainOversizedFrame(conn, big).ok())
//       WriteResponse(conn, Response{.Outcome = "frame_too_large", .Error = big->Text()});
//   } else if (err.ok()) {
//     WriteResponse(conn, answer(req));
//   }
//
// Every error wraps its cause: a FrameTooLargeError (and ErrFrameExceedsMax)
// is found inside ReadRequest's error with base::As / base::Is, and end of
// stream inside a read error with Is(err, ErrEOF).
#ifndef KORVEL_BROKERUDS_FRAME_H_
#define KORVEL_BROKERUDS_FRAME_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"
#include "brokeruds/size_errors.h"
#include "brokeruds/stream.h"

namespace korvel::brokeruds {

// Reads one request frame. On any error *out is an empty Request. Errors:
// "brokeruds: read header: ..." / "brokeruds: read body: ..." (stream failed
// or ended), a FrameTooLargeError (nothing after the header was read), or
// "brokeruds: unmarshal: ..." (the body is not a JSON request object).
base::Error ReadRequest(Stream& in, Request* out);

// Writes one response frame: the header in one Write, the body in a second.
// Nothing is written when the encoding fails ("brokeruds: marshal: ...") or
// is longer than MaxFrameBytes ("brokeruds: frame too large: ...").
base::Error WriteResponse(Stream& out, const Response& r);

// The app's side of the exchange, with the same rules.
base::Error WriteRequest(Stream& out, const Request& r);
base::Error ReadResponse(Stream& in, Response* out);

// The pieces of the same rules for a caller that moves the bytes itself
// (the proxy's event loop).
//
// The body length that a frame's 4-byte header announces.
uint32_t frameLength(const unsigned char header[4]);
// Decodes a request frame's body; "brokeruds: unmarshal: ..." on failure,
// with *out empty.
base::Error decodeRequestBody(std::string_view body, Request* out);
// The whole frame (header and body) that WriteResponse would write for
// `r`, or the error it would give before writing anything.
base::Error encodeResponseFrame(const Response& r, std::string* frame);

// Internal steps, exposed for the tests.
//
// Reads one frame's body into *body (steps before decoding).
base::Error readFrameBody(Stream& in, std::string* body);
// Writes `body` as one frame, refusing a body over MaxFrameBytes.
base::Error writeFrameBody(Stream& out, std::string_view body);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_FRAME_H_
