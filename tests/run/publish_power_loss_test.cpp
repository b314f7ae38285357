// One input through the whole engine in this process, cut by a power loss
// at every mutating call of the pass in turn (tests/support/crash_loop.h):
// the publishing journal, the row commit, the move of the output to its
// final name, the folder syncs and the deletion of the input.  Outputs get a
// new name each (base-36 extension counter), so an input converted twice
// shows as a second output.  After each loss a second pass must finish the
// work: exactly one complete output, no in-progress file, the input gone,
// and the row's HOLDFLAG counting the input once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/run/command_line.h"
#include "engine/run/startup.h"
#include "engine/store/dbf/dbf_engine.h"
#include "tests/support/crash_loop.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

constexpr char kMapping[] = "C:\\MAP\\LAB.MPR";
constexpr char kInput[] = "C:\\INB\\A2.TXT";

std::string mappingText(bool store) {
  return std::string("[mapping]\n") +
         (store ? "store_path = C:\\DB\\LAB.DBF\n" : "no_db = yes\n") +
         "[inbound]\ninput_path = C:\\INB\\*.TXT\ninput_layout = 1\n"
         "output_path = C:\\OUT\\A.*\nwrite_out = yes\noutput_format = 1\n"
         "[field PID]\nlabel = PID\nroles = key, write_out_in\n"
         "[field NAME]\nlabel = NAME\nroles = write_out_in\n";
}

struct Case {
  const char* what;
  bool store;
  const char* input;
  int holdFlag;  // the key's HOLDFLAG once the input is in
};

class PublishPowerLoss : public ::testing::TestWithParam<Case> {
 protected:
  void run() const {
    RunSettings settings;
    parseCommandLine(kMapping, settings);
    (void)runEngine(settings, engineHooks());
  }
  // Outputs under their final names and in-progress files of C:\OUT (the
  // name counter aside).
  void outputs(std::vector<std::string>* finals, std::vector<std::string>* progress) const {
    finals->clear();
    progress->clear();
    for (const std::string& name : fx.files("C:\\OUT")) {
      if (name.find('$') != std::string::npos) continue;
      (name.find('#') != std::string::npos ? progress : finals)->push_back(name);
    }
  }
  // HOLDFLAG of the row of `key`; -1 without one, -2 with two.
  int holdFlag(const std::string& key, std::string* problem) const {
    dbf::DbfEngine reader;
    if (!reader.openTable(fx.native("C:\\DB\\LAB.DBF"), /*readOnly=*/false).isOk()) {
      *problem = "the table does not open";
      return -1;
    }
    const int holdColumn = reader.fieldNumber("HOLDFLAG");
    int found = -1;
    for (dbf::DbfStatus s = reader.top(); s.isOk(); s = reader.skip(1)) {
      std::string pid, hold;
      (void)reader.readField(1, &pid);
      (void)reader.readField(holdColumn, &hold);
      pid.erase(pid.find_last_not_of(' ') + 1);
      if (pid != key) continue;
      if (found != -1) return -2;
      found = std::atoi(hold.c_str());
    }
    return found;
  }

  test::EngineFixture fx;
  std::string saved;
  std::string expected;  // the output of the input
};

TEST_P(PublishPowerLoss, EveryInputIsConvertedExactlyOnce) {
  const Case& c = GetParam();
  ASSERT_TRUE(fx.buildMapping(mappingText(c.store), kMapping));
  fx.write("C:\\OUT\\README", "");
  // A first input gives the table the row of P1.
  fx.write("C:\\INB\\A1.TXT", "PID=P1\r\nNAME=Seed\r\n");
  run();
  ASSERT_TRUE(fx.files("C:\\INB").empty()) << fx.dayLog();
  for (const std::string& name : fx.files("C:\\OUT")) {
    if (name != "README" && name.find('$') == std::string::npos) {
      fs::remove(fx.native("C:\\OUT\\" + name));
    }
  }
  fx.write(kInput, c.input);
  saved = fx.temp().file("saved-c");
  std::error_code ec;
  fs::copy(fx.driveC(), saved, fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto restore = [&] {
    fs::remove_all(fx.driveC(), ec);
    fs::copy(saved, fx.driveC(), fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
  };
  const std::string key = std::string(c.input).substr(4, 2);
  std::vector<std::string> finals, progress;
  run();
  outputs(&finals, &progress);
  ASSERT_EQ(finals.size(), 2u) << fx.dayLog();  // README and the output
  expected = fx.read("C:\\OUT\\" + (finals[0] == "README" ? finals[1] : finals[0]));
  ASSERT_FALSE(expected.empty());
  restore();

  test::CrashLoop loop;
  loop.root = fx.driveC();
  loop.prepare = restore;
  loop.work = [&] { run(); };
  loop.check = [&](bool) {
    outputs(&finals, &progress);
    const bool inputWaits = fx.exists(kInput);
    EXPECT_TRUE(inputWaits || finals.size() == 2) << "the input was lost";
    EXPECT_LE(finals.size(), 2u) << "two outputs of one input";
    const std::string logBefore = fx.dayLog();
    run();
    const std::string log = fx.dayLog().substr(logBefore.size());
    outputs(&finals, &progress);
    EXPECT_FALSE(fx.exists(kInput)) << log;
    ASSERT_EQ(finals.size(), 2u) << "exactly one output: " << testing::PrintToString(finals)
                                 << log;
    for (const std::string& name : finals) {
      if (name != "README") {
        EXPECT_EQ(fx.read("C:\\OUT\\" + name), expected) << name;
      }
    }
    EXPECT_TRUE(progress.empty()) << "stray in-progress files: " << testing::PrintToString(progress)
                                  << log;
    if (c.store) {
      std::string problem;
      EXPECT_EQ(holdFlag(key, &problem), c.holdFlag) << problem << log;
    }
  };
  EXPECT_GT(test::runCrashLoop(loop), 6);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PublishPowerLoss,
    ::testing::Values(Case{"new row", true, "PID=P2\r\nNAME=Second\r\n", 1},
                      Case{"update", true, "PID=P1\r\nNAME=Again\r\n", 2},
                      Case{"no record store", false, "PID=P2\r\nNAME=Second\r\n", 0}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

}  // namespace
}  // namespace morv
