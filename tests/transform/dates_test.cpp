// Date, time, age and phone conversions: tables of values through each
// conversion, "today" pinned with the platform clock and the local time zone
// set by the test.
#include "engine/transform/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "engine/rules/rule_variables.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/support/temp_folder.h"

namespace morv {
namespace {

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  // Copies the old TZ before setenv, as the string getenv returned may not survive the change.
  // previous_ stays empty when TZ was unset, so the destructor removes TZ instead.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> previous_;
};

// 2026-12-13 12:00:00 UTC, a Sunday.
constexpr std::time_t kNow = 1797163200;

// zone_ and fixed_ come first among the members, so UTC and the pinned clock are in force before
// env is filled. env.now is pinned too, and env.variables points at vars, where the _VV_ and _WW_
// age units leave their words.
class DatesTest : public ::testing::Test {
 protected:
  DatesTest() : zone_("UTC0"), fixed_(kNow) {
    env.now = kNow;
    env.variables = &vars;
  }
  // ConvertDate's result is dropped, so the tables see a refused conversion only as the value
  // unchanged.
  std::string convert(std::string_view in, std::string_view arg, std::string value) {
    (void)ConvertDate(&value, in, arg, 200, env);
    return value;
  }

  ScopedTimeZone zone_;
  platform::ScopedFixedTime fixed_;
  RuleVariables vars;
  DateEnv env;
};

// Checks the fixture itself: if the pinned clock or UTC were not in effect, every table below
// would fail for that reason alone.
TEST_F(DatesTest, PinnedClockIsTheDayTheTablesAssume) {
  EXPECT_EQ(platform::formatLocalTime("%Y-%m-%d %H:%M:%S", platform::calendarSeconds()),
            "2026-12-13 12:00:00");
}

// The ADD_ century goes where YY sits, so YYDDMM 053112 becomes 20053112 and MMDDYY 123105 becomes
// 12312005. A slash between date and time in the argument prints as a space, and an input form
// without milliseconds writes 000. Date2Second adds the time of day in seconds, so 00:01:01 is 61
// more than midnight. 2/29 passes only in a leap year.
TEST_F(DatesTest, ConvertDateTable) {
  const struct {
    const char* input;
    const char* argument;
    const char* value;
    const char* expected;
  } cases[] = {
      // Separated dates in every order, the separator taken from the argument.
      {"MM/DD/YYYY", "YYYYMMDD", "3/7/2021", "20210307"},
      {"MM/DD/YYYY", "DD-MM-YYYY", "3/7/2021", "07-03-2021"},
      {"MM-DD-YYYY", "YYYY MM DD", " 3-7-2021 ", "2021 03 07"},
      {"DD/MM/YYYY", "MM/DD/YYYY", "7/3/2021", "03/07/2021"},
      {"YYYY/MM/DD", "YYYYDDMM", "2021/3/7", "20210703"},
      // Two-digit years: 05 is 2005, 45 is 1945, 00 is 2000, 10 is 2010.
      {"MM/DD/YY", "YYYYMMDD", "3/7/05", "20050307"},
      {"MM/DD/YY", "YYYYMMDD", "3/7/45", "19450307"},
      {"MM/DD/YY", "YYYYMMDD", "3/7/00", "20000307"},
      {"YY/MM/DD", "YYYYMMDD", "10/3/7", "20100307"},
      // Century insertion only for six characters.
      {"YYMMDD", "ADD_1900", "991231", "19991231"},
      {"YYMMDD", "ADD_1900", "99123", "99123"},
      {"YYDDMM", "ADD_2000", "053112", "20053112"},
      {"MMDDYY", "ADD_2000", "123105", "12312005"},
      {"DDMMYY", "add_1900", "311299", "31121999"},
      {"YYYYMMDD", "ADD_2000", "991231", "991231"},
      // Compact forms.
      {"YYYYMMDD", "MM/DD/YYYY", "20210307", "03/07/2021"},
      {"MMDDYYYY", "YYYY-MM-DD", "03072021", "2021-03-07"},
      {"YYYYMMDDHHMMSS", "YYYY/MM/DD/hh:mm:ss", "20210307143005", "2021/03/07 14:30:05"},
      {"YYYYMMDDHHMM", "DD/MM/YYYY/hh:mm", "202103071430", "07/03/2021 14:30"},
      {"MMDDYYYYHHMM", "YYYYMMDDhhmm", "030720211430", "202103071430"},
      // Separated dates with a time.
      {"DD/MM/YYYY hh:mm", "YYYYMMDDhhmm", "07/03/2021 14:30", "202103071430"},
      {"DD/MM/YYYYhh:mm:ss", "YYYYMMDDhhmmss", "07/03/202114:30:05", "20210307143005"},
      {"MM/DD/YYYY hh:mm", "MM/DD/YYYYhh:mm", "3/7/2021 9:05", "03/07/202109:05"},
      {"YYYY-MM-DD hh:mm:ss.mmm", "YYYYMMDDhhmmssmmm", "2021-03-07 14:30:05.123",
       "20210307143005123"},
      {"YYYY-MM-DD hh:mm:ss", "YYYYMMDDhhmmssmmm", "2021-03-07 14:30:05.123", "20210307143005000"},
      // DD/MM/YYYY with a time writes the time; MM/DD/YYYY writes the date only.
      {"YYYYMMDDHHMMSS", "DD/MM/YYYY", "20210307143005", "07/03/2021 14:30:05"},
      {"YYYYMMDDHHMMSS", "MM/DD/YYYY", "20210307143005", "03/07/2021"},
      // A date and time written in a date-only form drops the time.
      {"YYYYMMDDHHMMSS", "YYYYMMDD", "20210307143005", "20210307"},
      // A date without a time has nothing for a time form: unchanged.
      {"YYYYMMDD", "YYYYMMDDhhmm", "20210307", "20210307"},
      // Day numbers of the 365-day calendar.
      {"YYYYMMDD", "Date2Second", "20210307", "63739958400"},
      {"YYYYMMDDHHMMSS", "Date2Second", "20210307000101", "63739958461"},
      // Out of range, unparsable, unknown: unchanged.
      {"MM/DD/YYYY", "YYYYMMDD", "13/7/2021", "13/7/2021"},
      {"MM/DD/YYYY", "YYYYMMDD", "2/30/2021", "2/30/2021"},
      {"MM/DD/YYYY", "YYYYMMDD", "2/29/2021", "2/29/2021"},
      {"MM/DD/YYYY", "YYYYMMDD", "2/29/2024", "20240229"},
      {"MM/DD/YYYY", "YYYYMMDD", "0/7/2021", "0/7/2021"},
      {"MM/DD/YYYY", "YYYYMMDD", "3/7/", "3/7/"},
      {"MM/DD/YYYY", "YYYYMMDD", "3/7", "3/7"},
      {"MM/DD/YYYY", "YYYYMMDD", "abc", "abc"},
      {"MM/DD/YYYY", "YYYYMMDD", "99999999999999999999999/1/2021", "99999999999999999999999/1/2021"},
      {"MM/DD/YYYY", "YYYYMMDD", "-3/7/2021", "-3/7/2021"},
      {"YYYYMMDD", "MM/DD/YYYY", "2021O307", "2021O307"},
      {"YYYYMMDD", "MM/DD/YYYY", "202103", "202103"},
      {"YYYYMMDDHHMM", "YYYYMMDDhhmm", "202103072561", "202103072561"},
      {"DD/MM/YYYY hh:mm", "YYYYMMDDhhmm", "07/03/2021 24:30", "07/03/2021 24:30"},
      {"QQ/QQ", "YYYYMMDD", "3/7/2021", "3/7/2021"},
      {"MM/DD/YYYY", "XYZ", "3/7/2021", "3/7/2021"},
      {"MM/DD/YYYY", "YYYYMMDD", "", ""},
      {"MM/DD/YYYY", "YYYYMMDD", "   ", "   "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.input, c.argument, c.value), c.expected)
        << "DT_" << c.input << "=" << c.argument << " on \"" << c.value << "\"";
  }
}

