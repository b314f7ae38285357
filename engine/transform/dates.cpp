// Date, time, age and telephone conversions.
#include "engine/transform/dates.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "engine/rules/rule_variables.h"
#include "engine/transform/variables.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

using platform::equalsIgnoreCase;
using platform::startsWithIgnoreCase;

// Days before each month in a common year, with index 12 holding the year's total, so table[m] -
// table[m - 1] is the length of month m and table[m - 1] + day is the day of the year.
constexpr int kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// The same table for a leap year: February has 29 days, so every entry from March on is one
// higher.
constexpr int kLeapDaysBefore[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
// A threshold that ParseAgeThresholds leaves at this value is reached only by an age of 99999 days
// or more.
constexpr int kUnsetThreshold = 99999;
// Only this many leading bytes of the threshold file are read and parsed.
constexpr std::size_t kThresholdBytes = 25;
// FormatNow cuts its result to this many characters.
constexpr std::size_t kNowLength = 50;
// FormatPhone keeps at most this many digits and at most kPhoneSuffix characters of the text after
// the first letter.
constexpr std::size_t kPhoneDigits = 50;
constexpr std::size_t kPhoneSuffix = 20;
// CivilToMilitary cuts its result to this many characters.
constexpr std::size_t kMilitaryLength = 50;
// The wait between attempts to take the day counter's lock file.
constexpr int kLockRetryMs = 10;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Only ASCII a to z change case; every other byte is returned unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only space, tab, CR and LF count as blanks, and only at the two ends; inner blanks stay.
std::string trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The decimal number at `s[pos]` as C's atoi reads it (leading blanks, a
// sign), taking at most `maxDigits` digits.  `*found` says whether a digit
// was there; the value saturates instead of overflowing.
long long numberAt(std::string_view s, std::size_t pos, int maxDigits = 18, bool* found = nullptr) {
  // A sign with no digit after it still leaves *found false and returns 0.
  if (found != nullptr) *found = false;
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  long long n = 0;
  int digits = 0;
  // Digits beyond maxDigits are left unread, so "12345" with maxDigits 2 gives 12. With the
  // default of 18 the value stays below 10^18 and fits a long long.
  while (pos < s.size() && isDigit(s[pos]) && digits < maxDigits) {
    n = n * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  if (found != nullptr) *found = digits > 0;
  return negative ? -n : n;
}

// Bounds are half of int's range, so a twelve-digit number comes back as INT_MAX / 2 and not as a
// wrapped value.
int clampInt(long long v) {
  return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min() / 2,
                                                std::numeric_limits<int>::max() / 2));
}

// The number in exactly the characters [pos, pos + n), all digits; -1 when
// they are not there or not all digits.
int fixedNumber(std::string_view s, std::size_t pos, std::size_t n) {
  // A range running past the end gives -1; a range of zero characters gives 0.
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!isDigit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Gregorian rule: 2000 is leap and 1900 is not. The rule-of-four helpers further down differ on
// 1900.
bool gregorianLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12. validDate tests that before it calls this.
int daysInMonth(int year, int month) {
  static constexpr int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && gregorianLeap(year)) return 29;
  return kLength[month - 1];
}

// Every "-" and blank of a format name becomes "/".
std::string normalizedName(std::string_view name) {
  std::string n(name);
  for (char& c : n) {
    if (c == '-' || c == ' ') c = '/';
  }
  return n;
}

// snprintf returns the untruncated length, so the copy is capped at the buffer's 159 usable
// characters. An encoding error gives an empty string.
std::string printed(const char* format, auto... args) {
  char buffer[160];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0) return {};
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// Every year counts 365 days and uses the common-year table. The number serves for differences and
// for ordering dates that both pass through this function.
long long dayNumber(int year, int month, int day) {
  return static_cast<long long>(year) * 365 + kDaysBefore[month - 1] + day;
}

// The local date of `now` as the ages count it: the two-digit year of the
// system date plus 2000.
struct Today {
  // The date in dayNumber's scale.
  long long day = 0;
  // Seconds since local midnight, 0 to 86399 (86400 in a leap second).
  long long secondOfDay = 0;
};

// Local year 2031 gives 31 + 2000 = 2031. The month is clamped so that a month outside 0 to 11
// cannot index past kDaysBefore.
Today todayOf(std::time_t now) {
  const std::tm t = platform::localTime(now);
  const int year = (t.tm_year + 1900) % 100 + 2000;
  const int month = std::clamp(t.tm_mon + 1, 1, 12);
  return {dayNumber(year, month, t.tm_mday), t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec};
}

