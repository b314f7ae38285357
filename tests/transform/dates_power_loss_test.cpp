// Power loss at every step of the files the date keywords write: the day
// counter never goes back and never loses a count it handed out, and an input
// shifted from GMT is shifted exactly once whatever step the power failed at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "engine/rules/field_table.h"
#include "engine/transform/dates.h"
#include "platform/clock.h"
#include "tests/rules/rules_fixture.h"
#include "tests/support/crash_loop.h"
#include "tests/support/temp_folder.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kNow = 1797163200;  // 2026-12-13 12:00:00 UTC: day "26347"

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ScopedUtc {
 public:
  ScopedUtc() {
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
  std::optional<std::string> previous_;
};

TEST(DatesPowerLoss, DayCounterNeverGoesBackNorLosesACountHandedOut) {
  ScopedUtc utc;
  test::TempFolder dir;
  const std::string folder = dir.file("MAP");
  const std::string mapping = folder + "/LAB.MPR";
  const std::string counter = folder + "/LAB.CNT";
  std::string value;
  test::CrashLoop loop;
  loop.root = folder;
  loop.prepare = [&] {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(counter, std::ios::binary) << std::string("\x05\x00\x00\x00", 4) << "26347";
    value.clear();
  };
  loop.work = [&] {
    std::string problem;
    value = JulianDateCounter(mapping, kNow, &problem);
  };
  loop.check = [&](bool completed) {
    const std::string bytes = slurp(counter);
    ASSERT_EQ(bytes.size(), 9u) << "the counter file holds a whole count";
    EXPECT_EQ(bytes.substr(4), "26347");
    const int count = static_cast<unsigned char>(bytes[0]);
    EXPECT_TRUE(count == 5 || count == 6) << count;
    if (value == "26347_000006") {
      EXPECT_EQ(count, 6) << "a count handed out is on the disk";
    }
    if (completed) {
      EXPECT_EQ(value, "26347_000006");
    } else {
      EXPECT_TRUE(value == "26347_000000" || value == "26347_000006") << value;
    }
  };
  EXPECT_GT(test::runCrashLoop(loop), 3);
}

TEST(DatesPowerLoss, InputShiftedFromGmtExactlyOnce) {
  ScopedUtc utc;
  test::RulesFixture fx({{"FLD", "FLD", 20, "?1_GMT2LOCAL4INFILE2\r\n"}});
  ASSERT_EQ(BuildFieldTable(fx.ctx), 1);
  const std::string folder = fx.dir().path();
  const std::string input = fx.dir().file("IN.XML");
  const std::string ledger = fx.dir().file("TEST.GMT");
  const std::string before = "<a time=\"2021-03-07T23:15:00\"/><StartTime>2021-03-07 10:00";
  const std::string after = "<a time=\"2021-03-08T01:15:00\"/><StartTime>2021-03-07 12:00";
  test::CrashLoop loop;
  loop.root = folder;
  loop.prepare = [&] {
    fs::remove(ledger);
    fs::remove(input);
    std::ofstream(input, std::ios::binary) << before;
    // An input older than anything the work writes, as an input dropped
    // earlier is.
    fs::last_write_time(input, fs::last_write_time(input) - std::chrono::hours(1));
  };
  loop.work = [&] { (void)ShiftInputTimesFromGmt(fx.ctx, input); };
  loop.check = [&](bool completed) {
    ASSERT_TRUE(fs::exists(input)) << "the input's name holds an input";
    const std::string now = slurp(input);
    if (completed) {
      EXPECT_EQ(now, after);
    }
    EXPECT_TRUE(now == before || now == after) << now;
    // The next pass finishes the work, and never shifts twice.
    EXPECT_GE(ShiftInputTimesFromGmt(fx.ctx, input), 0);
    EXPECT_EQ(slurp(input), after);
  };
  EXPECT_GT(test::runCrashLoop(loop), 3);
}

}  // namespace
}  // namespace morv