// Ages count 365-day years with leap days left out: 20161213 to the pinned noon is 3650 days. That
// gives 3650 * 24 + 12 = 87612 hours, times 60 gives 5256720 minutes, and 3650 / 7 gives 521
// weeks. A birth later today gives 0 rather than being refused, a birth on a later day is left as
// given, and the unit name matches without case.
TEST_F(DatesTest, AgesCountFromThePinnedToday) {
  const struct {
    const char* birth;  // YYYYMMDD or YYYYMMDDHHMMSS
    const char* unit;
    const char* expected;
  } cases[] = {
      {"20161213", "AgeInYear", "10"},
      {"20161214", "AgeInYear", "9"},
      {"20161213", "AgeInMonth", "121"},
      {"20161213", "AgeInWeek", "521"},
      {"20161213", "AgeInDay", "3650"},
      {"20161213", "AgeInHour", "87612"},
      {"20161213", "AgeInMinute", "5256720"},
      {"20161213", "AgeInSecond", "315403200"},
      {"20261213", "AgeInYear", "0"},
      {"20261213090000", "AgeInHour", "3"},
      {"20261213150000", "AgeInHour", "0"},  // born today, later than now
      {"19450307", "ageinyear", "81"},
      // A birth in the future leaves the value.
      {"20261214", "AgeInYear", "20261214"},
      {"20991231", "AgeInDay", "20991231"},
      {"20261214", "MakeDOB1IfLess", "20261214"},
      // An age of 0 years moves the birth a year back; older ones stay.
      {"20260601", "MakeDOB1IfLess", "20250601"},
      {"20200601", "MakeDOB1IfLess", "20200601"},
  };
  for (const auto& c : cases) {
    // Eight characters mean a date alone; any other length is read with a time.
    const std::string in = std::string(c.birth).size() == 8 ? "YYYYMMDD" : "YYYYMMDDHHMMSS";
    EXPECT_EQ(convert(in, c.unit, c.birth), c.expected) << c.birth << " " << c.unit;
  }
}