// The month must be valid before daysInMonth is called, since it indexes a 12-entry table. The
// time fields are checked only when hour >= 0; an hour of -1 marks a value without a time.
bool validDate(const DateParts& p) {
  if (p.year < 0 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1) return false;
  if (p.day > daysInMonth(WidenYear(p.year), p.month)) return false;
  if (p.hour >= 0 && (p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
                      p.second > 59 || p.millis < 0 || p.millis > 999)) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// DT_ input formats

enum class Order : std::uint8_t { kYmd, kMdy, kDmy, kFixedYmd, kFixedMdy };
// In readDate, kTime and kTimeNoMillis both end with millis set to 0; only kTimeMillis keeps the
// milliseconds read.
enum class TimeUse : std::uint8_t { kNone, kTime, kTimeNoMillis, kTimeMillis };

// name is written as normalizedName leaves it ("/" for "-" and blanks), so "YYYY-MM-DD hh:mm"
// finds "YYYY/MM/DD/hh:mm".
struct InputForm {
  std::string_view name;
  Order order;
  TimeUse time;
};

// Matching ignores case, so the fixed forms' "HHMM" also match "hhmm". Entries with no separator
// between year and hour depend on readDate's four-digit limit on the third number.
constexpr InputForm kInputForms[] = {
    {"YYYY/MM/DD", Order::kYmd, TimeUse::kNone},
    {"YY/MM/DD", Order::kYmd, TimeUse::kNone},
    {"MM/DD/YYYY", Order::kMdy, TimeUse::kNone},
    {"MM/DD/YY", Order::kMdy, TimeUse::kNone},
    {"DD/MM/YYYY", Order::kDmy, TimeUse::kNone},
    {"DD/MM/YY", Order::kDmy, TimeUse::kNone},
    {"DD/MM/YYYY/hh:mm", Order::kDmy, TimeUse::kTime},
    {"DD/MM/YY/hh:mm", Order::kDmy, TimeUse::kTime},
    {"DD/MM/YYYY/hh:mm:ss", Order::kDmy, TimeUse::kTime},
    {"DD/MM/YY/hh:mm:ss", Order::kDmy, TimeUse::kTime},
    {"DD/MM/YYYYhh:mm", Order::kDmy, TimeUse::kTime},
    {"DD/MM/YYhh:mm", Order::kDmy, TimeUse::kTime},
    {"DD/MM/YYYYhh:mm:ss", Order::kDmy, TimeUse::kTime},
    {"DD/MM/YYhh:mm:ss", Order::kDmy, TimeUse::kTime},
    {"YYYY/MM/DD/hh:mm", Order::kYmd, TimeUse::kTimeNoMillis},
    {"YY/MM/DD/hh:mm", Order::kYmd, TimeUse::kTimeNoMillis},
    {"YYYY/MM/DD/hh:mm:ss", Order::kYmd, TimeUse::kTimeNoMillis},
    {"YY/MM/DD/hh:mm:ss", Order::kYmd, TimeUse::kTimeNoMillis},
    {"YYYY/MM/DD/hh:mm:ss.mmm", Order::kYmd, TimeUse::kTimeMillis},
    {"YY/MM/DD/hh:mm:ss.mmm", Order::kYmd, TimeUse::kTimeMillis},
    {"MM/DD/YYYYhh:mm", Order::kMdy, TimeUse::kTime},
    {"MM/DD/YYhh:mm", Order::kMdy, TimeUse::kTime},
    {"MM/DD/YYYY/hh:mm", Order::kMdy, TimeUse::kTime},
    {"MM/DD/YY/hh:mm", Order::kMdy, TimeUse::kTime},
    {"MM/DD/YYYY/hh:mm:ss", Order::kMdy, TimeUse::kTime},
    {"MM/DD/YY/hh:mm:ss", Order::kMdy, TimeUse::kTime},
    {"YYYYMMDD", Order::kFixedYmd, TimeUse::kNone},
    {"MMDDYYYY", Order::kFixedMdy, TimeUse::kNone},
    {"YYYYMMDDHHMM", Order::kFixedYmd, TimeUse::kTime},
    {"YYYYMMDDHHMMSS", Order::kFixedYmd, TimeUse::kTime},
    {"MMDDYYYYHHMM", Order::kFixedMdy, TimeUse::kTime},
    {"MMDDYYYYHHMMSS", Order::kFixedMdy, TimeUse::kTime},
};

// Linear search; the first name equal to `normalized` (ignoring case) wins, and nullptr means the
// format is unknown.
const InputForm* inputFormOf(std::string_view normalized) {
  for (const InputForm& f : kInputForms) {
    if (equalsIgnoreCase(f.name, normalized)) return &f;
  }
  return nullptr;
}

// Century insertion of ADD_1900 / ADD_2000.  False when nothing changes.
bool insertCentury(std::string* value, std::string_view inputFormat, std::string_view century) {
  // Exactly six characters, all digits. "25-1-31" or "2501311" are left alone.
  if (value->size() != 6) return false;
  if (fixedNumber(*value, 0, 6) < 0) return false;  // only a date of six digits gets a century
  if (equalsIgnoreCase(inputFormat, "YYMMDD") || equalsIgnoreCase(inputFormat, "YYDDMM")) {
    // YYMMDD "250131" with century "20" becomes "20250131".
    value->insert(0, century);
    return true;
  }
  if (equalsIgnoreCase(inputFormat, "MMDDYY") || equalsIgnoreCase(inputFormat, "DDMMYY")) {
    // MMDDYY "013125" becomes "0131" + "20" + "25" = "01312025".
    value->insert(4, century);
    return true;
  }
  return false;
}

// An afternoon time "...hh:mm PM" of an input format beginning YYYYMM: the
// hour goes to the 24-hour clock and "PM" goes.
void takeAfternoon(std::string* value, std::string_view inputFormat) {
  std::string& v = *value;
  // Needs more than five characters and an input format starting YYYYMM.
  if (v.size() <= 5 || !startsWithIgnoreCase(inputFormat, "YYYYMM")) return;
  if (upper(v[v.size() - 2]) != 'P' || upper(v[v.size() - 1]) != 'M') return;
  // The search begins at index 6, so colon - 2 is at least 4 and both hour characters exist. colon
  // + 2 < size ensures characters follow the colon.
  const std::size_t colon = v.find(':', 6);
  if (colon == std::string::npos || colon + 2 >= v.size()) return;
  char hi = v[colon - 2];
  const char lo = v[colon - 1];
  // A blank tens place counts as 0. "20250131 3:45 PM" has v[8] = ' ' and v[9] = '3', giving hour
  // 15. The write overwrites the blank, and after "PM" and the trailing blank go the value is
  // "2025013115:45".
  if (hi == ' ') hi = '0';
  if (!isDigit(hi) || !isDigit(lo)) return;
  int hour = (hi - '0') * 10 + (lo - '0');
  // 12 PM stays 12; an hour already 12 or above is not raised again.
  if (hour < 12) hour += 12;
  v[colon - 2] = static_cast<char>('0' + hour / 10);
  v[colon - 1] = static_cast<char>('0' + hour % 10);
  v.resize(v.size() - 2);
  v = trimmed(v);
}

// The time of a separated value: hh:mm at the first ":" from index 3, the
// seconds after a second ":", milliseconds four characters after that.
void readSeparatedTime(std::string_view v, DateParts* p) {
  // The search starts at index 3, so `first` is at least 3 and the two characters before it exist.
  const std::size_t first = v.size() > 3 ? v.find(':', 3) : std::string_view::npos;
  if (first == std::string_view::npos) return;
  // Only the two characters before the colon form the hour; numberAt skips a leading blank, so "
  // 9:05" gives 9.
  p->hour = clampInt(numberAt(v.substr(first - 2, 2), 0));
  p->minute = clampInt(numberAt(v, first + 1, 2));
  const std::size_t second = v.find(':', first + 1);
  if (second == std::string_view::npos) return;
  p->second = clampInt(numberAt(v, second + 1, 2));
  // Milliseconds only when the third character after the seconds' colon is "." or a blank.
  // "31/01/2025 14:05:09.250" gives 14, 5, 9 and 250.
  if (second + 3 < v.size() && (v[second + 3] == '.' || v[second + 3] == ' ')) {
    p->millis = clampInt(numberAt(v, second + 4, 3));
  }
}

// The characters readDate accepts between the three numbers of a separated date.
bool isDateSeparator(char c) { return c == '/' || c == '-' || c == ' '; }

// Reads `v` by input form `form`.  False when it cannot be read.
bool readDate(std::string_view v, const InputForm& form, std::string_view normalized,
              DateParts* out) {
  // Default-constructed parts; the time fields stay at DateParts' defaults unless the form has a
  // time.
  DateParts p;
  // Fixed forms read digits at fixed offsets and need every one of them. "MMDDYYYY" takes the
  // month from 0, the day from 2 and the year from 4.
  if (form.order == Order::kFixedYmd || form.order == Order::kFixedMdy) {
    const bool ymd = form.order == Order::kFixedYmd;
    p.year = fixedNumber(v, ymd ? 0 : 4, 4);
    p.month = fixedNumber(v, ymd ? 4 : 0, 2);
    p.day = fixedNumber(v, ymd ? 6 : 2, 2);
    if (p.year < 0 || p.month < 0 || p.day < 0) return false;
    if (form.time != TimeUse::kNone) {
      p.hour = fixedNumber(v, 8, 2);
      p.minute = fixedNumber(v, 10, 2);
      // Only the 14-character names carry seconds; the 12-character ones get 0.
      p.second = normalized.size() > 12 ? fixedNumber(v, 12, 2) : 0;
      if (p.hour < 0 || p.minute < 0 || p.second < 0) return false;
    }
    *out = p;
    return true;
  }

  // Separated forms read three numbers, each after the first "/", "-" or blank that follows the
  // previous one.
  bool found1 = false, found2 = false, found3 = false;
  const long long first = numberAt(v, 0, 18, &found1);
  long long second = 0, third = 0;
  std::size_t sep = 0;
  while (sep < v.size() && !isDateSeparator(v[sep])) ++sep;
  if (sep < v.size()) {
    second = numberAt(v, sep + 1, 18, &found2);
    std::size_t sep2 = sep + 1;
    // The second number's own digits first, then the separator behind them.
    while (sep2 < v.size() && v[sep2] == ' ') ++sep2;
    while (sep2 < v.size() && !isDateSeparator(v[sep2])) ++sep2;
    // The third number takes at most four digits. "31/01/202514:05" yields 2025 and leaves 14:05
    // to readSeparatedTime.
    if (sep2 < v.size()) third = numberAt(v, sep2 + 1, 4, &found3);
  }
  // A third number of 0 stands for a two-digit year 00.
  const bool twoDigitYear =
      startsWithIgnoreCase(normalized, "YY/") ||
      (normalized.size() > 5 && platform::equalsIgnoreCase(normalized.substr(5, 3), "/YY"));
  // All three numbers must be present.
  if (!found1 || !found2 || !found3) return false;
  // The first two must be at least 1. A third number of 0 is accepted only when twoDigitYear
  // holds, which is true for names starting "YY/" and for names with "/YY" at index 5.
  if (first < 1 || second < 1 || third < 0 || (third == 0 && !twoDigitYear)) return false;
  // Out-of-range values are clamped rather than wrapped; validDate rejects them later.
  const int a = clampInt(first), b = clampInt(second), c = clampInt(third);
  // "01/31/25" as MM/DD/YY gives a = 1, b = 31, c = 25, so year 25, month 1 and day 31; FormatDate
  // widens the year to 1925.
  switch (form.order) {
    case Order::kYmd: p.year = a, p.month = b, p.day = c; break;
    case Order::kMdy: p.year = c, p.month = a, p.day = b; break;
    case Order::kDmy: p.year = c, p.month = b, p.day = a; break;
    default: return false;
  }
  if (form.time != TimeUse::kNone) {
    p.hour = 0;  // a missing hour counts as 0
    readSeparatedTime(v, &p);
    // Only forms with ".mmm" keep milliseconds.
    if (form.time != TimeUse::kTimeMillis) p.millis = 0;
  }
  *out = p;
  return true;
}

// ---------------------------------------------------------------------------
// Output formats

bool formatDateOnly(std::string* out, const std::string& name, int y, int m, int d, char sep) {
  // Recognizes five date-only names; sep replaces each "/". Any other name returns false, which
  // makes the conversion fail.
  if (equalsIgnoreCase(name, "YYYYMMDD")) {
    *out = printed("%04d%02d%02d", y, m, d);
  } else if (equalsIgnoreCase(name, "YYYYDDMM")) {
    *out = printed("%04d%02d%02d", y, d, m);
  } else if (equalsIgnoreCase(name, "YYYY/MM/DD")) {
    *out = printed("%04d%c%02d%c%02d", y, sep, m, sep, d);
  } else if (equalsIgnoreCase(name, "MM/DD/YYYY")) {
    *out = printed("%02d%c%02d%c%04d", m, sep, d, sep, y);
  } else if (equalsIgnoreCase(name, "DD/MM/YYYY")) {
    *out = printed("%02d%c%02d%c%04d", d, sep, m, sep, y);
  } else {
    return false;
  }
  return true;
}

// name is already normalized. Here "DD/MM/YYYY" prints the time with seconds, while "MM/DD/YYYY"
// and "YYYY/MM/DD" print the date alone.
bool formatDateTime(std::string* out, const std::string& name, const DateParts& p, int y,
                    char sep) {
  const int m = p.month, d = p.day, h = p.hour, mi = p.minute, s = p.second;
  // Each name is compared ignoring case, so "yyyymmddHHMM" matches too.
  auto is = [&](std::string_view n) { return equalsIgnoreCase(name, n); };
  if (is("YYYYMMDDhhmm")) {
    *out = printed("%04d%02d%02d%02d%02d", y, m, d, h, mi);
  } else if (is("YYYYMMDDhhmmss")) {
    *out = printed("%04d%02d%02d%02d%02d%02d", y, m, d, h, mi, s);
  } else if (is("YYYYMMDDhhmmssmmm")) {
    *out = printed("%04d%02d%02d%02d%02d%02d%03d", y, m, d, h, mi, s, p.millis);
  } else if (is("YYYYDDMMhhmm")) {
    *out = printed("%04d%02d%02d%02d%02d", y, d, m, h, mi);
  } else if (is("YYYYDDMMhhmmss")) {
    *out = printed("%04d%02d%02d%02d%02d%02d", y, d, m, h, mi, s);
  } else if (is("DD/MM/YYYY/hh:mm")) {
    *out = printed("%02d%c%02d%c%04d %02d:%02d", d, sep, m, sep, y, h, mi);
  } else if (is("DD/MM/YYYY") || is("DD/MM/YYYY/hh:mm:ss")) {
    *out = printed("%02d%c%02d%c%04d %02d:%02d:%02d", d, sep, m, sep, y, h, mi, s);
  } else if (is("MM/DD/YYYY")) {
    *out = printed("%02d%c%02d%c%04d", m, sep, d, sep, y);
  } else if (is("MM/DD/YYYYhh:mm")) {
    *out = printed("%02d%c%02d%c%04d%02d:%02d", m, sep, d, sep, y, h, mi);
  } else if (is("MM/DD/YYYY/hh:mm")) {
    *out = printed("%02d%c%02d%c%04d %02d:%02d", m, sep, d, sep, y, h, mi);
  } else if (is("MM/DD/YYYY/hh:mm:ss")) {
    *out = printed("%02d%c%02d%c%04d %02d:%02d:%02d", m, sep, d, sep, y, h, mi, s);
  } else if (is("YYYY/MM/DD")) {
    *out = printed("%04d%c%02d%c%02d", y, sep, m, sep, d);
  } else if (is("YYYY/MM/DD/hh:mm")) {
    *out = printed("%04d%c%02d%c%02d %02d:%02d", y, sep, m, sep, d, h, mi);
  } else if (is("YYYY/MM/DD/hh:mm:ss")) {
    *out = printed("%04d%c%02d%c%02d %02d:%02d:%02d", y, sep, m, sep, d, h, mi, s);
  } else {
    // No date-time name matched; FormatDate then tries the date-only names.
    return false;
  }
  return true;
}

// Days (and seconds) from `birth` to now; false for a birth in the future.
bool ageOf(const DateParts& birth, const DateEnv& env, long long* days, long long* seconds) {
  // Both dates use dayNumber, so the day count ignores leap days.
  const Today today = todayOf(env.now);
  *days = today.day - dayNumber(WidenYear(birth.year), birth.month, birth.day);
  // A birth after today returns false and leaves no age.
  if (*days < 0) return false;
  const long long birthSecond =
      birth.hour >= 0 ? birth.hour * 3600LL + birth.minute * 60LL + birth.second : 0;
  *seconds = *days * 86400 + today.secondOfDay - birthSecond;
  if (*seconds < 0) *seconds = 0;  // born earlier today, at a later hour than now
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

AgeThresholds ParseAgeThresholds(std::string_view bytes) {
  // Each of the three thresholds starts unset.
  AgeThresholds t{kUnsetThreshold, kUnsetThreshold, kUnsetThreshold};
  bytes = bytes.substr(0, kThresholdBytes);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = upper(bytes[i]);
    // Reading stops at NUL, CR or an "L", even inside the 25 bytes.
    if (c == '\0' || c == '\r' || c == 'L') break;
    ++i;
    // Only Y, M, W and D are followed by a number. Other characters are skipped, and D's number is
    // read but stored nowhere.
    if (c != 'Y' && c != 'M' && c != 'W' && c != 'D') continue;
    bool found = false;
    // Up to nine digits after the letter, after any blanks. "Y730M60W14" gives years 730, months
    // 60 and weeks 14.
    const int n = clampInt(numberAt(bytes, i, 9, &found));
    while (i < bytes.size() && (isDigit(bytes[i]) || bytes[i] == ' ')) ++i;
    if (!found) continue;
    if (c == 'Y') t.years = n;
    if (c == 'M') t.months = n;
    if (c == 'W') t.weeks = n;
  }
  return t;
}

// Returns a value-initialized AgeThresholds when there is no folder, no file, or the file cannot
// be opened or read.
AgeThresholds ReadAgeThresholds(std::string_view engineFolder) {
  if (engineFolder.empty()) return {};  // no engine folder: never the working folder's file
  const std::string path = platform::joinPath(engineFolder, "MakeDisk.kvn");
  if (!platform::fileExists(path)) return {};
  platform::File file;
  if (!platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                            platform::Disposition::kOpenExisting, &file)
           .isOk()) {
    return {};
  }
  // Reads at most 25 bytes from offset 0; `got` may be fewer for a short file.
  char buffer[kThresholdBytes];
  std::size_t got = 0;
  if (!file.readAt(0, buffer, sizeof buffer, &got).isOk()) return {};
  return ParseAgeThresholds(std::string_view(buffer, got));
}

