// The shipped example interface examples/csv-to-hl7: a laboratory export of
// comma-separated result lines cut into one record per line and sent on as
// HL7 ORU messages by the `morv` program.  An independent reader checks the
// outputs: Python's csv module reads the export, python3-hl7 the messages,
// and every message must carry its line's values in the right fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

std::string runPython(const std::string& command) {
  std::string out;
  FILE* p = popen(("/usr/bin/python3 " + command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// For every export line (after the header), the message whose MSH-10 is the
// line's result id must carry the line's values; prints one line per result
// and "checked N" at the end, or what differs.
constexpr char kCheck[] = R"(import csv, hl7, sys
rows = list(csv.reader(open(sys.argv[1], newline='')))[1:]
messages = {}
for path in sys.argv[2:]:
    m = hl7.parse(open(path, newline='').read())
    messages[str(m.segment('MSH')[10])] = m
for r in rows:
    m = messages.pop(r[0], None)
    if m is None:
        print('no message for', r[0]); continue
    msh, pid, obr, obx = m.segment('MSH'), m.segment('PID'), m.segment('OBR'), m.segment('OBX')
    got = [str(msh[10]), str(pid[3]), str(pid[5][0][0]), str(pid[5][0][1]), str(pid[7]), str(pid[8]),
           str(obr[3]), str(obx[3][0][0]), str(obx[3][0][1]), str(obx[5]), str(obx[6]), str(obx[7]),
           str(obx[8]), str(obx[14])]
    want = [r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13]]
    if got != want:
        print('differs', r[0], got, want)
    if (str(msh[9][0][0]), str(msh[9][0][1]), str(msh[7]), str(obx[2]), str(obx[11])) != ('ORU', 'R01', r[13], 'NM', 'F'):
        print('header differs', r[0])
    print(r[0], str(obx[5]), str(obx[8]) or '-')
for extra in messages:
    print('message without a line', extra)
print('checked', len(rows))
)";

TEST(CsvExample, EveryResultLineBecomesAnHl7MessageWithItsValues) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  if (runPython("-c 'import hl7'") != "") GTEST_SKIP() << "no python3-hl7";
  const std::string example = std::string(MORV_SOURCE_DIR) + "/examples/csv-to-hl7";
  test::EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(readFile(example + "/LAB.txt"), "C:\\MORVDEMO\\MAP\\LAB.MPR"));
  const std::string csv = readFile(example + "/samples/RESULTS.CSV");
  ASSERT_FALSE(csv.empty());
  fx.write("C:\\MORVDEMO\\LABIN\\RESULTS.CSV", csv);
  fx.write("C:\\MORVDEMO\\OUT\\LAB\\.keep", "");
  fx.write("C:\\CHECK\\check.py", kCheck);

  const test::ProcessResult r = fx.runMorv({"C:\\MORVDEMO\\MAP\\LAB.MPR"});
  EXPECT_EQ(r.exitCode, 0) << fx.dayLog();
  EXPECT_TRUE(fx.files("C:\\MORVDEMO\\LABIN").empty()) << "the export is taken";

  fx.write("C:\\CHECK\\in.csv", csv);
  std::string args = fx.native("C:\\CHECK\\check.py") + " " + fx.native("C:\\CHECK\\in.csv");
  int outputs = 0;
  for (const std::string& name : fx.files("C:\\MORVDEMO\\OUT\\LAB")) {
    if (name == ".keep") continue;
    args += " " + fx.native("C:\\MORVDEMO\\OUT\\LAB\\" + name);
    ++outputs;
  }
  EXPECT_EQ(outputs, 4);
  EXPECT_EQ(runPython(args),
            "R1001 5.4 N\nR1002 5.9 H\nR1003 118 L\nR1004 3 -\nchecked 4\n");
}

}  // namespace
}  // namespace morv