// The default thresholds decide the unit: years from 1094 days, months from 365 and weeks from 30.
TEST_F(DatesTest, MixedAgeUnitTellsTheUnitWordThroughTheNamedVariable) {
  const struct {
    const char* birth;
    const char* expected;
    const char* word;
  } cases[] = {
      {"20231213", "3", "Years"},     // 1095 days
      {"20231214", "2", "Years"},     // 1094 days: years from 1094 days on
      {"20231215", "36", "Months"},   // 1093 days: (1093 - 11) / 30
      {"20251213", "12", "Months"},   // 365 days: (365 - 2) / 30
      {"20251214", "52", "Weeks"},    // 364 days
      {"20261113", "4", "Weeks"},     // 30 days
      {"20261114", "29", "Days"},
      {"20261213", "1", "Days"},      // born today: at least 1
  };
  for (const auto& c : cases) {
    // Cleared first so a word left from an earlier case cannot pass the check.
    vars.vv[2].clear();
    EXPECT_EQ(convert("YYYYMMDD", "AgeInYearOthersIfZero_VV_3", c.birth), c.expected) << c.birth;
    EXPECT_EQ(vars.vv[2], c.word) << c.birth;
  }
  // WW_ names work too; a name that is no variable stores nothing.
  EXPECT_EQ(convert("YYYYMMDD", "AgeInYearOthersIfZero_WW_30", "20231213"), "3");
  // WW_30 lands at index 29, as VV_3 lands at 2. VV_16 and a unit with no name write nothing, so
  // vv[2] keeps old through both calls.
  EXPECT_EQ(vars.ww[29], "Years");
  vars.vv[2] = "old";
  EXPECT_EQ(convert("YYYYMMDD", "AgeInYearOthersIfZero_VV_16", "20231213"), "3");
  EXPECT_EQ(convert("YYYYMMDD", "AgeInYearOthersIfZero", "20231213"), "3");
  EXPECT_EQ(vars.vv[2], "old");
}

