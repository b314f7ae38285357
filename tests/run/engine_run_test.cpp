// The `morv` program end to end, in a temporary installation: usage, the run
// and no-input lines, the file limit, the age test, /K with its marker, the
// instance check between two engines, the database manager's test file and
// window message, copies and the bad-input folder, and damaged mappings.
//
// Inputs of these tests use an input layout without a reader (a device layout) unless a test
// needs a conversion: such an input is taken, moved into "InBad!" and counts
// as handled, which makes the loop's decisions visible in the file system.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/run/command_line.h"
#include "platform/file.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::countOccurrences;
using test::EngineFixture;

// Every test builds its mapping at this path, except the damaged-mapping test, which also writes
// GOOD.MPR.
constexpr char kMapping[] = "C:\\MAP\\LAB.MPR";

// A mapping whose inputs have no reader (layout 4, a device layout): every taken input goes
// to "InBad!".  It writes out (a side that neither writes out nor keeps a record store leaves
// its inputs alone), but no input ever reaches its output.
std::string unreadableMapping(const std::string& extra = "", const std::string& inbound = "") {
  // `extra` joins the [mapping] section and `inbound` joins the inbound keys. With the store path
  // set, the test file C:\DB\LAB.REF and the database go to C:\DB, and the *.* pattern lets every
  // name in C:\IN match.
  return "[mapping]\nno_db = yes\nstore_path = C:\\DB\\LAB.DBF\n" + extra +
         "[inbound]\ninput_path = C:\\IN\\*.*\ninput_layout = 4\n"
         "output_path = C:\\OUT\\*.OUT\nwrite_out = yes\n" + inbound +
         "[field F1]\nlabel = F1\nroles = write_out_in\n";
}

// Zero-padding (F0000.TXT, F0001.TXT, ...) makes the names sort in the same order as their
// numbers.
std::string name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "F%04d.TXT", i);
  return buf;
}

// The default age of 120 seconds is older than the 60 seconds used by /F60 and /H60.
void writeInputs(const EngineFixture& fx, int count, int ageSeconds = 120) {
  for (int i = 0; i < count; ++i) {
    fx.write("C:\\IN\\" + name(i), "input " + std::to_string(i) + "\r\n");
    fx.setAge("C:\\IN\\" + name(i), ageSeconds);
  }
}

std::vector<std::string> waiting(const EngineFixture& fx) { return fx.files("C:\\IN"); }
std::vector<std::string> bad(const EngineFixture& fx) { return fx.files("C:\\IN\\InBad!"); }

TEST(EngineRun, UsageForAMissingOrEmptyMappingPath) {
  EngineFixture fx;
  const std::vector<std::vector<std::string>> lines = {
      {}, {"/W"}, {"C:\\MAP\\MISSING.MPR"}, {"C:\\MAP\\MISSING.MPR /W /=5"}};
  for (const auto& args : lines) {
    test::ProcessResult r = fx.runMorv(args);
    // Exit code 2 means no pass ran.
    EXPECT_EQ(r.exitCode, 2) << "no pass ran";
    EXPECT_NE(r.out.find("MORV ?.MPR [/W] [/E]\n\n/F#: File Newer (Sec.), Stop\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("/MIT=F: Map Inb. to F\n"), std::string::npos);
  }
  EXPECT_EQ(fx.dayLog(), "") << "the usage box comes before the day's log";
}

TEST(EngineRun, RunLineAndNoInputLine) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(unreadableMapping(), kMapping));
  // The input folder exists but is empty, so the run has nothing to take.
  std::filesystem::create_directories(fx.native("C:\\IN"));
  test::ProcessResult r = fx.runMorv({kMapping});
  EXPECT_EQ(r.exitCode, 0) << "nothing to do is no failure";
  std::string log = fx.dayLog();
  EXPECT_NE(log.find(">>>Run: C:\\MAP\\LAB.MPR, "), std::string::npos) << log;
  EXPECT_NE(log.find("--- No Input: C:\\IN\\*.*, "), std::string::npos) << log;
}

TEST(EngineRun, PclRequestEndsWithALogLine) {
  EngineFixture fx;
  // The PCL request comes without a mapping path.
  test::ProcessResult r = fx.runMorv({"/PCL=C:\\IN\\X.PCL", "/O=C:\\OUT\\X.TXT"});
  EXPECT_EQ(r.exitCode, 2) << "the conversion asked for could not be made";
  EXPECT_NE(fx.earlyLog().find("No PCL converter is installed: C:\\IN\\X.PCL"), std::string::npos);
  EXPECT_EQ(r.out, "") << "no usage box for a PCL request";
}

