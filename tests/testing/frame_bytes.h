// Frames of the broker protocol written out by hand, so that a test does not
// build its input with the code it tests.
//
//   client.Send(testing::FrameBytes(R"({"Verb":"action"})"));
//   client.Send(testing::FrameHeader(1 << 20) + partial);   // a header that promises more
#ifndef KORVEL_TESTING_FRAME_BYTES_H_
#define KORVEL_TESTING_FRAME_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::testing {

// The 4-byte big-endian length that opens a frame.
inline std::string FrameHeader(uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
}

// `body` as one frame.
inline std::string FrameBytes(std::string_view body) {
  return FrameHeader(static_cast<uint32_t>(body.size())) + std::string(body);
}

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_FRAME_BYTES_H_
