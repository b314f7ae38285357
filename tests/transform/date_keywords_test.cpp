// The date family's keywords through the rule interpreter: rule text, input
// value, expected value; DontCare's argument forms; where each keyword leaves
// its result; what goes to the engine log; the whole-input GMT shift.
#include "engine/transform/date_keywords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "engine/rules/field_rules.h"
#include "engine/rules/mapping_context.h"
#include "engine/transform/dates.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/rules/rules_fixture.h"

namespace morv {
namespace {

constexpr std::time_t kNow = 1797163200;  // 2026-12-13 12:00:00 UTC

// Sets TZ to UTC0 for the object's lifetime. On destruction it puts back the earlier value, or
// removes TZ if there was none. With no zone offset, ?1_GMT2LOCAL without hours and
// GETINPUTFILEDATETIME give the expectations below.
class ScopedUtc {
 public:
  ScopedUtc() {
    // The old value is copied into an owned string before setenv, since the pointer getenv
    // returned may not stay valid once the environment changes.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", "UTC0", 1);
  }
  ~ScopedUtc() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  // Left empty when TZ was unset, which makes the destructor unset it rather than restore it.
  std::optional<std::string> previous_;
};

// A conversion whose current row holds `columns`.
class FakeRow : public ConversionHandle {
 public:
  std::map<std::string, std::string> columns;
  // Returns the first column, in the map's key order, whose name matches without regard to case,
  // cut to at most size characters. An unknown name gives an empty string, which is what
  // DBFIELD:MISSING expects.
  std::string storedValueByName(std::string_view name, std::size_t size) const override {
    for (const auto& [column, value] : columns) {
      if (platform::equalsIgnoreCase(column, name)) return value.substr(0, size);
    }
    return {};
  }
};

// One field with the rule `source`, the date family bound.
struct DateRun {
  // The date keywords are registered on the fixture's keyword set before the field table is built,
  // and the build is expected to yield one field. The call is then aimed at that field's rule list
  // with the field length, the input path read by the DontCare and log tests, and the fake row for
  // DBFIELD lookups.
  explicit DateRun(const std::string& source, int length = 30)
      : fx({{"FLD", "FLD", length, source}}) {
    RegisterDateKeywords(fx.ctx.keywords);
    EXPECT_EQ(BuildFieldTable(fx.ctx), 1);
    call.listOffset = fx.ruleOffset(1);
    call.fieldLength = length;
    call.entry = fx.ctx.fieldTable.entry(2);
    call.inputPath = "C:\\IN.D\\LAB.A1.HL7";
    call.conversion = &row;
  }
  // The value is taken by copy and the status of ApplyFieldRules is dropped, so each test judges
  // only the text that comes back. A keyword that refuses the value shows up as the value
  // unchanged.
  std::string applied(std::string value) {
    (void)ApplyFieldRules(fx.ctx, call, &value);
    return value;
  }
  // If the read fails the text stays empty, so a find in the tests fails instead of matching
  // anything.
  std::string dayLog() const {
    std::string text;
    (void)platform::readWholeFile(fx.ctx.log->path(), &text);
    return text;
  }