TEST(EngineRun, FileLimitTakesThatManyAndShortNamesNever) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(unreadableMapping(), kMapping));
  writeInputs(fx, 10);
  // Names of one or two characters are never taken, even by a run without a limit.
  fx.write("C:\\IN\\AB", "two characters");
  fx.write("C:\\IN\\A", "one character");

  fx.runMorv({kMapping, "/=3"});
  EXPECT_EQ(bad(fx), (std::vector<std::string>{"F0000.TXT", "F0001.TXT", "F0002.TXT"}));
  // Ten inputs minus the three taken leaves seven, plus the two short names, gives nine.
  EXPECT_EQ(waiting(fx).size(), 9u) << "seven inputs and the two short names wait";

  fx.runMorv({kMapping, "/=3"});
  EXPECT_EQ(bad(fx).size(), 6u) << "the next run takes the next three";

  fx.runMorv({kMapping});
  EXPECT_EQ(bad(fx).size(), 10u);
  EXPECT_EQ(waiting(fx), (std::vector<std::string>{"A", "AB"}));
  std::string log = fx.dayLog();
  // The day's log builds up over all three runs, so it holds ten InFile lines.
  EXPECT_EQ(countOccurrences(log, " InFile: "), 10) << log;
  EXPECT_EQ(log.find(" InFile: AB"), std::string::npos);
}

TEST(EngineRun, YoungFileEndsThePassOrIsPassedOver) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(unreadableMapping(), kMapping));
  writeInputs(fx, 4);
  // Only F0001 is young.
  fx.setAge("C:\\IN\\" + name(1), 10);

  // /F60: the young file ends the pass; it and everything after it wait.
  fx.runMorv({kMapping, "/F60"});
  // F0000 is taken, and the young F0001 stops the pass before it.
  EXPECT_EQ(bad(fx), (std::vector<std::string>{"F0000.TXT"}));
  EXPECT_EQ(waiting(fx).size(), 3u);

  // /H60 with a limit of 2: the young file is passed over but counts.
  fx.runMorv({kMapping, "/H60", "/=2"});
  // F0001 is skipped but counts as the first of the two. F0002 is the second, and the limit then
  // leaves F0003 waiting.
  EXPECT_EQ(bad(fx), (std::vector<std::string>{"F0000.TXT", "F0002.TXT"}));
  EXPECT_EQ(waiting(fx), (std::vector<std::string>{"F0001.TXT", "F0003.TXT"}));
}

TEST(EngineRun, YoungFirstFileWithStopDoesNotNotifyTheManager) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(unreadableMapping(), kMapping));
  // A window with this class name plays the database manager and records every message it
  // receives.
  auto manager = fx.startWindow("KORAMVDBase");
  ASSERT_TRUE(manager);
  writeInputs(fx, 2, 10);
  fx.runMorv({kMapping, "/F60"});
  EXPECT_EQ(waiting(fx).size(), 2u);
  // LAB.REF is the test file next to the store path, and it is only stamped when inputs were
  // handled.
  EXPECT_FALSE(fx.exists("C:\\DB\\LAB.REF")) << "nothing handled: no test file stamp";
  // The pause lets any late message arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(countOccurrences(manager->output(), "message "), 0);
}

TEST(EngineRun, NewerThanLastRunUsesItsMarker) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(unreadableMapping(), kMapping));
  writeInputs(fx, 2);
  fx.runMorv({kMapping, "/K"});
  EXPECT_EQ(bad(fx).size(), 2u) << "no marker yet: every input is taken";
  // The /K marker sits next to the mapping and holds the run's start time.
  std::string marker = fx.read("C:\\MAP\\LAB.K#1");
  ASSERT_EQ(marker.size(), 8u);
  std::int64_t started = 0;
  // The marker is read as eight little-endian bytes, the highest byte first.
  for (int i = 7; i >= 0; --i) started = (started << 8) | static_cast<unsigned char>(marker[i]);
  EXPECT_LE(std::abs(started - static_cast<std::int64_t>(std::time(nullptr))), 60);

  fx.write("C:\\IN\\OLD.TXT", "older than the last run");
  fx.setAge("C:\\IN\\OLD.TXT", 600);
  fx.write("C:\\IN\\NEW.TXT", "newer than the last run");
  // A negative age puts the modification time 600 seconds in the future, which is newer than the
  // marker.
  fx.setAge("C:\\IN\\NEW.TXT", -600);
  fx.runMorv({kMapping, "/K"});
  // OLD.TXT is older than the last run's marker and so waits; NEW.TXT is newer and is taken.
  EXPECT_EQ(waiting(fx), (std::vector<std::string>{"OLD.TXT"}));
  EXPECT_TRUE(fx.exists("C:\\IN\\InBad!\\NEW.TXT"));
}

