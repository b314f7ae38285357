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
#include "tests/support/fault_env.h"
#include "platform/env.h"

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

namespace morv {
namespace {

constexpr char kGroupMapping[] = "C:\\MAP\\GRP.MPR";

// Three inputs of a mapping without a record store, published as one group.
class GroupCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fx.buildMapping(
        "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
        "output_path = C:\\OUT\\G.*\nwrite_out = yes\noutput_format = 1\n"
        "[field NAME]\nlabel = NAME\nroles = write_out_in\n",
        kGroupMapping));
    fx.write("C:\\OUT\\README", "");
    for (const char* name : {"A", "B", "C"}) {
      fx.write(std::string("C:\\IN\\") + name + ".TXT", std::string("NAME=") + name + "\r\n");
    }
  }
  void run() const {
    RunSettings settings;
    parseCommandLine(kGroupMapping, settings);
    (void)runEngine(settings, engineHooks());
  }
  // The contents of the outputs under their final names, sorted; in-progress
  // files counted apart.
  std::vector<std::string> outputs(int* progress) const {
    std::vector<std::string> out;
    *progress = 0;
    for (const std::string& name : fx.files("C:\\OUT")) {
      if (name == "README" || name.find('$') != std::string::npos) continue;
      if (name.find('#') != std::string::npos) {
        ++*progress;
      } else {
        out.push_back(fx.read("C:\\OUT\\" + name));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  test::EngineFixture fx;
};

TEST_F(GroupCommit, APowerLossAnywhereInTheGroupLosesNothingAndDoublesNothing) {
  std::string saved = fx.temp().file("saved-c");
  std::error_code ec;
  fs::copy(fx.driveC(), saved, fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  int progress = 0;
  run();
  const std::vector<std::string> expected = outputs(&progress);
  ASSERT_EQ(expected.size(), 3u) << fx.dayLog();
  ASSERT_TRUE(fx.files("C:\\IN").empty()) << fx.dayLog();
  auto restore = [&] {
    fs::remove_all(fx.driveC(), ec);
    fs::copy(saved, fx.driveC(), fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
  };
  restore();
  test::CrashLoop loop;
  loop.root = fx.driveC();
  loop.prepare = restore;
  loop.work = [&] { run(); };
  loop.check = [&](bool) {
    // Each input waits or has its output; none has two.
    const std::vector<std::string> before = outputs(&progress);
    for (const char* name : {"A", "B", "C"}) {
      const int made = static_cast<int>(std::count(before.begin(), before.end(),
                                                   std::string("NAME") + name + "\r\n"));
      EXPECT_LE(made, 1) << name;
      EXPECT_TRUE(made == 1 || fx.exists(std::string("C:\\IN\\") + name + ".TXT"))
          << name << " was lost: " << testing::PrintToString(fx.files("C:\\OUT"));
    }
    const std::string logBefore = fx.dayLog();
    run();
    EXPECT_EQ(outputs(&progress), expected) << fx.dayLog().substr(logBefore.size());
    EXPECT_EQ(progress, 0) << "stray in-progress files";
    EXPECT_TRUE(fx.files("C:\\IN").empty());
  };
  EXPECT_GT(test::runCrashLoop(loop), 10);
}

TEST_F(GroupCommit, AFailingSyncDeletesNoInputOfTheGroupAndLogsEach) {
  // Every sync fails once the new journal is made (its file and its folder
  // synced): the group's file-system sync and the fallback to file and
  // folder syncs alike.
  test::FaultEnv env(platform::posixEnv(), test::FaultPlan{test::FaultKind::kSync, 3, 5, true},
                     fx.driveC());
  {
    platform::ScopedEnv scoped(env);
    run();
  }
  ASSERT_TRUE(env.fired());
  int progress = 0;
  EXPECT_TRUE(outputs(&progress).empty());
  EXPECT_EQ(progress, 0) << "the group's outputs are dropped";
  EXPECT_EQ(fx.files("C:\\IN"), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  const std::string log = fx.dayLog();
  for (const char* name : {"A", "B", "C"}) {
    EXPECT_NE(log.find(std::string("Output not made durable, input kept: C:\\IN\\") + name +
                       ".TXT"),
              std::string::npos)
        << log;
  }
  // Once the disk takes syncs again, the next pass converts each once.
  run();
  EXPECT_EQ(outputs(&progress),
            (std::vector<std::string>{"NAMEA\r\n", "NAMEB\r\n", "NAMEC\r\n"}));
  EXPECT_TRUE(fx.files("C:\\IN").empty());
}

}  // namespace
}  // namespace morv
