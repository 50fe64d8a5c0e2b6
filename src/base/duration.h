// Compact durations for messages: "250ms", "1.5s", "30s", "1m30s", "10m0s".
//
//   err << "no answer within " << FormatDuration(budget) << "\n";
//
// The form is hours, minutes and seconds with the largest unit first and
// seconds shown with the fraction they need ("1h0m0s", "1.000000001s"); below
// one second a single unit of ns, µs (U+00B5) or ms with a fraction ("1.5ms");
// zero is "0s"; negative values carry a leading '-'.
#ifndef KORVEL_BASE_DURATION_H_
#define KORVEL_BASE_DURATION_H_

#include <chrono>
#include <string>

namespace korvel::base {

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace korvel::base

#endif  // KORVEL_BASE_DURATION_H_
