// The shipped example interface examples/worklist: an HL7 ADT feed written
// as a name-value worklist with a date reformatted, a code spelled out from a
// dictionary, two variables joined and a display name combined from stored
// columns.  Run by the `morv` program in two passes, so that the update of
// the second pass finds the row the first one stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The NAME=VALUE lines of one output.
std::map<std::string, std::string> valuesOf(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

TEST(WorklistExample, DatesDictionaryVariablesAndCombinedStoredNames) {
  const std::string example = std::string(MORV_SOURCE_DIR) + "/examples/worklist";
  test::EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(readFile(example + "/WORKLIST.txt"), "C:\\MORVDEMO\\MAP\\WORKLIST.MPR"));
  fx.write("C:\\MORVDEMO\\MAP\\SEX.DIC", readFile(example + "/SEX.DIC"));
  fx.write("C:\\MORVDEMO\\OUT\\WORKLIST\\.keep", "");
  auto sample = [&](const char* name) {
    const std::string data = readFile(example + "/samples/" + name);
    ASSERT_FALSE(data.empty()) << name;
    fx.write(std::string("C:\\MORVDEMO\\IN3\\") + name, data);
  };
  // Each pass's outputs, in the order they were written (names sort by time).
  std::vector<std::string> seen;
  auto newOutputs = [&]() {
    std::vector<std::map<std::string, std::string>> fresh;
    for (const std::string& name : fx.files("C:\\MORVDEMO\\OUT\\WORKLIST")) {
      if (name == ".keep" || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      fresh.push_back(valuesOf(fx.read("C:\\MORVDEMO\\OUT\\WORKLIST\\" + name)));
    }
    return fresh;
  };

  sample("ADT1.HL7");
  test::ProcessResult r = fx.runMorv({"C:\\MORVDEMO\\MAP\\WORKLIST.MPR"});
  ASSERT_EQ(r.exitCode, 0) << r.err << fx.dayLog();
  auto first = newOutputs();
  ASSERT_EQ(first.size(), 1u) << fx.dayLog();
  const std::map<std::string, std::string> want1 = {
      {"PatientID", "500100"}, {"LastName", "SMITH"},       {"FirstName", "JOHN"},
      {"DisplayName", "SMITH, JOHN"}, {"BirthDate", "01/10/1950"}, {"Sex", "Male"},
      {"Ward", "CCU"},         {"Bed", "A"},                {"Location", "CCU/A"}};
  EXPECT_EQ(first[0], want1);

  // The update carries no names: the stored row gives them, and the display
  // name is combined from it.  The third input's birth date is not in the
  // date form the rule reads: it is kept as it came, and the log says so.
  sample("ADT2.HL7");
  sample("ADT3.HL7");
  r = fx.runMorv({"C:\\MORVDEMO\\MAP\\WORKLIST.MPR"});
  ASSERT_EQ(r.exitCode, 0) << r.err << fx.dayLog();
  auto second = newOutputs();
  ASSERT_EQ(second.size(), 2u) << fx.dayLog();
  std::map<std::string, std::map<std::string, std::string>> byPatient;
  for (const auto& out : second) byPatient[out.at("PatientID")] = out;
  ASSERT_EQ(byPatient.count("500100"), 1u);
  ASSERT_EQ(byPatient.count("500101"), 1u);
  const auto& update = byPatient["500100"];
  EXPECT_EQ(update.at("DisplayName"), "SMITH, JOHN");
  EXPECT_EQ(update.at("LastName"), "SMITH");
  EXPECT_EQ(update.at("Location"), "CCU/B");
  const auto& other = byPatient["500101"];
  EXPECT_EQ(other.at("DisplayName"), "GARCIA, MARIA");
  EXPECT_EQ(other.at("Sex"), "Female");
  EXPECT_EQ(other.at("Location"), "WARD2/C");
  EXPECT_EQ(other.at("BirthDate"), "3/7/2021");
  EXPECT_NE(fx.dayLog().find("Value kept, DT_YYYYMMDD=MM/DD/YYYY cannot convert \"3/7/2021\""),
            std::string::npos)
      << fx.dayLog();
  EXPECT_TRUE(fx.files("C:\\MORVDEMO\\IN3").empty());
}

}  // namespace
}  // namespace morv
