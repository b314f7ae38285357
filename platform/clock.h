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

// Seconds east of UTC of the local time at `when` (following TZ).
long utcOffsetSeconds(std::time_t when);

// Pins calendarSeconds() to `when` for the life of the object, so that tests
// of "today" (ages, day counters) do not depend on the day they run.  Not for
// use across threads.
class ScopedFixedTime {
 public:
  explicit ScopedFixedTime(std::time_t when);
  ~ScopedFixedTime();
  ScopedFixedTime(const ScopedFixedTime&) = delete;
  ScopedFixedTime& operator=(const ScopedFixedTime&) = delete;

 private:
  bool hadPrevious_;
  std::time_t previous_;
};

}  // namespace morv::platform
