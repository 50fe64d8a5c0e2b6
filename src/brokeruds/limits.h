// Sizes and times that bound the broker frame protocol.
#ifndef KORVEL_BROKERUDS_LIMITS_H_
#define KORVEL_BROKERUDS_LIMITS_H_

#include <chrono>
#include <cstdint>

namespace korvel::brokeruds {

// Largest frame body read or written (1 MiB). Also the cap on an upstream
// answer and on an HTTP request body. Since a frame's 4-byte big-endian length
// never exceeds it, every valid frame begins with the byte 0x00.
inline constexpr uint32_t MaxFrameBytes = 1048576;

// Largest declared length of an oversized frame that is read and discarded
// so that the sender still gets an answer.
inline constexpr uint32_t DrainLimitBytes = 16777216;

// Time allowed for discarding an oversized frame's body.
inline constexpr std::chrono::seconds DrainDeadline{5};

// The published payload ceiling for result files and document read-back.
inline constexpr int64_t MaxResultBytes = 26214400;

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_LIMITS_H_