// Two-digit years 11 to 99 go to 1911 to 1999. Years 0 to 10 and 100 to 999 gain 2000, so 10
// becomes 2010 and 150 becomes 2150. Any other year is returned unchanged.
int WidenYear(int year) {
  if (year >= 11 && year <= 99) return year + 1900;
  if (year >= 0 && year < 1000) return year + 2000;
  return year;
}

bool AgeFromDate(std::string* out, const DateParts& birth, std::string_view unit,
                 const DateEnv& env) {
  long long days = 0, seconds = 0;
  const std::string u(unit);
  auto is = [&](std::string_view n) { return equalsIgnoreCase(u, n); };
  // The unit may carry text after this prefix; "_Name" there names the variable that receives the
  // chosen unit word.
  constexpr std::string_view kMixed = "AgeInYearOthersIfZero";
  const bool mixed = startsWithIgnoreCase(u, kMixed);
  // An unknown unit returns false before any date work is done.
  if (!mixed && !is("AgeInYear") && !is("AgeInMonth") && !is("AgeInWeek") && !is("AgeInDay") &&
      !is("AgeInHour") && !is("AgeInMinute") && !is("AgeInSecond")) {
    return false;
  }
  // "AgeInDay" needs no branch below: n already holds the days.
  if (!validDate(birth) || !ageOf(birth, env, &days, &seconds)) return false;
  long long n = days;
  if (mixed) {
    const AgeThresholds& t = env.thresholds;
    std::string_view word;
    // The thresholds are in days and are tried in order: years, then months, then weeks, with days
    // as the last choice.
    if (days >= t.years) {
      n = days / 365;
      word = "Years";
    } else if (days >= t.months) {
      // Before dividing by 30, 11, 5, 2 or 0 days come off, depending on the age. 400 days loses
      // 5, so (400 - 5) / 30 = 13 months.
      const long long less = days >= 731 ? 11 : days > 365 ? 5 : days > 182 ? 2 : 0;
      n = (days - less) / 30;
      word = "Months";
    } else if (days >= t.weeks) {
      n = days / 7;
      word = "Weeks";
    } else {
      // An age of 0 days is reported as 1 day.
      n = std::max<long long>(days, 1);
      word = "Days";
    }
    // For "AgeInYearOthersIfZero_UNIT", name is "_UNIT". If the variables hold UNIT, it receives
    // "Years", "Months", "Weeks" or "Days".
    std::string_view name = std::string_view(u).substr(kMixed.size());
    if (!name.empty() && name.front() == '_' && env.variables != nullptr) {
      if (std::string* variable = namedVariable(*env.variables, name.substr(1))) {
        *variable = std::string(word);
      }
    }
  } else if (is("AgeInYear")) {
    // Years of 365 days and months of 30 days; hours, minutes and seconds come from the second
    // count, which includes the time of day.
    n = days / 365;
  } else if (is("AgeInMonth")) {
    n = days / 30;
  } else if (is("AgeInWeek")) {
    n = days / 7;
  } else if (is("AgeInHour")) {
    n = seconds / 3600;
  } else if (is("AgeInMinute")) {
    n = seconds / 60;
  } else if (is("AgeInSecond")) {
    n = seconds;
  }
  *out = std::to_string(n);
  return true;
}

