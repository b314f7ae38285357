// The engine's logs: line forms, the day log, pruning, capped logs and the
// logged allocator.
#include "engine/base/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

// Builds the time from UTC fields with timegm, so it does not depend on TZ; a day given alone
// lands at noon, away from either midnight.
std::time_t utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  std::tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

// A file that cannot be opened reads as empty, which the allocation cases rely on when no log line
// was written.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Lines of a log with their ", date" stamps cut off.
std::vector<std::string> unstampedLines(const fs::path& path) {
  // Lines end at "\r\n" and each is cut at its last ", ", so "Mem Error, Bytes: 500000, <stamp>"
  // becomes "Mem Error, Bytes: 500000" while a line without ", " stays whole; a last line without
  // "\r\n" is still taken.
  std::vector<std::string> lines;
  std::string all = readAll(path);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find("\r\n", start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    lines.push_back(line.substr(0, line.rfind(", ")));
    start = end + 2;
  }
  return lines;
}

// A scratch engine folder and local time fixed to UTC.
class LogTest : public ::testing::Test {
 protected:
  // Stamps are formatted in local time, so TZ is forced to UTC and tzset called to make the change
  // take effect; the old value is kept for TearDown.
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
    root_ = temp_.path();
    folder_ = root_.string() + "/";
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  fs::path dayFolder() const { return root_ / "Archive!" / "UPDATE!"; }

