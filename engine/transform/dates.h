// Dates, times, ages and telephone numbers: the value conversions behind
// the DT_ keyword, PHONEFORMAT, the civil and military clock forms, Julian
// dates and their daily counter, hour arithmetic, the shift of GMT time
// stamps to local time, and the current time of DontCare.
//
// Every conversion leaves the value as it was when it cannot parse it or a
// part is out of range; the functions say so by returning false.  Calendar
// arithmetic of dates and ages uses 365-day years and a fixed month table
// (the day number of a date is year x 365 + days before its month + day);
// only the Julian date and the hour arithmetic know leap years (every year
// divisible by 4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace morv {

struct RuleVariables;
struct MappingContext;

// Day counts from which the mixed age unit (AgeInYearOthersIfZero) tells an
// age in years, months or weeks.
struct AgeThresholds {
  int years = 1094;
  int months = 365;
  int weeks = 30;
};

// The thresholds that the first 25 bytes of an age thresholds file set: a
// letter Y, M or W (either case) followed by a number sets that threshold,
// D and its number are read and ignored, reading stops at a NUL, a CR or an
// "L".  Thresholds the text does not set are 99999.
AgeThresholds ParseAgeThresholds(std::string_view bytes);
// The thresholds of "MakeDisk.kvn" in `engineFolder`; the defaults (1094,
// 365, 30) when the file does not exist or cannot be read, or no folder is
// given.
AgeThresholds ReadAgeThresholds(std::string_view engineFolder);

// What the date conversions need beyond the value: "now" (ages count up to
// the local date of it) and where the mixed age unit leaves its unit word.
struct DateEnv {
  std::time_t now = 0;
  AgeThresholds thresholds;
  RuleVariables* variables = nullptr;  // null: the unit word is not stored
};

// A date, and a time when `hour` is not -1.
struct DateParts {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = -1;
  int minute = 0;
  int second = 0;
  int millis = 0;
};

// The year of a formatted date: 11..99 become 1911..1999, any other year
// below 1000 gets 2000 added (0..10 become 2000..2010).
int WidenYear(int year);

// The DT_ keyword: reads `*value` (trimmed) by `inputFormat` (the key
// after "DT_") and writes it in the form `argument` names (an output format,
// an age or Date2Second form, or ADD_1900 / ADD_2000 for the century of a
// six-character date), at most `size` characters.  False, with the value
// as it was, when it cannot be read or the form is unknown.
bool ConvertDate(std::string* value, std::string_view inputFormat, std::string_view argument,
                 std::size_t size, const DateEnv& env);

// Writes `parts` in output format `outputFormat` ("-", blank and "/" in the
// name all count as "/"; `separator` is written where the format has one).
// False (and `*out` untouched) for a name it does not know, a negative age,
// or a date out of range.
bool FormatDate(std::string* out, std::string_view outputFormat, const DateParts& parts,
                char separator, const DateEnv& env);

// An age of `birth` in `unit` (AgeInYear, AgeInMonth, AgeInWeek, AgeInDay,
// AgeInHour, AgeInMinute, AgeInSecond, AgeInYearOthersIfZero with an
// optional "_VV_n" / "_WW_n" naming the variable for the unit word).  False
// for a birth in the future or an unknown unit.
bool AgeFromDate(std::string* out, const DateParts& birth, std::string_view unit,
                 const DateEnv& env);

// The current local time `now` in a DontCare time format name (not
// TIMESTAMP); `tick` gives the milliseconds of YYYYMMDDhhmmssmls.  Any
// unknown name gives "%Y%m%d%H%M".  At most 50 characters.
std::string FormatNow(std::string_view format, std::time_t now, std::uint32_t tick);

// The TIMESTAMP value: milliseconds since 1970 from `now` and the tick
// count's milliseconds, made larger than `*last` when it would not be, and
// remembered in `*last`.
std::uint64_t NextTimestamp(std::time_t now, std::uint32_t tick, std::uint64_t* last);

// PHONEFORMAT: 7, 10, 11 or more digits in the usual North American
// groupings; text from the first letter on is kept behind.  False (value
// unchanged) for 6 or fewer, 8 or 9 digits.
bool FormatPhone(std::string* value);

// CIVIL2MILITARYTIME: "08:30 PM" -> "2030", "12:15 AM" -> "0015".
bool CivilToMilitary(std::string* value);
// MILITARY2CIVILTIME: "1430" -> "02:30 PM", "0015" -> "12:15 AM".
bool MilitaryToCivil(std::string* value);

// YYYYMMDD2JULIANDATE: YYMMDD or YYYYMMDD -> the two-digit year and the day
// of the year ("21066").
bool JulianFromDate(std::string* value);

// GETJULIANDATE_COUNTER: the two-digit year and day of the year of `now`,
// "_" and a six-digit counter of that day kept in the file named like the
// mapping with extension ".CNT" (a 32-bit count and the five-character date
// of its last use).  The file is replaced through a synced work file, so a
// power loss leaves either the old or the new count.  Engines sharing the
// mapping take turns through an exclusive lock on "<mapping>.CNL", waiting
// at most `lockWaitMs`.  When the file cannot be locked, read or written the
// counter part is "_000000" and `*problem` says why.
std::string JulianDateCounter(std::string_view mappingPath, std::time_t now, std::string* problem,
                              int lockWaitMs = 2000);

// ADDHOURS / SUBTRACTHOURS: the first ten characters (YYYYMMDDhh) moved by
// `hours`; the rest of the value stays behind.  False when they are no
// valid date and hour or the result leaves the years 1..9999.
bool AddHours(std::string* value, long long hours);

// ?1_GMT2LOCAL: a time stamp "YYYY-MM-DD", one separator character and the
// hour, or compact "YYYYMMDDhh", each followed by anything, moved from GMT
// to local time: by `hours` (below 24 either way), or with `hours` 0 by the
// local time zone's offset at that instant.  Years 1800 to 2300.
bool ShiftGmtToLocal(std::string* value, long long hours);

// ?1_GMT2LOCAL4INFILE: every time stamp of the input that follows a search
// text of the mapping's ?1_GMT2LOCAL4INFILE entries (the entry's argument,
// or ` time="`, `<StartTime>` and `<StopTime>` without one) is shifted as
// ShiftGmtToLocal does by the hours written after the keyword.  The input
// is rewritten through a synced work file that replaces it in one rename;
// an input already shifted (its content named in the ledger "<mapping>.GMT"
// beside the mapping) is left alone, so a kept input is never shifted twice.
// Returns the number of time stamps changed, 0 when none or no entry asks,
// -1 when the input could not be rewritten (logged; the input is as it was).
int ShiftInputTimesFromGmt(MappingContext& ctx, std::string_view inputPath);

}  // namespace morv