TEST(EngineRun, SecondEngineWithoutBStopsTheFirstBetweenInputs) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(unreadableMapping(), kMapping));
  // 1500 inputs keep the first pass running long enough for a second engine to arrive in the
  // middle of it.
  const int total = 1500;
  writeInputs(fx, total);
  // A limit of 5000, above the total, means that only a stop request can end the first pass early.
  auto first = fx.start("morv", {kMapping, "/=5000"}, "first");
  ASSERT_TRUE(first);
  // Wait until the first engine is well into its pass.
  for (int i = 0; i < 500 && bad(fx).size() < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(bad(fx).size(), 20u) << "the first engine did not start taking inputs";
  test::ProcessResult second = fx.runMorv({kMapping});
  EXPECT_EQ(second.exitCode, 0) << "asking the running engine to stop is what it is for";
  ASSERT_TRUE(first->wait(30000));
  EXPECT_EQ(first->exitCode(), 1) << "the first engine moved its inputs into InBad!";

  const std::size_t taken = bad(fx).size();
  EXPECT_LT(taken, static_cast<std::size_t>(total)) << "the first engine was not stopped";
  // Every input is either in InBad! or still waiting: none is lost.
  EXPECT_EQ(taken + waiting(fx).size(), static_cast<std::size_t>(total)) << "no input lost";
  // Only the first engine wrote a Run line.
  EXPECT_EQ(countOccurrences(fx.dayLog(), ">>>Run: "), 1) << "the second engine did no work";
}

TEST(EngineRun, SecondEngineWithBLeavesTheFirstAlone) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(unreadableMapping(), kMapping));
  const int total = 600;
  writeInputs(fx, total);
  auto first = fx.start("morv", {kMapping, "/B1", "/=5000"}, "first");
  ASSERT_TRUE(first);
  for (int i = 0; i < 500 && bad(fx).size() < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(bad(fx).size(), 10u);
  // With /B1 the second engine must finish within ten seconds and must not stop the first.
  test::ProcessResult second = fx.runMorv({kMapping, "/B1"}, 10000);
  EXPECT_FALSE(second.timedOut);
  // The first engine is still running, or it has already taken every input.
  EXPECT_TRUE(first->running() || bad(fx).size() == static_cast<std::size_t>(total));
  ASSERT_TRUE(first->wait(60000));
  EXPECT_EQ(bad(fx).size(), static_cast<std::size_t>(total)) << "the first engine ran to the end";
  EXPECT_EQ(countOccurrences(fx.dayLog(), ">>>Run: "), 1);
}

TEST(EngineRun, ManagerGetsOneMessageAfterAPassThatHandledInputs) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(unreadableMapping(), kMapping));
  auto manager = fx.startWindow("KORAMVDBase");
  auto manager2 = fx.startWindow("KORAMVDBase2");
  ASSERT_TRUE(manager && manager2);
  fx.write("C:\\DB\\README", "the database folder");
  writeInputs(fx, 2);
  fx.runMorv({kMapping});
  // Both manager windows receive the same message after the pass.
  ASSERT_TRUE(manager->waitForOutput("message 8930 0 0", 5000)) << manager->output();
  ASSERT_TRUE(manager2->waitForOutput("message 8930 0 0", 5000));
  std::string stamp = fx.read("C:\\DB\\LAB.REF");
  // The test file holds four bytes of calendar seconds.
  ASSERT_EQ(stamp.size(), 4u) << "the test file holds the calendar seconds";

  fx.runMorv({kMapping});  // nothing to do now
  EXPECT_NE(fx.dayLog().find("--- No Input"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The pass with no input sends no further message, so each window still counts one.
  EXPECT_EQ(countOccurrences(manager->output(), "message "), 1) << manager->output();
  EXPECT_EQ(countOccurrences(manager2->output(), "message "), 1);
}

TEST(EngineRun, DatabaseHeldByItsManagerEndsTheRun) {
  EngineFixture fx;
  std::string text = unreadableMapping();
  // This removes "no_db = yes\n", which is 12 characters, so the mapping keeps a database.
  text.replace(text.find("no_db = yes\n"), 12, "");
  ASSERT_TRUE(fx.buildMapping(text, kMapping));
  writeInputs(fx, 3);
  fx.write("C:\\DB\\LAB.REF", "");
  // Holding LAB.REF open for exclusive read and write plays a manager that has the database in
  // use.
  platform::File held;
  ASSERT_TRUE(platform::File::open("C:\\DB\\LAB.REF", platform::Access::kReadWrite,
                                   platform::Share::kExclusive, platform::Disposition::kOpenAlways,
                                   &held)
                  .isOk());
  fx.runMorv({kMapping});
  EXPECT_NE(fx.dayLog().find("KORA Manager is running. Stop MORV.exe. "), std::string::npos)
      << fx.dayLog();
  EXPECT_EQ(waiting(fx).size(), 3u);
  // The run ends before any input is taken, so InBad! is never created.
  EXPECT_FALSE(fx.exists("C:\\IN\\InBad!"));
  EXPECT_FALSE(fx.exists("C:\\DB\\LAB.DBF")) << "the run ended before creating the database";
}

TEST(EngineRun, CopiesBeforeReadingAndTheBadInputFolder) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(
      unreadableMapping("",
                        "copy_input_file = yes\ncopy_input_to = C:\\ARCH\\QT_YEAR\\[SameName]\n"),
      kMapping));
  writeInputs(fx, 1);
  fx.runMorv({kMapping});
  // The year comes from local time, as tm_year plus 1900.
  const std::string year = std::to_string(1900 + [] {
    std::time_t now = std::time(nullptr);
    return std::localtime(&now)->tm_year;
  }());
  EXPECT_EQ(fx.read("C:\\ARCH\\" + year + "\\F0000.TXT"), "input 0\r\n");
  EXPECT_EQ(bad(fx), (std::vector<std::string>{"F0000.TXT"}));
}

