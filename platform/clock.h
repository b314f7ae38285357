// The clock: local time (following TZ), calendar seconds, the C library's
// ctime date form, and a millisecond tick counter.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace morv::platform {

std::time_t calendarSeconds();  // time(nullptr)

// Broken-down local time of `when`.
std::tm localTime(std::time_t when);

// "Wed Jan  3 07:05:09 2024": ctime's form without its line break.
std::string ctimeText(std::time_t when);

// strftime of local time; empty on a format that produces nothing.
std::string formatLocalTime(std::string_view format, std::time_t when);

// Milliseconds of a monotonic clock, wrapping at 2^32 like GetTickCount.
std::uint32_t tickCount();

// Sleeps for the given milliseconds.
void sleepMs(int ms);

}  // namespace morv::platform