bool FormatDate(std::string* out, std::string_view outputFormat, const DateParts& parts,
                char separator, const DateEnv& env) {
  // Validity comes first, so every branch below works on an in-range date.
  if (!validDate(parts)) return false;
  // "-" and blanks become "/", so the name can match the table names. The age unit passed on below
  // is this normalized name.
  const std::string name = normalizedName(outputFormat);
  const int year = WidenYear(parts.year);
  if (startsWithIgnoreCase(name, "AgeIn")) return AgeFromDate(out, parts, name, env);
  // Seconds on dayNumber's scale; a value without a time counts its hour as 0.
  if (equalsIgnoreCase(name, "Date2Second")) {
    const long long h = parts.hour >= 0 ? parts.hour : 0;
    const long long s = dayNumber(year, parts.month, parts.day) * 86400 + h * 3600 +
                        parts.minute * 60LL + parts.second;
    *out = std::to_string(s);
    return true;
  }
  // An age of under 365 days moves the year back by one. A birth of 2025-03-01 seen on 2025-06-01
  // (92 days) gives "20240301".
  if (equalsIgnoreCase(name, "MakeDOB1IfLess")) {
    long long days = 0, seconds = 0;
    if (!ageOf(parts, env, &days, &seconds)) return false;
    *out = printed("%04d%02d%02d", days / 365 == 0 ? year - 1 : year, parts.month, parts.day);
    return true;
  }
  // Date-time names are tried only when the parts carry a time.
  if (parts.hour >= 0) {
    if (formatDateTime(out, name, parts, year, separator)) return true;
  }
  // A date and time written in a date-only form loses its time.
  return formatDateOnly(out, name, year, parts.month, parts.day, separator);
}

