// The clock: calendar seconds, local time, the ctime date form and the tick
// counter.
#include "platform/clock.h"

#include <time.h>

#include <cstdio>
#include <string>

namespace morv::platform {

namespace {
// The pinned time of a ScopedFixedTime, when one lives.
bool gFixed = false;
std::time_t gFixedTime = 0;
}  // namespace

std::time_t calendarSeconds() { return gFixed ? gFixedTime : std::time(nullptr); }

ScopedFixedTime::ScopedFixedTime(std::time_t when) : hadPrevious_(gFixed), previous_(gFixedTime) {
  gFixed = true;
  gFixedTime = when;
}

ScopedFixedTime::~ScopedFixedTime() {
  gFixed = hadPrevious_;
  gFixedTime = previous_;
}

long utcOffsetSeconds(std::time_t when) {
  tzset();
  std::tm result{};
  if (localtime_r(&when, &result) == nullptr) return 0;
  return result.tm_gmtoff;
}

std::tm localTime(std::time_t when) {
  // localtime_r need not look at TZ again; tzset makes a changed TZ count.
  tzset();
  std::tm result{};
  if (localtime_r(&when, &result) == nullptr) result = std::tm{};
  return result;
}

std::string ctimeText(std::time_t when) {
  // Spelled out rather than taken from asctime or strftime so that neither
  // the locale nor an out-of-range year can change or overflow the text.
  static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t = localTime(when);
  int day = (t.tm_wday >= 0 && t.tm_wday < 7) ? t.tm_wday : 0;
  int month = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
  char text[160];  // room for any int field the compiler can imagine
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %lld", kDays[day], kMonths[month],
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 1900LL + t.tm_year);
  return text;
}

std::string formatLocalTime(std::string_view format, std::time_t when) {
  if (format.empty()) return {};
  std::tm t = localTime(when);
  std::string fmt(format);
  // strftime reports 0 both for "no room" and for an empty result; grow the
  // buffer a few times before taking the result as empty.
  for (std::size_t size = 256; size <= 65536; size *= 4) {
    std::string out(size, '\0');
    std::size_t n = std::strftime(out.data(), out.size(), fmt.c_str(), &t);
    if (n > 0) {
      out.resize(n);
      return out;
    }
  }
  return {};
}

std::uint32_t tickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                     static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);  // wraps at 2^32 like the Windows tick count
}

void sleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec rest = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0) {
  }
}

}  // namespace morv::platform