// Each of Y, M and W, in either case, takes the number after it, and other letters such as D are
// passed over. Reading stops at CR, at L and at a NUL, and a threshold never set is 99999.
TEST_F(DatesTest, AgeThresholdsFromTheThresholdsFile) {
  const struct {
    std::string text;
    int years, months, weeks;
  } cases[] = {
      {"Y500M100W10", 500, 100, 10},
      {"y500", 500, 99999, 99999},
      {"D5 W7 m8", 99999, 8, 7},
      {"Y5\rM6", 5, 99999, 99999},
      {"Y5LM6", 5, 99999, 99999},
      {std::string("Y5\0M6", 5), 5, 99999, 99999},
      {"XXXXXXXXXXXXXXXXXXXXXXXXXY5", 99999, 99999, 99999},  // past the 25 bytes read
      {"", 99999, 99999, 99999},
  };
  for (const auto& c : cases) {
    const AgeThresholds t = ParseAgeThresholds(c.text);
    EXPECT_EQ(t.years, c.years) << c.text;
    EXPECT_EQ(t.months, c.months) << c.text;
    EXPECT_EQ(t.weeks, c.weeks) << c.text;
  }
  test::TempFolder dir;
  // With no MakeDisk.kvn in the folder, the built-in defaults come back.
  const AgeThresholds none = ReadAgeThresholds(dir.path());
  EXPECT_EQ(none.years, 1094);
  EXPECT_EQ(none.months, 365);
  EXPECT_EQ(none.weeks, 30);
  // Y100 sets years from 100 days on, M50 and W10 the others, and the trailing L ends the read.
  dir.write("MakeDisk.kvn", "Y100M50W10L");
  env.thresholds = ReadAgeThresholds(dir.path());
  EXPECT_EQ(env.thresholds.years, 100);
  // 200 days: years from 100 days on.
  EXPECT_EQ(convert("YYYYMMDD", "AgeInYearOthersIfZero_VV_1", "20260527"), "0");
  EXPECT_EQ(vars.vv[0], "Years");
}

// Spaces and punctuation among the digits drop out. Seven digits give 555-1234, ten add (800),
// eleven add a leading 1-, and longer runs keep the extra leading digits followed by a space; 6, 8
// and 9 digits are refused. Text from the first letter on is kept as a suffix, so ext 12 follows
// the number, and a value that starts with a letter is left alone.
TEST(Phone, FormatPhoneTable) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"5551234", "555-1234"},
      {" 555 1234 ", "555-1234"},
      {"8005551234", "(800)555-1234"},
      {"18005551234", "1-(800)555-1234"},
      {"1 (800) 555-1234", "1-(800)555-1234"},
      {"0118005551234", "011 (800)555-1234"},
      {"555-1234 ext 12", "555-1234ext 12"},
      {"555123", "555123"},
      {"55512345", "55512345"},
      {"555123456", "555123456"},
      {"", ""},
      {"ext 5551234", "ext 5551234"},  // digits after the first letter do not count
  };
  for (const auto& c : cases) {
    std::string v = c.value;
    (void)FormatPhone(&v);
    EXPECT_EQ(v, c.expected) << c.value;
  }
  // Only 50 digits are read and only 20 characters of the suffix kept.
  std::string many(80, '9');
  many += "x" + std::string(40, 'y');
  ASSERT_TRUE(FormatPhone(&many));
  // The 50 digits read split into 40 leading digits and the last ten formatted; the suffix keeps x
  // and 19 y.
  EXPECT_EQ(many, std::string(40, '9') + " (999)999-9999x" + std::string(19, 'y'));
}

// PM adds 12 hours except at 12, and 12 AM becomes 00. Seconds are kept, digits without a colon
// are read too, and a date prefix of at least seven characters stays in front. The reverse pads
// three digits to four, reads a colon, prints a seventh digit as an extra field, and refuses 2430
// and two-digit values.
TEST(Clock, CivilAndMilitaryTimeTables) {
  const struct {
    const char* value;
    const char* expected;
  } civil[] = {
      {"08:30 PM", "2030"},
      {"8:30 PM", "2030"},
      {"08:30 pm", "2030"},
      {"08:30 AM", "0830"},
      {"12:15 PM", "1215"},
      {"12:15 AM", "0015"},
      {"08:30:15 PM", "203015"},
      {"0830PM", "2030"},
      {"830 PM", "2030"},
      {"20210307 08:30 PM", "202103072030"},
      {"Mar 7 08:30 PM", "2030"},  // a prefix shorter than 7 characters goes
      {"08:30", "08:30"},          // no A or P
      {"PM", "PM"},
      {"xx:30 PM", "xx:30 PM"},
      {"30:30 PM", "30:30 PM"},
  };
  for (const auto& c : civil) {
    std::string v = c.value;
    (void)CivilToMilitary(&v);
    EXPECT_EQ(v, c.expected) << "CIVIL2MILITARYTIME " << c.value;
  }
  const struct {
    const char* value;
    const char* expected;
  } military[] = {
      {"1430", "02:30 PM"},
      {"0830", "08:30 AM"},
      {"1200", "12:00 PM"},
      {"0015", "12:15 AM"},
      {"930", "09:30 AM"},
      {"14:30", "02:30 PM"},
      {"143015", "02:30:15 PM"},
      {"1430151", "02:30:15:1 PM"},
      {"2430", "2430"},
      {"14", "14"},
      {"02:30 PM", "02:30 PM"},  // holds an M: already civil
      {"ab30", "ab30"},
  };
  for (const auto& c : military) {
    std::string v = c.value;
    (void)MilitaryToCivil(&v);
    EXPECT_EQ(v, c.expected) << "MILITARY2CIVILTIME " << c.value;
  }
}