bool ConvertDate(std::string* value, std::string_view inputFormat, std::string_view argument,
                 std::size_t size, const DateEnv& env) {
  // A value that is empty or all blanks fails at once.
  std::string v = trimmed(*value);
  if (v.empty()) return false;
  // The century is the argument's characters 4 and 5, "19" or "20". The result is cut to `size`.
  if (equalsIgnoreCase(argument, "ADD_1900") || equalsIgnoreCase(argument, "ADD_2000")) {
    if (!insertCentury(&v, inputFormat, argument.substr(4, 2))) return false;
    *value = v.substr(0, size);
    return true;
  }
  // This runs on the raw value, before the input format is looked up.
  takeAfternoon(&v, inputFormat);
  const std::string input = normalizedName(inputFormat);
  // The first "-", blank or "/" in the argument separates the output; "DD-MM-YYYY" writes
  // "31-01-2025". The default is "/".
  char separator = '/';
  for (char c : argument) {
    if (c == '-' || c == ' ' || c == '/') {
      separator = c;
      break;
    }
  }
  const InputForm* form = inputFormOf(input);
  if (form == nullptr) return false;
  DateParts parts;
  if (!readDate(v, *form, input, &parts)) return false;
  // A date-only form marks its parts as having no time. validDate then skips the time fields, and
  // FormatDate skips the date-time names.
  if (form->time == TimeUse::kNone) parts.hour = -1;
  std::string out;
  if (!FormatDate(&out, argument, parts, separator, env)) return false;
  *value = out.substr(0, size);
  return true;
}