  test::TempFolder temp_;
  fs::path root_;
  std::string folder_;  // engine folder with its trailing separator
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(LogTest, LineFormsAppendAtTheEnd) {
  const std::time_t when = utc(2024, 1, 3, 7, 5, 9);
  const std::string path = folder_ + "forms.log";
  struct Case {
    bool lineBreak, stamp;
    std::string written;
  };
  // The lines are written one after another behind "head|", so each case also checks that nothing
  // earlier is rewritten; a stamp is ", " and the date without its own newline, and the line break
  // comes after the stamp.
  const Case cases[] = {
      {false, false, "text"},
      {true, false, "text\r\n"},
      {true, true, "text, Wed Jan  3 07:05:09 2024\r\n"},
      {false, true, "text, Wed Jan  3 07:05:09 2024"},
  };
  std::string expected = "head|";
  writeAll(path, expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(appendLog(path, "text", c.lineBreak, c.stamp, when), 0);
    expected += c.written;
    EXPECT_EQ(readAll(path), expected);
  }
}

// Four processes write 250 lines each into the early log; sorting both sides compares the lines as
// a set, so any lost or torn line shows up regardless of order.
TEST_F(LogTest, EnginesSharingALogLoseNoLine) {
  const std::string path = earlyLogPath(folder_);
  constexpr int kEngines = 4;
  constexpr int kLines = 250;
  std::vector<pid_t> children;
  for (int engine = 0; engine < kEngines; ++engine) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The odd engines write through an EngineLog, whose file is the same early log path as `path`.
    if (pid == 0) {
      // Half the engines write through an engine log, which keeps the file open.
      EngineLog log(folder_);
      for (int i = 0; i < kLines; ++i) {
        const std::string text = "engine " + std::to_string(engine) + " line " + std::to_string(i);
        if (engine % 2 == 0) {
          appendLog(path, text, true, true);
        } else {
          log.stamped(text);
        }
      }
      // _exit ends the child without running the test framework's exit handlers.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> lines = unstampedLines(path);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected;
  for (int engine = 0; engine < kEngines; ++engine) {
    for (int i = 0; i < kLines; ++i) {
      expected.push_back("engine " + std::to_string(engine) + " line " + std::to_string(i));
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

// The engine log keeps its file open between lines: lines of other writers
// meanwhile stay, and a log deleted, renamed or replaced meanwhile gets the
// next line in a file at the log's path again.
TEST_F(LogTest, EngineLogFollowsItsPathBetweenLines) {
  // A plain line gets no "\r\n" (see "four"), while line and stamped add one.
  EngineLog log(folder_);
  const fs::path file = root_ / "MORV.log";
  EXPECT_EQ(log.line("one"), 0);
  EXPECT_EQ(appendLog(log.path(), "other", true, false), 0);
  EXPECT_EQ(log.line("two"), 0);
  EXPECT_EQ(readAll(file), "one\r\nother\r\ntwo\r\n");

  fs::rename(file, root_ / "old.log");
  EXPECT_EQ(log.line("three"), 0);
  EXPECT_EQ(readAll(file), "three\r\n");
  EXPECT_EQ(readAll(root_ / "old.log"), "one\r\nother\r\ntwo\r\n");

  fs::remove(file);
  EXPECT_EQ(log.plain("four"), 0);
  EXPECT_EQ(readAll(file), "four");

  std::ofstream(root_ / "new.log", std::ios::binary) << "replaced\r\n";
  fs::rename(root_ / "new.log", file);
  EXPECT_EQ(log.line("five"), 0);
  EXPECT_EQ(readAll(file), "replaced\r\nfive\r\n");

  // A copy writes into the same file.
  const EngineLog copy = log;
  EXPECT_EQ(copy.line("six"), 0);
  EXPECT_EQ(log.line("seven"), 0);
  EXPECT_EQ(readAll(file), "replaced\r\nfive\r\nsix\r\nseven\r\n");
}

// A log in a missing folder fails with 1 and the folder is not created.
TEST_F(LogTest, UnopenableLogIsPassedOver) {
  const std::string path = folder_ + "missing/x.log";
  EXPECT_EQ(appendLog(path, "text", true, true), 1);
  EXPECT_EQ(appendCapped(path, "text", CapMode::kOpenOrCreate), 1);
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(LogTest, EngineLogMovesFromEarlyLogToTheDayOfStartUp) {
  // Paths are joined with backslashes, so the expected path uses "\\" even on this platform.
  EngineLog log(root_.string());  // no trailing separator: one is added
  EXPECT_EQ(log.path(), root_.string() + "\\MORV.log");
  EXPECT_EQ(log.stamped("early", utc(2024, 1, 3, 7, 5, 9)), 0);
  EXPECT_EQ(readAll(root_ / "MORV.log"), "early, Wed Jan  3 07:05:09 2024\r\n");

  // Ten seconds before midnight, so the following lines fall on the next day while the run's day
  // stays 3 January.
  const std::time_t start = utc(2024, 1, 3, 23, 59, 50);
  log.openDay(start);
  EXPECT_TRUE(log.dayOpen());
  EXPECT_EQ(log.path(), root_.string() + "\\Archive!\\UPDATE!\\20240103.TXT");
  EXPECT_EQ(log.stamped(">>>Run: C:\\MAP\\A.MPR", start), 0);
  // Past midnight the run keeps writing into the log of the day it started.
  EXPECT_EQ(log.line(" InFile: C:\\IN\\A.HL7"), 0);
  // The day log is picked by the run's start time, and the line is stamped with its own time on 4
  // January.
  EXPECT_EQ(appendDayLog(folder_, start, "Please Check: A.MPR", utc(2024, 1, 4, 0, 0, 5)), 0);
  EXPECT_EQ(readAll(dayFolder() / "20240103.TXT"),
            ">>>Run: C:\\MAP\\A.MPR, Wed Jan  3 23:59:50 2024\r\n"
            " InFile: C:\\IN\\A.HL7\r\n"
            "Please Check: A.MPR, Thu Jan  4 00:00:05 2024\r\n");
  EXPECT_FALSE(fs::exists(dayFolder() / "20240104.TXT"));
}

// By the rule, 15 March is 3*30+15 = 105 and 14 February is 2*30+14 = 74, 31 days back, so it
// goes; 15 February is 75, 30 days back, so it stays.
TEST_F(LogTest, PruningDeletesDayLogsOlderThanTheDayNumberRule) {
  fs::create_directories(dayFolder());
  // Today is 15 March 2024.  By the day-number rule (months of 30 days)
  // 14 February is 31 days back and 15 February 30, although the calendar
  // says 30 and 29.
  const char* removed[] = {"20240214.TXT", "20230101.txt", "20240101_old.txt"};
  const char* kept[] = {"20240215.TXT", "20240315.TXT", "20240401.TXT",  // future
                        "notes.txt",    "2024.txt",     "20230101.LOG"};
  for (const char* name : removed) writeAll(dayFolder() / name, "x");
  for (const char* name : kept) writeAll(dayFolder() / name, "x");

  // The result is the number of files deleted, here the three in `removed`.
  EXPECT_EQ(pruneDayLogs(folder_, kDayLogKeepDays, utc(2024, 3, 15)), 3);
  for (const char* name : removed) EXPECT_FALSE(fs::exists(dayFolder() / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dayFolder() / name)) << name;
}

TEST_F(LogTest, PruningRunsOncePerDay) {
  // First run ever: neither the folders nor the marker exist.
  EXPECT_EQ(pruneDayLogs(folder_, 30, utc(2024, 3, 15, 6)), 0);
  // The marker holds the day of the last run followed by zero bytes up to kPruneMarkerSize.
  std::string marker = readAll(dayFolder() / "Already.Did");
  ASSERT_EQ(marker.size(), kPruneMarkerSize);
  EXPECT_EQ(marker, std::string("20240315") + std::string(42, '\0'));

  // A log that turns up later the same day waits for tomorrow's run.
  writeAll(dayFolder() / "20240101.TXT", "x");
  // A second call on the same day finds the marker and deletes nothing.
  EXPECT_EQ(pruneDayLogs(folder_, 30, utc(2024, 3, 15, 22)), 0);
  EXPECT_TRUE(fs::exists(dayFolder() / "20240101.TXT"));

  EXPECT_EQ(pruneDayLogs(folder_, 30, utc(2024, 3, 16, 6)), 1);
  EXPECT_FALSE(fs::exists(dayFolder() / "20240101.TXT"));
  EXPECT_EQ(readAll(dayFolder() / "Already.Did").substr(0, 9), std::string("20240316\0", 9));

  // With the marker gone the same day prunes again.
  writeAll(dayFolder() / "20240102.TXT", "x");
  fs::remove(dayFolder() / "Already.Did");
  EXPECT_EQ(pruneDayLogs(folder_, 30, utc(2024, 3, 16, 7)), 1);
  EXPECT_TRUE(fs::exists(dayFolder() / "Already.Did"));
}

// 56 files from January and February 2023, all older than 30 days; one run deletes only 50, and
// the other 6 go on the next day's run, since the marker blocks a second run the same day.
TEST_F(LogTest, PruningExaminesAtMostFiftyEntries) {
  fs::create_directories(dayFolder());
  for (int day = 1; day <= 28; ++day) {
    for (int month : {1, 2}) {
      char name[16];
      std::snprintf(name, sizeof name, "2023%02d%02d.TXT", month, day);
      writeAll(dayFolder() / name, "x");
    }
  }
  EXPECT_EQ(pruneDayLogs(folder_, 30, utc(2024, 3, 15)), 50);
  EXPECT_EQ(pruneDayLogs(folder_, 30, utc(2024, 3, 16)), 6);
}

// A 20000-byte file is kept whole; at 20001 bytes or more only its last kCapKeep bytes stay before
// the new line.
TEST_F(LogTest, CappedLogKeepsItsLastTenThousandBytes) {
  const std::string path = folder_ + "ERROR.LOG";
  struct Case {
    std::size_t size;
    bool cut;
  };
  for (const Case& c : {Case{20000, false}, Case{20001, true}, Case{50000, true}}) {
    SCOPED_TRACE(c.size);
    std::string old;
    // Repeating the alphabet makes any wrong cut point show as a different substring.
    for (std::size_t i = 0; i < c.size; ++i) old += static_cast<char>('a' + i % 26);
    writeAll(path, old);
    EXPECT_EQ(appendCapped(path, ">>> Key Is Empty, InputFile:", CapMode::kOpenOrCreate), 0);
    std::string kept = c.cut ? old.substr(old.size() - kCapKeep) : old;
    EXPECT_EQ(readAll(path), kept + ">>> Key Is Empty, InputFile:\r\n");
  }
}

TEST_F(LogTest, CappedLogModes) {
  const fs::path path = root_ / "capped.log";
  struct Case {
    CapMode mode;
    bool exists;
    int result;
    std::string after;  // "-" when the file must not exist
  };
  const Case cases[] = {
      {CapMode::kCreateOrTruncate, true, 0, "new\r\n"},
      {CapMode::kCreateOrTruncate, false, 0, "new\r\n"},
      {CapMode::kOpenOrCreate, true, 0, "old\r\nnew\r\n"},
      {CapMode::kOpenOrCreate, false, 0, "new\r\n"},
      {CapMode::kOpenOnly, true, 0, "old\r\nnew\r\n"},
      {CapMode::kOpenOnly, false, 1, "-"},
  };
  // The file is removed first so each case starts from exactly the state it names.
  for (const Case& c : cases) {
    // Mode times ten plus the exists flag gives each case its own number in the trace.
    SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.exists);
    fs::remove(path);
    if (c.exists) writeAll(path, "old\r\n");
    EXPECT_EQ(appendCapped(path.string(), "new", c.mode), c.result);
    if (c.after == "-") {
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(readAll(path), c.after);
    }
  }
}

// With minimum CPU usage the record line is dropped without even creating the log file.
TEST_F(LogTest, RecordLineOnlyWithoutMinimumCpuUsage) {
  EngineLog log(folder_);
  const std::time_t when = utc(2024, 1, 3, 7, 5, 9);
  EXPECT_EQ(appendRecordLine(log, "suppressed", /*minimumCpuUsage=*/true, when), 0);
  EXPECT_FALSE(fs::exists(root_ / "MORV.log"));
  EXPECT_EQ(appendRecordLine(log, "Rec: 1", /*minimumCpuUsage=*/false, when), 0);
  EXPECT_EQ(readAll(root_ / "MORV.log"), "Rec: 1, Wed Jan  3 07:05:09 2024\r\n");
}

TEST_F(LogTest, AllocateWithRetryHalvesAndLogs) {
  struct Case {
    std::string name;
    std::size_t size, minimum;
    int tries;
    std::size_t largestThatFits;  // attempts above this many bytes fail
    bool allocated;
    std::size_t sizeAfter;
    std::vector<std::size_t> attempts;  // bytes asked for, extra included
    std::vector<std::string> logLines;
  };
  // Each attempt asks for size plus the 300 extra bytes; a failure logs the size and halves it
  // with integer division (1000001 becomes 500000), until it falls below the minimum (62500 halves
  // to 31250 < 60000 and stops) or the tries run out.
  const Case cases[] = {
      {"first attempt succeeds", 1000000, 60000, 10, SIZE_MAX, true, 1000000, {1000300}, {}},
      {"third attempt succeeds",
       1000000,
       60000,
       10,
       300000,
       true,
       250000,
       {1000300, 500300, 250300},
       {"Mem Error, Bytes: 1000000", "Mem Error, Bytes: 500000", "Allocated: 250000"}},
      {"halves until the minimum",
       1000000,
       60000,
       10,
       0,
       false,
       31250,
       {1000300, 500300, 250300, 125300, 62800},
       {"Mem Error, Bytes: 1000000", "Mem Error, Bytes: 500000", "Mem Error, Bytes: 250000",
        "Mem Error, Bytes: 125000", "Mem Error, Bytes: 62500"}},
      {"stops after its tries",
       1000001,
       60000,
       2,
       0,
       false,
       500000,
       {1000301, 500300},
       {"Mem Error, Bytes: 1000001", "Mem Error, Bytes: 500000"}},
      {"not above the minimum", 60000, 60000, 10, SIZE_MAX, false, 60000, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "MORV.log");
    EngineLog log(folder_);
    std::vector<std::size_t> attempts;
    // The fake records each request; only whether it returns a pointer matters, so one byte is
    // enough.
    TryAllocate fake = [&](std::size_t bytes) -> std::unique_ptr<char[]> {
      attempts.push_back(bytes);
      if (bytes > c.largestThatFits) return nullptr;
      return std::make_unique<char[]>(1);
    };
    std::size_t size = c.size;
    std::unique_ptr<char[]> block = allocateWithRetry(&size, c.minimum, 300, c.tries, log, fake);
    EXPECT_EQ(block != nullptr, c.allocated);
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(unstampedLines(root_ / "MORV.log"), c.logLines);
  }
}

TEST_F(LogTest, AllocateWithRetryGetsRealMemory) {
  EngineLog log(folder_);
  std::size_t size = 100000;
  std::unique_ptr<char[]> block = allocateWithRetry(&size, 60000, 300, 10, log);
  ASSERT_NE(block, nullptr);
  // Writing the last of the 300 extra bytes shows the real block covers size plus the extra.
  block[size + 299] = 'x';  // the extra bytes belong to the block
  EXPECT_EQ(size, 100000u);
}

}  // namespace
}  // namespace morv