  // utc and fixed are declared before fx, so UTC and the pinned clock are in place while the
  // fixture is built and every rule runs.
  ScopedUtc utc;
  platform::ScopedFixedTime fixed{kNow};
  test::RulesFixture fx;
  FakeRow row;
  FieldRuleCall call;
};

// ADD_1900 inserts 19 only into a six-character value, so the five-character 99123 stays.
// AgeInYear of 20161213 against the pinned 2026-12-13 is 10, while a later birth or an empty value
// is left as given. SUBTRACTHOURS=23 on 2021030122 crosses back to 2021022823 and keeps the
// trailing abc. ADDHOURS with a non-number and ?1_GMT2LOCAL=30 leave the value, and
// ?1_GMT2LOCAL4INFILE2 does nothing to a single field.
TEST(DateKeywords, RuleTextInputValueExpectedValue) {
  const struct {
    const char* rule;
    const char* value;
    const char* expected;
  } cases[] = {
      {"DT_MM/DD/YYYY=YYYYMMDD", "3/7/2021", "20210307"},
      {"DT_MM/DD/YYYY=DD-MM-YYYY", "3/7/2021", "07-03-2021"},
      {"DT_MM/DD/YYYY=YYYYMMDD", " 3/7/2021 ", "20210307"},
      {"DT_YYMMDD=ADD_1900", "991231", "19991231"},
      {"DT_YYMMDD=ADD_1900", "99123", "99123"},
      {"DT_MM/DD/YY=YYYYMMDD", "3/7/05", "20050307"},
      {"DT_MM/DD/YY=YYYYMMDD", "3/7/45", "19450307"},
      {"DT_YYYYMMDD=AgeInYear", "20161213", "10"},
      {"DT_YYYYMMDD=AgeInYear", "20271213", "20271213"},
      {"DT_YYYYMMDD=AgeInYear", "", ""},
      {"PHONEFORMAT", "5551234", "555-1234"},
      {"PHONEFORMAT", "18005551234", "1-(800)555-1234"},
      {"PHONEFORMAT", "555123", "555123"},
      {"CIVIL2MILITARYTIME", "08:30 PM", "2030"},
      {"CIVIL2MILITARYTIME", "12:15 AM", "0015"},
      {"MILITARY2CIVILTIME", "1430", "02:30 PM"},
      {"YYYYMMDD2JULIANDATE", "20210307", "21066"},
      {"ADDHOURS=5", "2021030722", "2021030803"},
      {"SUBTRACTHOURS=23", "2021030122abc", "2021022823abc"},
      {"ADDHOURS=five", "2021030722", "2021030722"},
      {"?1_GMT2LOCAL=2", "2021-03-07 23:00", "2021-03-08 01:00"},
      {"?1_GMT2LOCAL", "2021-03-07 23:00", "2021-03-07 23:00"},  // UTC: no difference
      {"?1_GMT2LOCAL=30", "2021-03-07 23:00", "2021-03-07 23:00"},
      {"?1_GMT2LOCAL4INFILE2", "2021-03-07 23:00", "2021-03-07 23:00"},
      // Keywords in sequence: each works on the result of the one before.
      {"DT_MM/DD/YYYY=YYYYMMDD\r\nYYYYMMDD2JULIANDATE", "3/7/2021", "21066"},
      {"DT_YYYYMMDDHHMM=YYYYMMDDhhmm\r\nADDHOURS=2", "202103072330", "202103080130"},
  };
  for (const auto& c : cases) {
    // A fresh DateRun per case, so counters, variables and the log never carry from one case to
    // the next.
    DateRun run(c.rule);
    EXPECT_EQ(run.applied(c.value), c.expected) << c.rule << " on \"" << c.value << "\"";
  }
}

// The INPUTFILE words cut pieces out of call.inputPath and match without case. Either slash and a
// drive colon end the folder, so C:LAB.HL7 has folder C: and a bare name has none; a name without
// a dot keeps its whole path. Unknown words such as INPUTFILESIZE and plain text come back
// literally. OUT_DT_ formats the pinned now, with no format giving the YYYYMMDDhhmm form, and
// DBFIELD: reads a column of the fake row.
TEST(DateKeywords, DontCareArgumentForms) {
  const struct {
    const char* rule;
    const char* path;
    const char* expected;
  } cases[] = {
      {"DontCare=INPUTFILENAMENOEXT", "C:\\IN.D\\LAB.A1.HL7", "LAB.A1"},
      {"DontCare=INPUTFILENAME", "C:\\IN.D\\LAB.A1.HL7", "LAB.A1.HL7"},
      {"DontCare=INPUTFILENAMEWITHPATH", "C:\\IN.D\\LAB.A1.HL7", "C:\\IN.D\\LAB.A1.HL7"},
      {"DontCare=INPUTFILENAMEWITHPATHNOEXT", "C:\\IN.D\\LAB.A1.HL7", "C:\\IN.D\\LAB.A1"},
      {"DontCare=INPUTFILENAMEWITHPATHNOEXT", "C:\\IN.D\\LAB", "C:\\IN.D\\LAB"},
      {"DontCare=INPUTFILEPATH", "C:\\IN.D\\LAB.A1.HL7", "C:\\IN.D"},
      {"DontCare=inputfilepath", "/srv/in/lab.hl7", "/srv/in"},
      {"DontCare=INPUTFILENAMENOEXT", "/srv/in.d/lab", "lab"},
      {"DontCare=INPUTFILENAME", "C:LAB.HL7", "LAB.HL7"},
      {"DontCare=INPUTFILEPATH", "C:\\LAB.HL7", "C:"},
      {"DontCare=INPUTFILEPATH", "C:LAB.HL7", "C:"},
      {"DontCare=INPUTFILEPATH", "LAB.HL7", ""},
      {"DontCare=INPUTFILESIZE", "C:\\IN\\LAB.HL7", "INPUTFILESIZE"},
      {"DontCare=Fixed text", "C:\\IN\\LAB.HL7", "Fixed text"},
      {"DontCare=", "C:\\IN\\LAB.HL7", ""},
      {"DontCare=OUT_DT_YYYY-MM-DD", "", "2026-12-13"},
      {"DontCare=IN_OUT_DT_MM/DD/YYYY hh:mm", "", "12/13/2026 12:00"},
      {"DontCare=OUT_DT_", "", "202612131200"},
      {"DontCare=DBFIELD:NAME", "", "Smith"},
      {"DontCare=DBFIELD: name ", "", "Smith"},
      {"DontCare=DBFIELD:MISSING", "", ""},
  };
  for (const auto& c : cases) {
    DateRun run(c.rule);
    // Padded with spaces so the cases show DBFIELD trimming the stored value to Smith; the spaced,
    // lower-case name in DBFIELD: name still finds the column.
    run.row.columns["NAME"] = "  Smith   ";
    run.call.inputPath = c.path;
    EXPECT_EQ(run.applied("input value"), c.expected) << c.rule << " with " << c.path;
  }
}

TEST(DateKeywords, DontCareFromADatabaseColumnIsCutToTheValueBuffer) {
  // With a field length of 10, the 500-character column must come back non-empty yet no longer
  // than the limit checked below.
  DateRun run("DontCare=DBFIELD:NOTE", 10);
  run.row.columns["NOTE"] = std::string(500, 'n');
  const std::string value = run.applied("");
  EXPECT_FALSE(value.empty());
  EXPECT_LE(value.size(), 310u);  // the field's buffer: its length plus 300
}

// Calls single handlers on a hand-built state to see where each writes. While pending holds a
// value, the conversions read and write pending and leave text alone. Once pending is empty, the
// date conversion works on text and savedCopy follows it. DontCare puts its argument into text and
// empties pending.
TEST(DateKeywords, ConversionsWorkWhereTheValueIsAndDontCareClearsThePendingResult) {
  DateRun run("DT_MM/DD/YYYY=YYYYMMDD");
  RuleEnv env{run.fx.ctx, run.call, run.row};
  // Finds the spec by name and the handler the date registration bound to it. An ASSERT inside the
  // lambda returns only from the lambda, so a failed lookup skips the call but the test body goes
  // on.
  auto apply = [&](std::string_view name, std::string_view key, std::string_view value,
                   FieldRuleState& st) {
    const KeywordSpec* spec = keywordByName(name);
    ASSERT_NE(spec, nullptr);
    const KeywordHandler* handler = run.fx.ctx.keywords.handlerOf(*spec);
    ASSERT_NE(handler, nullptr) << name;
    (*handler)(RuleStep{key, value, spec, 0}, st, env);
  };
  FieldRuleState st;
  st.capacity = 150;
  st.pendingCapacity = 330;
  st.text = "12/31/1999";
  st.pending = "3/7/2021";
  apply("DT_", "DT_MM/DD/YYYY", "YYYYMMDD", st);
  EXPECT_EQ(st.pending, "20210307");
  EXPECT_EQ(st.text, "12/31/1999");
  // The saved copy follows the field text after a date conversion.
  EXPECT_EQ(st.savedCopy, "12/31/1999");
  // With pending emptied, the same conversion falls through to the field text, turning 12/31/1999
  // into 19991231.
  st.pending.clear();
  apply("DT_", "DT_MM/DD/YYYY", "YYYYMMDD", st);
  EXPECT_EQ(st.text, "19991231");
  EXPECT_EQ(st.savedCopy, "19991231");

  // PHONEFORMAT likewise writes only pending: eleven digits become 1-(800)555-1234 while text
  // keeps the date.
  st.pending = "18005551234";
  apply("PHONEFORMAT", "PHONEFORMAT", "", st);
  EXPECT_EQ(st.pending, "1-(800)555-1234");
  EXPECT_EQ(st.text, "19991231");

  apply("DontCare", "DontCare", "literal", st);
  EXPECT_EQ(st.text, "literal");
  EXPECT_TRUE(st.pending.empty());
}

// VV_3 names the third variable, held at index 2. 20201203 is six years before the pinned day,
// past the default years threshold, so the word becomes Years.
TEST(DateKeywords, MixedAgeUnitWordGoesIntoTheNamedVariable) {
  DateRun run("DT_YYYYMMDD=AgeInYearOthersIfZero_VV_3");
  EXPECT_EQ(run.applied("20261203"), "10");  // 10 days: weeks only from 30 days on
  EXPECT_EQ(run.fx.ctx.variables.vv[2], "Days");
  EXPECT_EQ(run.applied("20201203"), "6");
  EXPECT_EQ(run.fx.ctx.variables.vv[2], "Years");
}

// The file text W5 sets weeks from 5 days on and leaves years and months unset. 20201203 lies 2200
// days back, and 2200 / 7 is 314 with the remainder dropped, so the age is 314 with Weeks in vv[0]
// for VV_1.
TEST(DateKeywords, AgeThresholdsFileInTheEngineFolder) {
  DateRun run("DT_YYYYMMDD=AgeInYearOthersIfZero_VV_1");
  run.fx.dir().write("MakeDisk.kvn", "W5");
  run.fx.ctx.engineFolder = run.fx.dir().path();
  // Years and months unset by the file: 99999 days.
  EXPECT_EQ(run.applied("20201203"), "314");  // 2200 days
  EXPECT_EQ(run.fx.ctx.variables.vv[0], "Weeks");
}

// A refused conversion keeps the value and logs a Value kept line naming the rule text, the quoted
// value and the input path. The next rule, PHONEFORMAT, gets the same unconverted value and logs
// its own line.
TEST(DateKeywords, ValuesThatCannotBeConvertedAreNamedInTheLog) {
  DateRun run("DT_MM/DD/YYYY=YYYYMMDD\r\nPHONEFORMAT");
  EXPECT_EQ(run.applied("13/45/2021"), "13/45/2021");
  const std::string log = run.dayLog();
  EXPECT_NE(log.find("Value kept, DT_MM/DD/YYYY=YYYYMMDD cannot convert \"13/45/2021\" "
                     "(input C:\\IN.D\\LAB.A1.HL7)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Value kept, PHONEFORMAT cannot convert \"13/45/2021\""), std::string::npos)
      << log;
  // A value of several lines stays one log line.
  DateRun lines("YYYYMMDD2JULIANDATE");
  EXPECT_EQ(lines.applied("2021\r\n0307"), "2021\r\n0307");
  EXPECT_NE(lines.dayLog().find("cannot convert \"2021  0307\""), std::string::npos)
      << lines.dayLog();
  // An empty value is no bad input.
  DateRun empty("DT_MM/DD/YYYY=YYYYMMDD");
  EXPECT_EQ(empty.applied(""), "");
  EXPECT_EQ(empty.dayLog().find("Value kept"), std::string::npos);
}

// The value is replaced, even when empty, by the pinned day's code 26347, an underscore and a
// six-digit count that rises by one per call. The count is kept in TEST.CNT in the fixture folder.
TEST(DateKeywords, DayCounterBesideTheMapping) {
  DateRun run("GETJULIANDATE_COUNTER");
  EXPECT_EQ(run.applied("anything"), "26347_000001");
  EXPECT_EQ(run.applied(""), "26347_000002");
  EXPECT_TRUE(run.fx.dir().exists("TEST.CNT"));
}

// The input is stamped 3661 seconds (one hour, one minute, one second) before the pinned noon, so
// under UTC the keyword writes 10:58:59 on 2026-12-13 as YYYYMMDDhhmmss. A path with no file
// leaves the value as it was.
TEST(DateKeywords, InputFileTimeAsLocalTime) {
  DateRun run("GETINPUTFILEDATETIME");
  run.fx.dir().write("IN.HL7", "x");
  const std::string path = run.fx.dir().file("IN.HL7");
  ASSERT_TRUE(platform::setLastWriteTime(path, kNow - 3661).isOk());
  run.call.inputPath = path;
  EXPECT_EQ(run.applied("old"), "20261213105859");
  const std::string missing = run.fx.dir().file("MISSING.HL7");
  run.call.inputPath = missing;
  EXPECT_EQ(run.applied("old"), "old");
}

// Each stamp is 13 digits of milliseconds. Because the stamps must rise strictly, five quick calls
// may roll into the next second, so dividing by 1000 gives the pinned second or the one after it.
TEST(DateKeywords, TimestampsOfOneRunNeverRepeat) {
  DateRun run("DontCare=OUT_DT_TIMESTAMP");
  std::string previous;
  for (int i = 0; i < 5; ++i) {
    const std::string t = run.applied("");
    ASSERT_EQ(t.size(), 13u) << t;
    const unsigned long long seconds = std::stoull(t) / 1000;
    EXPECT_TRUE(seconds == 1797163200u || seconds == 1797163201u) << t;
    if (!previous.empty()) {
      EXPECT_GT(std::stoull(t), std::stoull(previous));
    }
    previous = t;
  }
}

// ---------------------------------------------------------------------------
// The whole-input form

struct InFileRun {
  // Builds the field table without registering the date keywords; ShiftInputTimesFromGmt finds the
  // ?1_GMT2LOCAL4INFILE rule through the built table. shift rewrites IN.XML before each call and
  // returns that call's count of shifted stamps.
  explicit InFileRun(const std::string& rules) : fx({{"FLD", "FLD", 20, rules}}) {
    EXPECT_EQ(BuildFieldTable(fx.ctx), 1);
    path = fx.dir().file("IN.XML");
  }
  int shift(const std::string& contents) {
    fx.dir().write("IN.XML", contents);
    return ShiftInputTimesFromGmt(fx.ctx, path);
  }
  std::string input() const { return fx.dir().read("IN.XML"); }

