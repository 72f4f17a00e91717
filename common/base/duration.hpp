#pragma once
// Durations as the log lines and messages print them: "850ms", "2.345s", "1m2.5s",
// "1h0m5s", "0s".

#include <chrono>
#include <string>

namespace velk {

/// The duration as hours, minutes and seconds with up to nine decimals of seconds
/// ("1m2.5s"), or below one second in ms, µs or ns ("850ms", "1.5µs").
std::string formatDuration(std::chrono::nanoseconds d);

/// `d` rounded to the nearest millisecond, halves away from zero.
std::chrono::nanoseconds roundToMillisecond(std::chrono::nanoseconds d);

}  // namespace velk