// The result is the two-digit year and the three-digit day of the year: 7 March 2021 is 31 + 28 +
// 7 = 66, giving 21066. In 2024 February has 29 days, giving 24067, and year 00 also counts as
// leap, giving day 61 for 000301. Six-digit YYMMDD is accepted, while an impossible date or a
// seven-character value is left.
TEST(Julian, JulianFromDateTable) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"20210307", "21066"},
      {"210307", "21066"},
      {"20240307", "24067"},  // leap year
      {"000301", "00061"},
      {"20211231", "21365"},
      {"20211301", "20211301"},
      {"20210230", "20210230"},
      {"2021037", "2021037"},
      {"2021O307", "2021O307"},
  };
  for (const auto& c : cases) {
    std::string v = c.value;
    (void)JulianFromDate(&v);
    EXPECT_EQ(v, c.expected) << c.value;
  }
}

// The first ten characters are read as YYYYMMDDhh and anything after them is carried along.
// Carries follow real month lengths, so 2024022823 plus one hour is 2024022900. A bad month, day
// or hour, year 0000, fewer than ten characters, a result outside years 1 to 9999, or an hour
// count too large is left as it was.
TEST(Hours, AddHoursCarriesAcrossDaysMonthsAndYears) {
  const struct {
    const char* value;
    long long hours;
    const char* expected;
  } cases[] = {
      {"2021022823", 1, "2021030100"},
      {"2024022823", 1, "2024022900"},
      {"2021123123xyz", 1, "2022010100xyz"},
      {"2021010100", -1, "2020123123"},
      {"2021030100", -24, "2021022800"},
      {"2024030100", -24, "2024022900"},
      {"2021030710", 24 * 365, "2022030710"},
      {"2021030710", 0, "2021030710"},
      {"2021133100", 1, "2021133100"},
      {"2021023000", 1, "2021023000"},
      {"2021030725", 1, "2021030725"},
      {"000103071", 1, "000103071"},
      {"0000030710", 1, "0000030710"},
      {"0001010100", -1, "0001010100"},  // before year 1
      {"9999123123", 1, "9999123123"},   // past year 9999
      {"2021030710", 1000000000000000LL, "2021030710"},
      {"2021030710", -1000000000000000LL, "2021030710"},
  };
  for (const auto& c : cases) {
    std::string v = c.value;
    (void)AddHours(&v, c.hours);
    EXPECT_EQ(v, c.expected) << c.value << " + " << c.hours;
  }
}

TEST(Gmt, ShiftByGivenHoursAndByTheZoneOfTheInstant) {
  // Under the CET zone with its summer rule, a non-zero count is added as given, keeping the
  // value's separators, a trailing Z and compact forms. A count of 0 takes the zone's offset at
  // that instant, so January gains one hour, July two, and 23:30 in July rolls into the next day.
  // Counts of 24 either way, years 1799 and 2301, bad fields and a short value are refused.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const struct {
    const char* value;
    long long hours;
    const char* expected;
  } cases[] = {
      {"2021-03-07T23:15:00", 2, "2021-03-08T01:15:00"},
      {"2021-03-07 10:15", -5, "2021-03-07 05:15"},
      {"2021-12-31-23", 1, "2022-01-01-00"},
      {"2024-02-28 23:00", 1, "2024-02-29 00:00"},
      {"2021030723", -5, "2021030718"},
      {"20210307235959", 1, "20210308005959"},
      // 0: the offset in force at that instant (winter +1, summer +2).
      {"2021-01-15T10:00:00Z", 0, "2021-01-15T11:00:00Z"},
      {"2021-07-15T10:00:00Z", 0, "2021-07-15T12:00:00Z"},
      {"2021-07-15T23:30", 0, "2021-07-16T01:30"},
      // Out of range: unchanged.
      {"2021-03-07T10:00", 24, "2021-03-07T10:00"},
      {"2021-03-07T10:00", -24, "2021-03-07T10:00"},
      {"1799-03-07T10:00", 1, "1799-03-07T10:00"},
      {"2301-03-07T10:00", 1, "2301-03-07T10:00"},
      {"2021-13-07T10:00", 1, "2021-13-07T10:00"},
      {"2021-03-07T25:00", 1, "2021-03-07T25:00"},
      {"2021-03-0", 1, "2021-03-0"},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    std::string v = c.value;
    (void)ShiftGmtToLocal(&v, c.hours);
    EXPECT_EQ(v, c.expected) << c.value << " by " << c.hours;
  }
}

