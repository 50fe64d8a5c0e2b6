// The line TextLogger (log.h) writes, for log.cc and its test.
#ifndef KORVEL_BASE_LOG_INTERNAL_H_
#define KORVEL_BASE_LOG_INTERNAL_H_

#include <chrono>
#include <string>

#include "base/log.h"

namespace korvel::base {

// The TextLogger line for `record` logged at `when`, ending in '\n':
// time in UTC with milliseconds, level, msg, then the attributes in order.
// A key or text value is written as Quote() would when it is empty or holds
// a blank, '=', '"', a non-printable character or invalid UTF-8.
std::string formatLogLine(std::chrono::system_clock::time_point when, const LogRecord& record);

}  // namespace korvel::base

#endif  // KORVEL_BASE_LOG_INTERNAL_H_
