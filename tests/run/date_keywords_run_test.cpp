// The date family through the real `morv` program: a name/value input
// converted into a name/value output with DT_, PHONEFORMAT and DontCare
// rules, and a whole input shifted from GMT before it is read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

constexpr char kMapping[] = "C:\\MAP\\LAB.MPR";

std::string field(const std::string& name, const std::string& rule) {
  std::string text = "[field " + name + "]\nlabel = " + name + "\nroles = write_out_in\n";
  if (!rule.empty()) text += "rules in =\n    " + rule + "\n";
  return text;
}

std::string mapping(const std::string& fields) {
  return "[mapping]\nno_db = yes\nstore_path = C:\\DB\\LAB.DBF\n"
         "[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
         "output_path = C:\\OUT\\*.NVP\nwrite_out = yes\noutput_format = 1\n" +
         fields;
}

TEST(DateKeywordsRun, DatesPhonesAndTheInputNameInTheOutput) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(mapping(field("DOB", "DT_MM/DD/YYYY=YYYYMMDD") +
                                      field("PHONE", "PHONEFORMAT") +
                                      field("SOURCE", "DontCare=INPUTFILENAMENOEXT")),
                              kMapping));
  fx.write("C:\\OUT\\README", "");
  // SOURCE is not in the input: DontCare needs no value to start from.
  fx.write("C:\\IN\\ADT.0042.TXT", "DOB=3/7/2021\r\nPHONE=18005551234\r\n");
  test::ProcessResult r = fx.runMorv({kMapping});
  EXPECT_EQ(r.exitCode, 0) << r.err << fx.dayLog();
  std::string out;
  for (const std::string& name : fx.files("C:\\OUT")) {
    if (name != "README") out = fx.read("C:\\OUT\\" + name);
  }
  EXPECT_NE(out.find("DOB20210307"), std::string::npos) << out;
  EXPECT_NE(out.find("PHONE1-(800)555-1234"), std::string::npos) << out;
  EXPECT_NE(out.find("SOURCEADT.0042"), std::string::npos) << out;
  EXPECT_EQ(out.find("3/7/2021"), std::string::npos) << out;
  EXPECT_EQ(fx.dayLog().find("not implemented yet"), std::string::npos) << fx.dayLog();
  EXPECT_TRUE(fx.files("C:\\IN").empty());
}

// The input's GMT stamps are local time before any field is read: the
// field that holds one and the field that copies it both see local time.
TEST(DateKeywordsRun, WholeInputShiftedFromGmtBeforeTheFieldsAreRead) {
  EngineFixture fx;
  const char* previous = std::getenv("TZ");
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TZ", "UTC0", 1);
  ASSERT_TRUE(fx.buildMapping(mapping(field("START", "?1_GMT2LOCAL4INFILE2=START=") +
                                      field("STOP", "?1_GMT2LOCAL=-3")),
                              kMapping));
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\IN\\A.TXT", "START=2021-12-31 23:30\r\nSTOP=2021-03-07 01:00\r\n");
  test::ProcessResult r = fx.runMorv({kMapping});
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  EXPECT_EQ(r.exitCode, 0) << r.err << fx.dayLog();
  std::string out;
  for (const std::string& name : fx.files("C:\\OUT")) {
    if (name != "README") out = fx.read("C:\\OUT\\" + name);
  }
  EXPECT_NE(out.find("START2022-01-01 01:30"), std::string::npos) << out << fx.dayLog();
  EXPECT_NE(out.find("STOP2021-03-06 22:00"), std::string::npos) << out;
}

// DontCare=DBFIELD: takes the column of the record's row in the interface
// database: the second input of a patient shows the name the first one
// stored, until the field that fills the column has run.
TEST(DateKeywordsRun, DontCareTakesTheStoredColumnOfTheRecord) {
  EngineFixture fx;
  std::string text =
      "[mapping]\nstore_path = C:\\DB\\LAB.DBF\n"
      "[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
      "output_path = C:\\OUT\\*.NVP\nwrite_out = yes\noutput_format = 1\n"
      "[field PID]\nlabel = PID\nroles = key, write_out_in\n" +
      field("PREV", "DontCare=DBFIELD:NAME") + field("NAME", "") +
      field("AFTER", "DontCare=DBFIELD:NAME");
  ASSERT_TRUE(fx.buildMapping(text, kMapping));
  fx.write("C:\\OUT\\README", "");
  auto convert = [&](const std::string& input) {
    fx.write("C:\\IN\\A.TXT", input);
    EXPECT_EQ(fx.runMorv({kMapping}).exitCode, 0) << fx.dayLog();
    std::string out;
    for (const std::string& name : fx.files("C:\\OUT")) {
      if (name == "README") continue;
      out = fx.read("C:\\OUT\\" + name);
      std::filesystem::remove(fx.native("C:\\OUT\\" + name));
    }
    return out;
  };
  const std::string first = convert("PID=P1\r\nNAME=Smith\r\n");
  EXPECT_NE(first.find("NAMESmith"), std::string::npos) << first;
  EXPECT_EQ(first.find("PREVSmith"), std::string::npos) << "a new record has no stored name";
  // A field later in the mapping than the one that fills the column sees
  // the value of this input.
  EXPECT_NE(first.find("AFTERSmith"), std::string::npos) << first;
  const std::string second = convert("PID=P1\r\nNAME=Jones\r\n");
  EXPECT_NE(second.find("PREVSmith"), std::string::npos) << second << fx.dayLog();
  EXPECT_NE(second.find("NAMEJones"), std::string::npos) << second;
  EXPECT_NE(second.find("AFTERJones"), std::string::npos) << second;
}

// The age thresholds file is read from the engine folder (MORV_HOME).
TEST(DateKeywordsRun, AgeThresholdsFileInTheEngineFolder) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(mapping(field("AGE", "DT_YYYYMMDD=AgeInYearOthersIfZero_VV_1")),
                              kMapping));
  fx.write("C:\\OUT\\README", "");
  // Four years ago to the day: 1460 days, which is 208 weeks.
  const std::string today = platform::formatLocalTime("%Y%m%d", platform::calendarSeconds());
  const std::string birth = std::to_string(std::stoi(today.substr(0, 4)) - 4) + today.substr(4);
  auto age = [&]() {
    fx.write("C:\\IN\\A.TXT", "AGE=" + birth + "\r\n");
    EXPECT_EQ(fx.runMorv({kMapping}).exitCode, 0) << fx.dayLog();
    std::string out;
    for (const std::string& name : fx.files("C:\\OUT")) {
      if (name == "README") continue;
      out = fx.read("C:\\OUT\\" + name);
      std::filesystem::remove(fx.native("C:\\OUT\\" + name));
    }
    return out;
  };
  EXPECT_NE(age().find("AGE4"), std::string::npos);
  // Weeks from 1 day on, years and months never.
  std::ofstream(fx.home() + "/MakeDisk.kvn", std::ios::binary) << "W1";
  EXPECT_NE(age().find("AGE208"), std::string::npos) << fx.dayLog();
}

}  // namespace
}  // namespace morv
