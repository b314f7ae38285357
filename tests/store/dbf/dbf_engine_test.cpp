// The engine as a whole: navigation in record order, a writer killed at
// random points, and two programs appending to one table at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/store/dbf/dbf_engine.h"
#include "tests/support/temp_folder.h"

namespace morv::dbf {
namespace {

using test::TempFolder;

DbfSettings fastSettings() {
  DbfSettings s;
  s.syncWrites = false;  // a killed process loses nothing the system already has
  return s;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts on an empty table, where the position is already at end of file; skipping forward reports
// kEof and skipping backward reports kBof.
TEST(DbfEngine, RecordOrderNavigation) {
  TempFolder dir;
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.createTable(dir.file("t"), {{"K", 'C', 3}}).isOk());  // ".dbf" added
  EXPECT_TRUE(db.eof());
  EXPECT_EQ(db.top().code(), DbfCode::kEof);
  EXPECT_EQ(db.skip(1).code(), DbfCode::kEof);
  EXPECT_EQ(db.skip(-1).code(), DbfCode::kBof);
  for (const char* k : {"a", "b", "c"}) {
    ASSERT_TRUE(db.appendStart().isOk());
    ASSERT_TRUE(db.assignText(1, k).isOk());
    ASSERT_TRUE(db.append().isOk());
  }
  // A started row that is never appended leaves nothing behind.
  ASSERT_TRUE(db.appendStart().isOk());
  // This row is started and filled but never appended; moving away with go(1) drops it, so the
  // count stays at three.
  ASSERT_TRUE(db.assignText(1, "zzz").isOk());
  ASSERT_TRUE(db.go(1).isOk());
  EXPECT_EQ(db.recordCount(), 3u);
  // Each step skips from where the previous one stopped, starting on row 1. Past the last row,
  // recordNumber reads count + 1 (here 4). From there, -1 lands on row 3, and -5 stops at row 1
  // with bof set.
  struct Step { long skip; DbfCode code; std::uint32_t row; bool eof, bof; };
  const Step steps[] = {
      {1, DbfCode::kOk, 2, false, false},  {1, DbfCode::kOk, 3, false, false},
      {1, DbfCode::kEof, 4, true, false},  {1, DbfCode::kEof, 4, true, false},
      {-1, DbfCode::kOk, 3, false, false}, {-5, DbfCode::kBof, 1, false, true},
      {2, DbfCode::kOk, 3, false, false},  {-2, DbfCode::kOk, 1, false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.skip);
    EXPECT_EQ(db.skip(s.skip).code(), s.code);
    EXPECT_EQ(db.recordNumber(), s.row);
    EXPECT_EQ(db.eof(), s.eof);
    EXPECT_EQ(db.bof(), s.bof);
  }
  // go accepts only 1 to recordCount; both 0 and one past the end are refused.
  EXPECT_EQ(db.go(0).code(), DbfCode::kInvalid);
  EXPECT_EQ(db.go(4).code(), DbfCode::kInvalid);
  ASSERT_TRUE(db.bottom().isOk());
  EXPECT_EQ(db.recordNumber(), 3u);
  // Field names match without regard to case; an unknown name gives 0, and a number beyond the
  // field count gives no field.
  EXPECT_EQ(db.fieldNumber("k"), 1);
  EXPECT_EQ(db.fieldNumber("nope"), 0);
  EXPECT_EQ(db.field(2), nullptr);
  // Tags: none open yet, then iterated in opening order.
  EXPECT_EQ(db.firstTag(), kNoTag);
  ASSERT_TRUE(db.createIndex(dir.file("A"), {"A", "K", "", false, false}).isOk());
  ASSERT_TRUE(db.createIndex(dir.file("B"), {"B", "K", "", false, true}).isOk());
  std::vector<std::string> names;
  for (TagHandle t = db.firstTag(); t != kNoTag; t = db.nextTag(t)) names.push_back(db.tagName(t));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(db.selectTag("C").code(), DbfCode::kNotFound);
  // Index files are numbered from 0 in opening order, so closing file 0 leaves tag B first.
  ASSERT_TRUE(db.closeIndex(0).isOk());
  EXPECT_EQ(db.tagName(db.firstTag()), "B");
}

struct Files {
  std::string table, ka, kd;
};

// EXPECT is used rather than ASSERT because gtest's ASSERT macros only compile in functions
// returning void. The second tag is descending and skips deleted rows.
Files makeTable(const TempFolder& dir) {
  Files f{dir.file("crash.dbf"), dir.file("KA"), dir.file("VD")};
  DbfEngine db(fastSettings());
  EXPECT_TRUE(db.createTable(f.table, {{"K", 'C', 12}, {"V", 'C', 6}, {"NOTE", 'M', 10}}).isOk());
  EXPECT_TRUE(db.createIndex(f.ka, {"KA", "K", "", false, false}).isOk());
  EXPECT_TRUE(db.createIndex(f.kd, {"VD", "V", ".NOT. DELETED()", false, true}).isOk());
  return f;
}

// The child's endless loop of appends and updates (never returns).
[[noreturn]] void writeForever(const Files& f, unsigned seed) {
  // The seed comes from the parent, so each child writes differently while the whole run stays
  // repeatable.
  std::mt19937 rng(seed);
  DbfEngine db(fastSettings());
  // _exit leaves the forked child without running exit handlers or test teardown. The parent fails
  // on any exit, printing this code.
  if (!db.openTable(f.table).isOk() || !db.openIndex(f.ka).isOk() || !db.openIndex(f.kd).isOk()) {
    _exit(2);
  }
  for (;;) {
    // Each turn appends a row with a memo of 0 to 1499 'm' bytes. recordCount is then at least 1,
    // so the modulo on the next line never divides by zero.
    bool ok = db.appendStart().isOk() && db.assignText(1, "k" + std::to_string(rng() % 5000)).isOk() &&
              db.assignText(2, std::to_string(rng() % 900)).isOk() &&
              db.assignMemo(3, std::string(rng() % 1500, 'm')).isOk() && db.append().isOk();
    // Then a random row gets a new key and is deleted in about one turn in four. Its deletion is
    // also cleared or left off in the other three. It is then flushed.
    ok = ok && db.go(1 + rng() % db.recordCount()).isOk() &&
         db.assignText(1, "u" + std::to_string(rng() % 5000)).isOk() &&
         db.setDeleted(rng() % 4 == 0).isOk() && db.flush().isOk();
    if (!ok) _exit(3);
  }
}

// Opens the files as the next program would and checks that they agree.
void expectConsistent(const Files& f, int* repairs) {
  std::vector<std::string> notes;
  DbfEngine db(fastSettings());
  db.setReporter([&](std::string_view n) { notes.emplace_back(n); });
  ASSERT_TRUE(db.openTable(f.table).isOk());
  DbfStatus s = db.openIndex(f.ka);
  ASSERT_TRUE(s.isOk()) << s.message();
  s = db.openIndex(f.kd);
  ASSERT_TRUE(s.isOk()) << s.message();
  std::string bytes = readBytes(f.table);
  // These are little-endian header fields. Bytes 8 and 9 holding 0x41 and 0x01 give a header
  // length of 0x141 = 321. Record length is at 10 and 11, and the row count at 4 to 7.
  std::size_t header = std::uint8_t(bytes[8]) | std::uint8_t(bytes[9]) << 8;
  std::size_t record = std::uint8_t(bytes[10]) | std::uint8_t(bytes[11]) << 8;
  std::uint32_t count = std::uint8_t(bytes[4]) | std::uint8_t(bytes[5]) << 8 |
                        std::uint8_t(bytes[6]) << 16 | std::uint32_t(std::uint8_t(bytes[7])) << 24;
  EXPECT_EQ(count, db.recordCount());
  // Integer division drops any tail shorter than one record, so only whole records are counted
  // against the header.
  EXPECT_EQ((bytes.size() - header) / record, count);
  for (int file = 0; file < 2; ++file) {
    s = db.verifyIndex(file);
    EXPECT_TRUE(s.isOk()) << s.message();
  }
  // No tag is selected, so this walks record order. A memo holding anything but 'm' shows it was
  // read from the wrong place; an empty memo passes.
  for (DbfStatus m = db.top(); m.isOk(); m = db.skip(1)) {
    std::string memo;
    s = db.readField(3, &memo);
    ASSERT_TRUE(s.isOk()) << db.recordNumber() << ": " << s.message();
    EXPECT_EQ(memo.find_first_not_of('m'), std::string::npos);
  }
  // Counts the indexes the engine reported as rebuilt while opening.
  for (const std::string& n : notes) {
    if (n.find("rebuilt") != std::string::npos) ++*repairs;
  }
}

TEST(DbfEngineCrash, KilledWriterLeavesFilesThatAgree) {
  TempFolder dir;
  Files f = makeTable(dir);
  std::mt19937 rng(12345);
  auto start = std::chrono::steady_clock::now();
  int kills = 0, repairs = 0;
  while (kills < 300 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // writeForever never returns, so the child never runs the rest of the test.
    if (pid == 0) writeForever(f, rng());
    // Waits 1 to 41 ms, so the kill lands at varied points in the write cycle.
    usleep(1000 + rng() % 40000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << WEXITSTATUS(status);
    ++kills;
    // Checks the files the next child will go on writing, so repairs made here carry into later
    // rounds.
    expectConsistent(f, &repairs);
    // A failed ASSERT inside expectConsistent only returns from that helper; this stops the loop
    // as well.
    if (HasFatalFailure()) return;
  }
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.openTable(f.table).isOk());
  RecordProperty("kills", kills);
  RecordProperty("repairs", repairs);
  std::printf("%d kills, %d indexes rebuilt, %u rows written\n", kills, repairs, db.recordCount());
  EXPECT_GE(kills, 10);
  EXPECT_GT(db.recordCount(), 100u);
}

TEST(DbfEngineLocks, TwoWritersAppendingAtOnceLoseNoRow) {
  TempFolder dir;
  Files f = makeTable(dir);
  const int perWriter = 400;
  std::vector<pid_t> pids;
  // Keys are "writer-index", so all 800 rows differ and a lost or overwritten row shows as a
  // missing key.
  for (int w = 0; w < 2; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DbfEngine db(fastSettings());
      if (!db.openTable(f.table).isOk() || !db.openIndex(f.ka).isOk() ||
          !db.openIndex(f.kd).isOk()) {
        _exit(2);
      }
      for (int i = 0; i < perWriter; ++i) {
        if (!db.appendStart().isOk() ||
            !db.assignText(1, std::to_string(w) + "-" + std::to_string(i)).isOk() ||
            !db.assignText(2, std::to_string(i)).isOk() ||
            !db.assignMemo(3, std::string(std::size_t(i % 700), 'm')).isOk() || !db.append().isOk()) {
          _exit(3);
        }
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  int repairs = 0;
  expectConsistent(f, &repairs);
  // No writer was interrupted, so opening the files must need no repair.
  EXPECT_EQ(repairs, 0);
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.openTable(f.table).isOk());
  ASSERT_EQ(db.recordCount(), 2u * perWriter);
  std::set<std::string> keys;
  for (DbfStatus s = db.top(); s.isOk(); s = db.skip(1)) {
    std::string k;
    ASSERT_TRUE(db.readField(1, &k).isOk());
    keys.insert(k);
  }
  // A set holds each key once, so 800 distinct keys means no append overwrote another.
  EXPECT_EQ(keys.size(), 2u * perWriter);
}

}  // namespace
}  // namespace morv::dbf