// `format` is compared as given, without normalizing, which is why the "/", "-" and blank
// spellings are all listed.
std::string FormatNow(std::string_view format, std::time_t now, std::uint32_t tick) {
  static constexpr struct {
    std::string_view name;
    const char* strftime;
  } kForms[] = {
      {"YYYY/MM/DD hh:mm", "%Y/%m/%d %H:%M"},
      {"YYYY/MM/DD hh:mm:ss", "%Y/%m/%d %H:%M:%S"},
      {"YYYY/MM/DD", "%Y/%m/%d"},
      {"MM/DD/YYYY hh:mm", "%m/%d/%Y %H:%M"},
      {"MM/DD/YYYY hh:mm:ss", "%m/%d/%Y %H:%M:%S"},
      {"MM/DD/YYYY", "%m/%d/%Y"},
      {"YYYY-MM-DD hh:mm", "%Y-%m-%d %H:%M"},
      {"YYYY-MM-DD hh:mm:ss", "%Y-%m-%d %H:%M:%S"},
      {"YYYY-MM-DD", "%Y-%m-%d"},
      {"MM-DD-YYYY hh:mm", "%m-%d-%Y %H:%M"},
      {"MM-DD-YYYY hh:mm:ss", "%m-%d-%Y %H:%M:%S"},
      {"MM-DD-YYYY", "%m-%d-%Y"},
      {"DD-MM-YYYY", "%d-%m-%Y"},
      {"DD MM YYYY", "%d %m %Y"},
      {"DD/MM/YYYY", "%d/%m/%Y"},
      {"DD-MM-YYYY hh:mm", "%d-%m-%Y %H:%M"},
      {"DD/MM/YYYY hh:mm", "%d-%m-%Y %H:%M"},
      {"DD MM YYYY hh:mm", "%d-%m-%Y %H:%M"},
      {"DD-MM-YYYY hh:mm:ss", "%d-%m-%Y %H:%M:%S"},
      {"DD/MM/YYYY hh:mm:ss", "%d-%m-%Y %H:%M:%S"},
      {"DD MM YYYY hh:mm:ss", "%d-%m-%Y %H:%M:%S"},
      {"YYYYMMDDhhmmss", "%Y%m%d%H%M%S"},
      {"YYYYMMDDhhmmssmls", "%Y%m%d%H%M%S"},
  };
  // An unknown format prints year, month, day, hour and minute with no separators.
  const char* pattern = "%Y%m%d%H%M";
  for (const auto& f : kForms) {
    if (equalsIgnoreCase(f.name, format)) {
      pattern = f.strftime;
      break;
    }
  }
  std::string out = platform::formatLocalTime(pattern, now);
  // The "mls" form appends the tick modulo 1000 as three digits, so tick 123456 adds "456".
  if (equalsIgnoreCase(format, "YYYYMMDDhhmmssmls")) out += printed("%03u", tick % 1000u);
  // The result is cut to kNowLength characters.
  if (out.size() > kNowLength) out.resize(kNowLength);
  return out;
}

// Seconds times 1000 plus the tick's last three digits; a time before the epoch counts as 0. With
// now = 100 and tick 1999 the value is 100999; if *last is already 100999 the result is 101000.
std::uint64_t NextTimestamp(std::time_t now, std::uint32_t tick, std::uint64_t* last) {
  const std::uint64_t seconds = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  std::uint64_t value = seconds * 1000u + tick % 1000u;
  // The tick's milliseconds are not those of the calendar second: within
  // one second they can wrap below the previous value.  A time stamp never
  // repeats or goes back.
  if (value <= *last) value = *last + 1;
  *last = value;
  return value;
}

// Nothing is changed, and false is returned, unless the number has 7 or at least 10 digits.
bool FormatPhone(std::string* value) {
  const std::string v = trimmed(*value);
  std::string digits;
  std::string suffix;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The first letter ends the digits. Up to 20 characters from it become a suffix, and anything
    // beyond is dropped.
    if (isLetter(v[i])) {
      suffix = v.substr(i, kPhoneSuffix);
      break;
    }
    // Characters that are neither digits nor letters are dropped.
    if (isDigit(v[i]) && digits.size() < kPhoneDigits) digits.push_back(v[i]);
  }
  const std::size_t n = digits.size();
  std::string out;
  // Seven digits give "555-1234".
  if (n == 7) {
    out = digits.substr(0, 3) + "-" + digits.substr(3);
  } else if (n >= 10) {
    const std::string_view last10 = std::string_view(digits).substr(n - 10);
    const std::string local = "(" + std::string(last10.substr(0, 3)) + ")" +
                              std::string(last10.substr(3, 3)) + "-" +
                              std::string(last10.substr(6));
    if (n == 10) out = local;
    else if (n == 11) out = digits.substr(0, 1) + "-" + local;
    else out = digits.substr(0, n - 10) + " " + local;
  } else {
    // 8 or 9 digits, or fewer than 7, fail.
    return false;
  }
  *value = out + suffix;
  return true;
}

// An A or P is required; the result has the 24-hour hour followed only by the digits after the
// colon.
bool CivilToMilitary(std::string* value) {
  std::string v = trimmed(*value);
  // Only values of 3 to 35 characters after trimming are taken.
  if (v.size() < 3 || v.size() > 35) return false;
  std::size_t letter = std::string::npos;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The last A or P in the value decides between morning and afternoon.
    if (upper(v[i]) == 'A' || upper(v[i]) == 'P') letter = i;
  }
  if (letter == std::string::npos) return false;
  const bool afternoon = upper(v[letter]) == 'P';
  std::size_t colon = v.find(':');
  // Without a usable colon, one is inserted before the two digits ahead of the letter. "0830PM"
  // becomes "08:30PM", and "830 PM" becomes "8:30 PM".
  if ((colon == std::string::npos || colon == 0) && letter > 3) {
    // "0830PM" / "830 PM": the minutes are the two digits before the letter.
    const std::size_t at = v[letter - 1] == ' ' ? letter - 3 : letter - 2;
    v.insert(at, ":");
    colon = at;
    ++letter;
  }
  // The colon must exist, must not start the value and must come before the letter.
  if (colon == std::string::npos || colon == 0 || colon > letter) return false;
  std::size_t hourEnd = colon;
  if (v[hourEnd - 1] == ' ') --hourEnd;
  // Up to two characters before the colon (after one blank) form the hour.
  const std::size_t hourStart = hourEnd >= 2 ? hourEnd - 2 : 0;
  bool found = false;
  int hour = clampInt(numberAt(v.substr(hourStart, hourEnd - hourStart), 0, 2, &found));
  if (!found || hour < 0 || hour > 23) return false;
  // 1 PM to 11 PM gain 12; 12 PM stays 12.
  if (afternoon && hour < 12) hour += 12;
  if (!afternoon && hour == 12) hour = 0;  // 12:15 AM is a quarter past midnight
  std::string out;
  // Text ahead of the hour is kept only when the hour starts at index 7 or later.
  if (hourStart >= 7) out = v.substr(0, hourStart);
  out += printed("%02d", hour);
  // Only the digits after the colon follow the hour, so "08:30:15 PM" becomes "20" + "3015" =
  // "203015".
  for (std::size_t i = colon + 1; i < v.size(); ++i) {
    if (isDigit(v[i])) out.push_back(v[i]);
  }
  // Blanks in the kept leading text are removed.
  out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
  if (out.size() > kMilitaryLength) out.resize(kMilitaryLength);
  *value = out;
  return true;
}