  ScopedUtc utc;
  test::RulesFixture fx;
  std::string path;
};

// With no search text, stamps after time=", TIME=", <StartTime> and <StopTime> gain two hours in
// four places. 23:15 rolls to the next day and 2021-12-31-23 rolls into 2022, while <Other> and
// text that is no time stay. The write time comes back as it was, the IN.!GM work file is gone,
// and a second call counts 0.
TEST(GmtInFile, ShiftsEveryStampBehindTheDefaultSearchTexts) {
  InFileRun run("?1_GMT2LOCAL4INFILE2\r\n");
  const std::string in =
      "<Test time=\"2021-03-07T23:15:00\"><StartTime>2021-03-07 10:00</StartTime>"
      "<StopTime>2021030710</StopTime><Other>2021-03-07 10:00</Other><x TIME=\"2021-12-31-23\"/>"
      "<StartTime>not a time</StartTime></Test>";
  run.fx.dir().write("IN.XML", in);
  // The write time is set two hours back before the shift, so the check after it shows the rewrite
  // restoring that time rather than leaving the time of the rewrite.
  ASSERT_TRUE(platform::setLastWriteTime(run.path, kNow - 7200).isOk());
  EXPECT_EQ(ShiftInputTimesFromGmt(run.fx.ctx, run.path), 4);
  std::time_t written = 0;
  ASSERT_TRUE(platform::lastWriteTime(run.path, &written).isOk());
  EXPECT_EQ(written, kNow - 7200) << "the rewritten input keeps the input's time";
  EXPECT_EQ(run.input(),
            "<Test time=\"2021-03-08T01:15:00\"><StartTime>2021-03-07 12:00</StartTime>"
            "<StopTime>2021030712</StopTime><Other>2021-03-07 10:00</Other>"
            "<x TIME=\"2022-01-01-01\"/><StartTime>not a time</StartTime></Test>");
  EXPECT_FALSE(run.fx.dir().exists("IN.!GM"));
  // A kept input offered again is not shifted twice.
  EXPECT_EQ(ShiftInputTimesFromGmt(run.fx.ctx, run.path), 0);
  EXPECT_NE(run.input().find("2021-03-08T01:15:00"), std::string::npos);
}

TEST(GmtInFile, OwnSearchTextAndNegativeHours) {
  // Text after = replaces the default search texts, so only When: stamps count. 02:00 minus 5
  // hours gives 21:00 the day before, When: bad is skipped, and the time=" stamp is left alone.
  InFileRun run("?1_GMT2LOCAL4INFILE-5=When: \r\n");
  EXPECT_EQ(run.shift("When: 2021-03-07 02:00\nWhen: bad\n time=\"2021-03-07 02:00\"\n"), 1);
  EXPECT_EQ(run.input(), "When: 2021-03-06 21:00\nWhen: bad\n time=\"2021-03-07 02:00\"\n");
}

TEST(GmtInFile, StampsAcrossTheReadChunksAndNothingToDo) {
  InFileRun run("?1_GMT2LOCAL4INFILE1\r\n");
  // Search texts and stamps that straddle the 64 KiB pieces the input is read in.
  std::string in;
  std::string expected;
  // The first filler puts <StartTime> at 65516, so its 16-character stamp starts at 65527 and
  // crosses 65536. The second segment begins at 65543, and its 65528 x's end at 131071, so
  // <StartTime> itself starts one byte before 131072.
  for (std::size_t filler : {65536 - 20, 65536 - 8, 40}) {
    in += std::string(filler, 'x') + "<StartTime>2021-03-07 10:00";
    expected += std::string(filler, 'x') + "<StartTime>2021-03-07 11:00";
  }
  EXPECT_EQ(run.shift(in), 3);
  EXPECT_EQ(run.input(), expected);

  // No stamp: the input is not rewritten.
  EXPECT_EQ(run.shift("no stamps here"), 0);
  EXPECT_EQ(run.input(), "no stamps here");

  // A mapping without the keyword leaves every input alone.
  InFileRun none("PHONEFORMAT\r\n");
  EXPECT_EQ(none.shift("<StartTime>2021-03-07 10:00"), 0);
  EXPECT_EQ(none.input(), "<StartTime>2021-03-07 10:00");
}

TEST(GmtInFile, BadHoursAreLoggedAndAMissingInputIsReported) {
  // Hours that are not a number shift nothing, return 0 and put GMT shift ignored in the log. A
  // path with no file returns -1, telling a missing input apart from one with nothing to shift.
  InFileRun run("?1_GMT2LOCAL4INFILEx\r\n");
  EXPECT_EQ(run.shift("<StartTime>2021-03-07 10:00"), 0);
  EXPECT_EQ(run.input(), "<StartTime>2021-03-07 10:00");
  std::string log;
  (void)platform::readWholeFile(run.fx.ctx.log->path(), &log);
  EXPECT_NE(log.find("GMT shift ignored"), std::string::npos) << log;

  InFileRun missing("?1_GMT2LOCAL4INFILE1\r\n");
  EXPECT_EQ(ShiftInputTimesFromGmt(missing.fx.ctx, missing.fx.dir().file("GONE.XML")), -1);
}

}  // namespace
}  // namespace morv