// The mls form takes the tick's last three digits, 456 from 123456. Every DD form with a time is
// written with dashes, and a format name not in the list, empty included, gives YYYYMMDDhhmm.
TEST_F(DatesTest, CurrentTimeInEveryFormatName) {
  // 2026-12-13 12:00:00 UTC, tick 123456.
  const struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"YYYY/MM/DD hh:mm", "2026/12/13 12:00"},
      {"YYYY/MM/DD hh:mm:ss", "2026/12/13 12:00:00"},
      {"YYYY/MM/DD", "2026/12/13"},
      {"MM/DD/YYYY hh:mm", "12/13/2026 12:00"},
      {"MM/DD/YYYY hh:mm:ss", "12/13/2026 12:00:00"},
      {"MM/DD/YYYY", "12/13/2026"},
      {"YYYY-MM-DD hh:mm", "2026-12-13 12:00"},
      {"YYYY-MM-DD hh:mm:ss", "2026-12-13 12:00:00"},
      {"YYYY-MM-DD", "2026-12-13"},
      {"MM-DD-YYYY hh:mm", "12-13-2026 12:00"},
      {"MM-DD-YYYY hh:mm:ss", "12-13-2026 12:00:00"},
      {"MM-DD-YYYY", "12-13-2026"},
      {"DD-MM-YYYY", "13-12-2026"},
      {"DD MM YYYY", "13 12 2026"},
      {"DD/MM/YYYY", "13/12/2026"},
      {"DD-MM-YYYY hh:mm", "13-12-2026 12:00"},
      {"DD/MM/YYYY hh:mm", "13-12-2026 12:00"},
      {"DD MM YYYY hh:mm", "13-12-2026 12:00"},
      {"DD-MM-YYYY hh:mm:ss", "13-12-2026 12:00:00"},
      {"DD/MM/YYYY hh:mm:ss", "13-12-2026 12:00:00"},
      {"DD MM YYYY hh:mm:ss", "13-12-2026 12:00:00"},
      {"YYYYMMDDhhmmss", "20261213120000"},
      {"YYYYMMDDhhmmssmls", "20261213120000456"},
      {"anything else", "202612131200"},
      {"", "202612131200"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNow(c.format, kNow, 123456), c.expected) << c.format;
}

// Each stamp is seconds * 1000 plus the tick's last three digits, unless that is not above last.
// Tick 6000 would give 1000000, not above 1000999, and the expected 1001000 is last + 1. 1001001
// and 1002500 are above the stamps before them, so they stand.
TEST(Timestamp, NeverRepeatsOrGoesBack) {
  std::uint64_t last = 0;
  EXPECT_EQ(NextTimestamp(1000, 5999, &last), 1000999u);
  // The next tick wraps its milliseconds within the same second.
  EXPECT_EQ(NextTimestamp(1000, 6000, &last), 1001000u);
  EXPECT_EQ(NextTimestamp(1001, 6001, &last), 1001001u);
  EXPECT_EQ(NextTimestamp(1002, 7500, &last), 1002500u);
}