// The hour must be the first two characters (after one is added to a three- or five-digit value),
// and a colon, if any, must be at index 2.
bool MilitaryToCivil(std::string* value) {
  std::string v = trimmed(*value);
  // Only values of 3 to 12 characters after trimming are taken.
  if (v.size() < 3 || v.size() > 12) return false;
  for (char c : v) {
    // Any "M" (as in AM or PM) makes the value count as already civil, and it is refused.
    if (upper(c) == 'M') return false;
  }
  const bool hasColon = v.find(':') != std::string::npos;
  // "930" and "93015": an hour of one digit.
  if (!hasColon && (v.size() == 3 || v.size() == 5)) v.insert(0, "0");
  if (!hasColon && v.size() == 2) return false;
  // Hours 00 to 23 only; 12 to 23 become PM.
  const int hourValue = fixedNumber(v, 0, 2);
  if (hourValue < 0 || hourValue > 23) return false;
  int hour = hourValue;
  const char* suffix = hour > 11 ? "PM" : "AM";
  if (hour > 12) hour -= 12;
  if (hour == 0) hour = 12;  // 00:15 is 12:15 AM
  std::string out;
  if (hasColon) {
    const std::size_t colon = v.find(':');
    // With a colon, everything from the colon on is kept: "14:30" gives "02:30 PM".
    if (colon != 2) return false;
    out = printed("%02d", hour) + v.substr(colon) + " " + suffix;
  } else {
    for (std::size_t i = 2; i < v.size(); ++i) {
      // Characters 2 to 5 must be digits; from index 6 on any text is copied after a ":".
      if (i < 6 && !isDigit(v[i])) return false;
    }
    // "1430" gives "02:30 PM", "930" (made "0930") gives "09:30 AM", and "143015123" gives
    // "02:30:15:123 PM".
    if (v.size() == 4) {
      out = printed("%02d:%c%c %s", hour, v[2], v[3], suffix);
    } else if (v.size() == 6) {
      out = printed("%02d:%c%c:%c%c %s", hour, v[2], v[3], v[4], v[5], suffix);
    } else {
      out = printed("%02d:%c%c:%c%c:", hour, v[2], v[3], v[4], v[5]) + v.substr(6) + " " + suffix;
    }
  }
  *value = out;
  return true;
}

// Accepts YYMMDD or YYYYMMDD and writes the two-digit year and the day of the year as YYDDD.
bool JulianFromDate(std::string* value) {
  const std::string& v = *value;
  if (v.size() != 6 && v.size() != 8) return false;
  const std::size_t yearDigits = v.size() - 4;
  const int year = fixedNumber(v, 0, yearDigits);
  const int month = fixedNumber(v, yearDigits, 2);
  const int day = fixedNumber(v, yearDigits + 2, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1) return false;
  // The leap year is decided by the two-digit year alone, so 1900 and 2100 count as leap here.
  const int yy = year % 100;
  const int* before = yy % 4 == 0 ? kLeapDaysBefore : kDaysBefore;
  // The month's length comes from the chosen table. "20240301" gives 24 and 60 + 1, so "24061".
  if (day > before[month] - before[month - 1]) return false;
  *value = printed("%02d%03d", yy, before[month - 1] + day);
  return true;
}