TEST(EngineRun, DamagedMappingsLeaveEveryInputInPlace) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(unreadableMapping(), "C:\\MAP\\GOOD.MPR"));
  const std::string good = fx.read("C:\\MAP\\GOOD.MPR");
  // The mapping must be larger than 10000 bytes so that both cut lengths fall inside it.
  ASSERT_GT(good.size(), 10000u);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut inside the header", good.substr(0, 5000)},
      {"header without fields", good.substr(0, 10000)},
      {"garbage", std::string(good.size(), '\xFF')},
      {"empty", std::string()},
  };
  // The inputs are written once, and every damaged case must leave all three in place.
  writeInputs(fx, 3);
  for (const Case& c : cases) {
    fx.write(kMapping, c.bytes);
    test::ProcessResult r = fx.runMorv({kMapping});
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_EQ(waiting(fx).size(), 3u) << c.what;
    EXPECT_FALSE(fx.exists("C:\\IN\\InBad!")) << c.what;
  }
}

// A name/value mapping whose inputs are read and converted by the engine's
// own reader and conversion run.
std::string convertingMapping() {
  // Layout 1 is read by the engine's own reader, and the output goes to C:\OUT with the .HL7
  // extension.
  return "[mapping]\nno_db = yes\n"
         "[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
         "output_path = C:\\OUT\\*.HL7\nwrite_out = yes\noutput_format = 1\n"
         "[field NAME]\nlabel = NAME\nroles = write_out_in\n";
}

TEST(EngineConversion, ConvertedInputIsDeletedOnceItsOutputExists) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(convertingMapping(), kMapping));
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\IN\\A1.TXT", "NAME=Smith\r\n");
  fx.runMorv({kMapping});
  EXPECT_TRUE(waiting(fx).empty());
  std::vector<std::string> outputs = fx.files("C:\\OUT");
  ASSERT_EQ(outputs.size(), 2u);
  // C:\OUT holds the README and one output; this picks the name that is not README.
  const std::string output = outputs[0] == "README" ? outputs[1] : outputs[0];
  EXPECT_NE(fx.read("C:\\OUT\\" + output).find("Smith"), std::string::npos);
}

TEST(EngineConversion, InputStaysWhenItsOutputCannotBeWritten) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(convertingMapping(), kMapping));
  // Without C:\OUT the output cannot be written.
  fx.write("C:\\IN\\A1.TXT", "NAME=Smith\r\n");  // no output folder
  fx.runMorv({kMapping});
  EXPECT_EQ(waiting(fx), (std::vector<std::string>{"A1.TXT"}));
  EXPECT_EQ(fx.read("C:\\IN\\A1.TXT"), "NAME=Smith\r\n");
  EXPECT_NE(fx.dayLog().find("Output not written, input kept: C:\\IN\\A1.TXT"), std::string::npos)
      << fx.dayLog();
}

TEST(EngineConversion, KeyModeUSetsInboundInputsAsideBesideTheMapping) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(convertingMapping(), kMapping));
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\IN\\A1.TXT", "NAME=Smith\r\n");
  fx.write("C:\\IN\\A1.TIF", "image");
  fx.runMorv({kMapping, "/U"});
  // With /U the inputs are copied into LAB!U next to the mapping, including A1.TIF, which does not
  // match *.TXT.
  EXPECT_EQ(fx.files("C:\\MAP\\LAB!U"), (std::vector<std::string>{"A1.TIF", "A1.TXT"}));
  EXPECT_EQ(fx.read("C:\\MAP\\LAB!U\\A1.TXT"), "NAME=Smith\r\n");
  EXPECT_TRUE(waiting(fx).empty()) << "set-aside inputs are disposed of after their copy";
  EXPECT_EQ(fx.files("C:\\OUT"), (std::vector<std::string>{"README"})) << "no conversion";
}

}  // namespace
}  // namespace morv