// The count lives in LAB.CNT beside the mapping, the count bytes followed by the day code, and the
// work file LAB.!CN is gone after each call. A new day starts at 1.
TEST_F(DatesTest, DayCounterCountsPerDayAndSurvivesInItsFile) {
  test::TempFolder dir;
  const std::string mapping = dir.file("LAB.MPR");
  std::string problem;
  EXPECT_EQ(JulianDateCounter(mapping, kNow, &problem), "26347_000001");
  EXPECT_EQ(JulianDateCounter(mapping, kNow, &problem), "26347_000002");
  EXPECT_TRUE(problem.empty()) << problem;
  const std::string bytes = dir.read("LAB.CNT");
  EXPECT_EQ(bytes, std::string("\x02\x00\x00\x00", 4) + "26347");
  EXPECT_FALSE(dir.exists("LAB.!CN"));
  // The next day starts again at 1.
  EXPECT_EQ(JulianDateCounter(mapping, kNow + 86400, &problem), "26348_000001");
  // A damaged (short) file restarts the count; the date compares without case.
  dir.write("LAB.CNT", "xx");
  EXPECT_EQ(JulianDateCounter(mapping, kNow, &problem), "26347_000001");
  // While another engine holds the counter's lock no count is handed out
  // (a count made beside it could be the other engine's too).
  {
    platform::File other;
    ASSERT_TRUE(platform::File::open(dir.file("LAB.CNL"), platform::Access::kReadWrite,
                                     platform::Share::kExclusive,
                                     platform::Disposition::kOpenAlways, &other)
                    .isOk());
    problem.clear();
    EXPECT_EQ(JulianDateCounter(mapping, kNow, &problem, 0), "26347_000000");
    EXPECT_NE(problem.find("locked"), std::string::npos) << problem;
  }
  EXPECT_EQ(JulianDateCounter(mapping, kNow, &problem, 0), "26347_000002");
  // A counter that cannot be kept gives 000000 and says why.
  EXPECT_EQ(JulianDateCounter(dir.file("MISSING/LAB.MPR"), kNow, &problem), "26347_000000");
  EXPECT_FALSE(problem.empty());
}

// Random texts made of the characters dates are made of: no conversion
// reads outside its value, and one that refuses a value leaves it as it was.
TEST_F(DatesTest, RandomValuesAreConvertedOrLeftExactlyAsTheyWere) {
  // The fixed seed makes a failure repeat. The alphabet lists the digits four times, so most
  // characters are digits, and values run from 0 to 29 characters. Each of 3000 values goes
  // through all 81 input and output pairs, the four plain conversions, and five hour counts for
  // both AddHours and ShiftGmtToLocal. Only refusals are checked: they must leave the value byte
  // for byte.
  std::mt19937 random(20261213);
  const std::string alphabet = "0123456789012345678901234567890123456789/-: .APMapm";
  const char* inputs[] = {"YYYY/MM/DD", "MM/DD/YY", "DD/MM/YYYY hh:mm:ss", "YYYY-MM-DD hh:mm:ss.mmm",
                          "MM/DD/YYYYhh:mm", "YYYYMMDD", "MMDDYYYYHHMMSS", "YYMMDD", "YYYYMMDDHHMM"};
  const char* outputs[] = {"YYYYMMDD", "DD-MM-YYYY", "YYYYMMDDhhmmssmmm", "MM/DD/YYYY/hh:mm:ss",
                           "AgeInHour", "AgeInYearOthersIfZero_VV_1", "Date2Second",
                           "MakeDOB1IfLess", "ADD_2000"};
  using Convert = bool (*)(std::string*);
  const Convert plain[] = {FormatPhone, CivilToMilitary, MilitaryToCivil, JulianFromDate};
  for (int i = 0; i < 3000; ++i) {
    std::string value;
    const int length = static_cast<int>(random() % 30);
    for (int k = 0; k < length; ++k) value.push_back(alphabet[random() % alphabet.size()]);
    for (const char* in : inputs) {
      for (const char* out : outputs) {
        std::string v = value;
        if (!ConvertDate(&v, in, out, 200, env)) {
          ASSERT_EQ(v, value) << in << "=" << out;
        }
      }
    }
    for (Convert convert : plain) {
      std::string v = value;
      if (!convert(&v)) {
        ASSERT_EQ(v, value);
      }
    }
    for (long long hours : {-30LL, -5LL, 0LL, 7LL, 100000LL}) {
      std::string v = value;
      if (!AddHours(&v, hours)) {
        ASSERT_EQ(v, value);
      }
      v = value;
      if (!ShiftGmtToLocal(&v, hours)) {
        ASSERT_EQ(v, value);
      }
    }
  }
}

}  // namespace
}  // namespace morv