std::string JulianDateCounter(std::string_view mappingPath, std::time_t now, std::string* problem,
                              int lockWaitMs) {
  // Today's local date as YYDDD, by the same two-digit leap rule as JulianFromDate.
  const std::tm t = platform::localTime(now);
  const int yy = (t.tm_year + 1900) % 100;
  const int* before = yy % 4 == 0 ? kLeapDaysBefore : kDaysBefore;
  const std::string date = printed("%02d%03d", yy, before[std::clamp(t.tm_mon, 0, 11)] + t.tm_mday);

  std::string path(mappingPath);
  const std::size_t dot = path.rfind('.');
  // An extension is dropped only when its dot lies in the file name, not in a folder name.
  if (dot != std::string::npos && dot >= platform::nameStart(path)) path.resize(dot);
  const std::string work = path + ".!CN";
  const std::string lockPath = path + ".CNL";
  path += ".CNT";

  // Two engines on one mapping (/B) take turns: the count is read, raised
  // and written under an exclusive lock on a lock file beside the counter
  // (the counter itself is replaced by each use, so it cannot carry the lock).
  platform::File lock;
  platform::Status locked;
  // Each sharing violation waits 10 ms and retries until lockWaitMs has passed. Any other status
  // ends the loop at once.
  for (int waited = 0;; waited += kLockRetryMs) {
    locked = platform::File::open(lockPath, platform::Access::kReadWrite,
                                  platform::Share::kExclusive,
                                  platform::Disposition::kOpenAlways, &lock);
    if (locked.code() != platform::StatusCode::kSharingViolation || waited >= lockWaitMs) break;
    platform::sleepMs(kLockRetryMs);
  }
  // Every failure returns the date with the count "_000000" and describes the cause in *problem.
  if (!locked.isOk()) {
    *problem = "Day counter cannot be locked: " + locked.toString();
    return date + "_000000";
  }

  std::string bytes;
  const platform::Status read = platform::readWholeFile(path, &bytes);
  // A counter file that does not exist yet is not an error; the count then starts at 1.
  if (!read.isOk() && read.code() != platform::StatusCode::kNotFound) {
    *problem = "Day counter cannot be read: " + read.toString();
    return date + "_000000";
  }
  std::uint32_t count = 0;
  // The record is a four-byte little-endian count followed by the YYDDD date. A count is continued
  // only when the stored date is today's; otherwise it restarts at 1.
  if (bytes.size() >= 9 && equalsIgnoreCase(std::string_view(bytes).substr(4, 5), date)) {
    count = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
  }
  // The count stops at the largest uint32 rather than wrapping to 0.
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  std::string record(4, '\0');
  // The count is stored low byte first, matching the read above.
  for (int i = 0; i < 4; ++i) record[i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  record += date;
  // Work file, synced, renamed over the counter, folder synced: the counter
  // file always holds a whole count, and a count handed out is on the disk.
  platform::Status s = platform::writeWholeFile(work, record, /*sync=*/true);
  if (s.isOk()) s = platform::replaceFile(work, path);
  if (s.isOk()) s = platform::syncFolder(platform::folderOf(path));
  if (!s.isOk()) {
    (void)platform::deleteFile(work);  // best effort: the next use writes it again
    *problem = "Day counter cannot be written: " + s.toString();
    return date + "_000000";
  }
  // The count has at least six digits, so day 25031 with count 7 gives "25031_000007".
  return date + printed("_%06u", count);
}

namespace {

// Every fourth year is leap, including 1900 and 2100.
bool leapByFour(long long y) { return y % 4 == 0; }

// Days before 1 January of `year` (from year 1), every fourth year a leap year.
long long daysBeforeYear(long long year) { return (year - 1) * 365 + (year - 1) / 4; }

// A date and hour moved by `hours`, leap years by the rule of four.
bool moveHours(int* year, int* month, int* day, int* hour, long long hours) {
  const long long limit = 24LL * 366 * 10000;  // beyond any four-digit year
  if (hours > limit || hours < -limit) return false;
  const int* before = leapByFour(*year) ? kLeapDaysBefore : kDaysBefore;
  // Hours since 1 January of year 1 at 00:00, plus the shift.
  long long total = (daysBeforeYear(*year) + before[*month - 1] + *day - 1) * 24 + *hour + hours;
  if (total < 0) return false;
  const long long days = total / 24;
  *hour = static_cast<int>(total % 24);
  // The year is estimated from four-year cycles of 1461 days, then moved forward while the
  // remaining days exceed that year's length.
  long long y = days / 1461 * 4 + 1;  // four-year cycles of 1461 days
  long long rest = days - daysBeforeYear(y);
  while (rest >= (leapByFour(y) ? 366 : 365)) {
    rest -= leapByFour(y) ? 366 : 365;
    ++y;
  }
  // Results outside years 1 to 9999 fail, and the inputs are left unchanged.
  if (y < 1 || y > 9999) return false;
  const int* table = leapByFour(y) ? kLeapDaysBefore : kDaysBefore;
  int m = 1;
  while (m < 12 && rest >= table[m]) ++m;
  *year = static_cast<int>(y);
  *month = m;
  *day = static_cast<int>(rest - table[m - 1] + 1);
  return true;
}

// The month's length follows the rule of four, so 1900-02-29 passes here.
bool validByFour(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  const int* table = leapByFour(year) ? kLeapDaysBefore : kDaysBefore;
  return day <= table[month] - table[month - 1];
}

}  // namespace

// The value must start YYYYMMDDhh. The hour is moved, and everything after those ten characters is
// copied back unchanged.
bool AddHours(std::string* value, long long hours) {
  const std::string& v = *value;
  int year = fixedNumber(v, 0, 4), month = fixedNumber(v, 4, 2), day = fixedNumber(v, 6, 2),
      hour = fixedNumber(v, 8, 2);
  // "2024123123" moved by 2 hours gives "2025010101".
  if (year < 1 || hour < 0 || hour > 23 || !validByFour(year, month, day)) return false;
  if (!moveHours(&year, &month, &day, &hour, hours)) return false;
  *value = printed("%04d%02d%02d%02d", year, month, day, hour) + v.substr(10);
  return true;
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, int m, int d) {
  // Counting starts in March, so January and February belong to the previous year and a leap day
  // falls at a year's end.
  y -= m <= 2;
  // Eras of 400 years, 146097 days each; the division rounds down for negative years too.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Day of the March-based year: March 1 is 0, and January 1 is 306.
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count of 1970-01-01 from era 0, so that date gives 0.
  return era * 146097 + doe - 719468;
}

// A GMT time stamp at the start of `v`: "YYYY-MM-DD" + separator + hour, or
// "YYYYMMDDhh".  `*hourAt` receives where the hour stands.
bool readGmtStamp(std::string_view v, int* year, int* month, int* day, int* hour,
                  std::size_t* hourAt, char* separator) {
  // The dashed form needs at least 13 characters and a non-digit at index 10 as the separator;
  // otherwise ten digits "YYYYMMDDhh" are read.
  if (v.size() >= 13 && v[4] == '-' && v[7] == '-' && !isDigit(v[10])) {
    *year = fixedNumber(v, 0, 4);
    *month = fixedNumber(v, 5, 2);
    *day = fixedNumber(v, 8, 2);
    *separator = v[10];
    *hourAt = 11;
  } else if (v.size() >= 10) {
    *year = fixedNumber(v, 0, 4);
    *month = fixedNumber(v, 4, 2);
    *day = fixedNumber(v, 6, 2);
    *separator = '\0';
    *hourAt = 8;
  } else {
    // Shorter values are not a GMT stamp.
    return false;
  }
  *hour = fixedNumber(v, *hourAt, 2);
  // Years 1800 to 2300 only. 29 February must also be a Gregorian leap day, which validByFour
  // alone would not require for 1900.
  return *year >= 1800 && *year <= 2300 && *hour >= 0 && *hour <= 23 &&
         validByFour(*year, *month, *day) && !(*month == 2 && *day == 29 && !gregorianLeap(*year));
}

}  // namespace

// The date and hour are moved by `hours`, or by the zone's offset when `hours` is 0; the text
// after the hour is kept.
bool ShiftGmtToLocal(std::string* value, long long hours) {
  const std::string& v = *value;
  int year = 0, month = 0, day = 0, hour = 0;
  std::size_t hourAt = 0;
  char separator = '\0';
  if (!readGmtStamp(v, &year, &month, &day, &hour, &hourAt, &separator)) return false;
  // An explicit shift must lie between -23 and 23 hours.
  if (hours <= -24 || hours >= 24) return false;
  long long shift = hours;
  if (hours == 0) {
    // The zone's offset at that instant (summer or winter time of the date
    // itself), in whole hours.
    const long long seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600LL;
    if (seconds < std::numeric_limits<std::time_t>::min() ||
        seconds > std::numeric_limits<std::time_t>::max()) {
      return false;
    }
    const long offset = platform::utcOffsetSeconds(static_cast<std::time_t>(seconds));
    // Zones whose offset is not a whole number of hours are refused.
    if (offset % 3600 != 0) return false;
    shift = offset / 3600;
  }
  if (!moveHours(&year, &month, &day, &hour, shift)) return false;
  // Minutes, seconds and anything else after the two hour digits are kept. "2025-07-01 10:30"
  // shifted by 2 becomes "2025-07-01 12:30".
  const std::string rest = v.substr(hourAt + 2);
  if (separator != '\0') {
    *value = printed("%04d-%02d-%02d%c%02d", year, month, day, separator, hour) + rest;
  } else {
    *value = printed("%04d%02d%02d%02d", year, month, day, hour) + rest;
  }
  return true;
}

}  // namespace morv
