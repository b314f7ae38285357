// Tables and memos: bytes on disk, what another reader (dbfread) sees,
// column assignment rules, and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/store/dbf/dbf_engine.h"
#include "tests/support/temp_folder.h"

namespace morv::dbf {
namespace {

using test::TempFolder;

// Reads the whole file, byte for byte, into a string so tests can compare or patch raw images.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates before writing, so a shorter image fully replaces a longer one; the damage tests rely
// on this to leave cut-off files behind.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Output of tests/store/dbf_read.py for `table` (dbfread's view).
std::vector<std::string> dbfread(const std::string& table) {
  // Stderr is merged into the pipe, so a Python traceback ends up in `lines`, and its last line
  // appears in the pclose failure message.
  std::string command = std::string("/usr/bin/python3 ") + MORV_SOURCE_DIR +
                        "/tests/store/dbf_read.py '" + table + "' 2>&1";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  // fgets stops at the buffer size, so a longer output line would be split into two entries. The
  // 70-line memo, printed as one escaped line, stays well below this.
  char buffer[70000];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    // Only the trailing newline is removed; the text of each line is compared exactly.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  EXPECT_EQ(pclose(pipe), 0) << (lines.empty() ? "" : lines.back());
  return lines;
}

// Synced writes are off because these tests never kill the process; only the bytes and the API
// results matter here.
DbfSettings fastSettings() {
  DbfSettings s;
  s.syncWrites = false;
  return s;
}

TEST(DbfTable, RowsAndMemosRoundTripThroughDbfread) {
  TempFolder dir;
  std::string path = dir.file("pat.dbf");
  std::string longMemo;
  // Each "line N\r\n" is at least 8 bytes, so 70 of them exceed 512 bytes.
  for (int i = 0; i < 70; ++i) longMemo += "line " + std::to_string(i) + "\r\n";  // > 512 bytes
  {
    DbfEngine db(fastSettings());
    ASSERT_TRUE(db.createTable(path, {{"PID", 'C', 8},
                                      {"Name", 'C', 12},
                                      {"TIMESTAMP", 'N', 10},
                                      {"NOTE", 'M', 10}}).isOk());
    // `del` marks the row deleted after it is appended, so the reader sees a deleted row that has
    // no memo.
    struct Row { const char* pid; std::string name; long stamp; std::string memo; bool del; };
    std::vector<Row> rows = {
        {"1", "M\xfcller", 1700000000L, "short memo", false},   // cp1252 u-umlaut
        {"22", "a name longer than twelve", 0, longMemo, false},
        {"333", "", 5, "", true},
    };
    for (const Row& r : rows) {
      ASSERT_TRUE(db.appendStart().isOk());
      ASSERT_TRUE(db.assignText(1, r.pid).isOk());
      // Looking up "name" in lower case finds the column created as "Name". The expected output
      // lists it as NAME.
      ASSERT_TRUE(db.assignText(db.fieldNumber("name"), r.name).isOk());
      ASSERT_TRUE(db.assignLong(3, r.stamp).isOk());
      ASSERT_TRUE(db.assignMemo(4, r.memo).isOk());
      ASSERT_TRUE(db.append().isOk());
      if (r.del) {
        // Deletion is set on the current, already appended row and needs its own flush to reach
        // the file.
        ASSERT_TRUE(db.setDeleted(true).isOk());
        ASSERT_TRUE(db.flush().isOk());
      }
    }
    // A memo rewritten later: the row must point at the new text.
    ASSERT_TRUE(db.go(1).isOk());
    // Memo rewrite on row 1. The expected output shows the row then carries the new text, not
    // "short memo".
    ASSERT_TRUE(db.assignMemo(4, "replaced memo").isOk());
    ASSERT_TRUE(db.flush().isOk());
  }
  std::vector<std::string> lines = dbfread(path);
  std::string longAscii;
  // The reader prints CR and LF as the escapes \r and \n, so the expected line uses those
  // characters rather than the control bytes.
  for (int i = 0; i < 70; ++i) longAscii += "line " + std::to_string(i) + "\\r\\n";
  // Row 2's name is cut to the 12-byte width ("a name longe"). Row 3's empty memo reads as None,
  // so an empty memo stores no reference.
  std::vector<std::string> expected = {
      "fields|PID:C:8:0|NAME:C:12:0|TIMESTAMP:N:10:0|NOTE:M:10:0",
      "live|PID='1'|NAME='M\\xfcller'|TIMESTAMP=1700000000|NOTE='replaced memo'",
      "live|PID='22'|NAME='a name longe'|TIMESTAMP=0|NOTE='" + longAscii + "'",
      "deleted|PID='333'|NAME=''|TIMESTAMP=5|NOTE=None",  // no memo
  };
  EXPECT_EQ(lines, expected);

  // And our own reading of the same files.
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.openTable(path).isOk());
  std::string text;
  ASSERT_TRUE(db.go(2).isOk());
  ASSERT_TRUE(db.readField(4, &text).isOk());
  EXPECT_EQ(text, longMemo);
  ASSERT_TRUE(db.readField(2, &text).isOk());
  EXPECT_EQ(text, "a name longe");
  ASSERT_TRUE(db.go(3).isOk());
  EXPECT_TRUE(db.deleted());
}

// Golden bytes of a small table (two rows), the date bytes aside.
TEST(DbfTable, WritesTheStandardLayout) {
  TempFolder dir;
  std::string path = dir.file("tv1.dbf");
  DbfSettings settings = fastSettings();
  // Language id 0, so the golden image has no language byte to allow for.
  settings.languageId = 0;
  {
    DbfEngine db(settings);
    ASSERT_TRUE(db.createTable(path, {{"NAME", 'C', 10}, {"AGE", 'N', 3}}).isOk());
    for (auto [name, age] : {std::pair{"ALICE", 30L}, std::pair{"BOB", 5L}}) {
      ASSERT_TRUE(db.appendStart().isOk());
      ASSERT_TRUE(db.assignText(1, name).isOk());
      ASSERT_TRUE(db.assignLong(2, age).isOk());
      ASSERT_TRUE(db.append().isOk());
    }
  }
  const std::string hex =  // 16 bytes a line
      "037C010F0200000061000E0000000000"
      "00000000000000000000000000000000"
      "4E414D45000000000000004300000000"
      "0A000000000000000000000000000000"
      "41474500000000000000004E00000000"
      "03000000000000000000000000000000"
      "0D20414C494345202020202020333020"
      "424F42202020202020202020351A";
  std::string golden;
  // Each pair of hex digits becomes one byte; `i + 1 < size` ignores an odd trailing digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    golden.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  std::string bytes = readBytes(path);
  // 126 = a 97-byte header (32 + 2 descriptors × 32 + terminator) + 2 rows × (1 flag + 10 + 3) + 1
  // end marker.
  ASSERT_EQ(bytes.size(), 126u);
  // Bytes 1 to 3 hold the date of the last update. They are copied from the golden image so the
  // comparison does not depend on the day the test runs.
  bytes.replace(1, 3, golden.substr(1, 3));  // the date of the last update is today's
  EXPECT_EQ(bytes, golden);
}

TEST(DbfTable, AssignmentFollowsTheColumnType) {
  TempFolder dir;
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.createTable(dir.file("a.dbf"), {{"T", 'C', 5}, {"N", 'N', 8, 2}, {"I", 'N', 3}})
                  .isOk());
  ASSERT_TRUE(db.appendStart().isOk());
  struct Case { int column; std::string in; DbfCode code; std::string stored; };
  // T is padded or cut to 5 characters. N(8,2) is right-aligned with two decimals, e.g. " -0.125 "
  // is stored as "   -0.12". An empty string stores blanks. I(3) takes 999 but not 1000.
  const Case cases[] = {
      {1, "ab", DbfCode::kOk, "ab   "},
      {1, "abcdefgh", DbfCode::kOk, "abcde"},
      {2, "12.5", DbfCode::kOk, "   12.50"},
      {2, " -0.125 ", DbfCode::kOk, "   -0.12"},
      {2, ".5", DbfCode::kOk, "    0.50"},
      {2, "", DbfCode::kOk, "        "},
      {2, "12a", DbfCode::kInvalid, "        "},     // refused: the column keeps its value
      {3, "999", DbfCode::kOk, "999"},
      {3, "1000", DbfCode::kInvalid, "999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(db.assignText(c.column, c.in).code(), c.code);
    std::string text;
    ASSERT_TRUE(db.readField(c.column, &text).isOk());
    EXPECT_EQ(text, c.stored);
  }
  EXPECT_EQ(db.assignLong(3, -99).code(), DbfCode::kOk);
  EXPECT_EQ(db.assignLong(3, 12345).code(), DbfCode::kInvalid);
  // Column 9 does not exist, and column 1 is a character column, so a memo cannot be assigned to
  // it.
  EXPECT_EQ(db.assignText(9, "x").code(), DbfCode::kInvalid);
  EXPECT_EQ(db.assignMemo(1, "x").code(), DbfCode::kInvalid);
}

TEST(DbfTable, CreateRefusesWhatDbaseCannotHold) {
  TempFolder dir;
  DbfEngine db(fastSettings());
  // Each definition has one defect: no columns, a 12-character name, a name starting with a digit,
  // width 0, width 255, unknown type X, or two names differing only in case.
  const std::vector<std::vector<DbfFieldDef>> bad = {
      {},
      {{"NAMETOOLONG1", 'C', 5}},
      {{"1ST", 'C', 5}},
      {{"A", 'C', 0}},
      {{"A", 'C', 255}},
      {{"A", 'X', 5}},
      {{"A", 'C', 5}, {"a", 'C', 5}},
  };
  for (const auto& fields : bad) {
    EXPECT_EQ(db.createTable(dir.file("bad.dbf"), fields).code(), DbfCode::kInvalid);
  }
}

class DbfDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("t.dbf");
    DbfEngine db(fastSettings());
    ASSERT_TRUE(db.createTable(path_, {{"K", 'C', 4}, {"M", 'M', 10}}).isOk());
    for (const char* k : {"a", "b", "c"}) {
      ASSERT_TRUE(db.appendStart().isOk());
      ASSERT_TRUE(db.assignText(1, k).isOk());
      ASSERT_TRUE(db.assignMemo(2, std::string("memo ") + k).isOk());
      ASSERT_TRUE(db.append().isOk());
    }
  }
  TempFolder dir_;
  std::string path_;
  // 97 = 32 + two 32-byte descriptors + terminator; a row is the flag byte, K's 4 bytes and the
  // 10-byte memo reference.
  static constexpr std::size_t kHeader = 32 + 2 * 32 + 1;
  static constexpr std::size_t kRecord = 1 + 4 + 10;
};

TEST_F(DbfDamage, HeaderCountIsCorrectedFromTheSize) {
  std::string good = readBytes(path_);
  struct Case { const char* what; std::string bytes; std::uint32_t rows; };
  // 97 + 2×15 + 7 bytes: two whole rows and 7 bytes of the third, so the open must count 2 rows.
  std::string cut = good.substr(0, kHeader + 2 * kRecord + 7);  // third row half gone
  std::string uncounted = good;
  // The low byte of the record count says 2 while three rows and the end marker are on disk; the
  // open must count 3.
  uncounted[4] = 2;  // append cut short before its header update
  std::string trailing = good + "garbage after the end marker";
  // An append a killed process left cut at a page boundary: the start of a
  // fourth row over the end marker, then zeros.
  std::string cutWrite = good.substr(0, good.size() - 1) + " d" + std::string(300, '\0');
  for (const Case& c : {Case{"cut", cut, 2}, Case{"uncounted", uncounted, 3},
                        Case{"trailing", trailing, 3}, Case{"cut write", cutWrite, 3}}) {
    SCOPED_TRACE(c.what);
    writeBytes(path_, c.bytes);
    std::vector<std::string> notes;
    DbfEngine db(fastSettings());
    db.setReporter([&](std::string_view n) { notes.emplace_back(n); });
    ASSERT_TRUE(db.openTable(path_).isOk());
    EXPECT_EQ(db.recordCount(), c.rows);
    // Each repaired count produces one note; trailing bytes after the end marker are left alone
    // and produce none.
    EXPECT_EQ(notes.size(), c.bytes == trailing ? 0u : 1u);
    ASSERT_TRUE(db.closeTable().isOk());
    std::string now = readBytes(path_);
    EXPECT_EQ(static_cast<std::uint8_t>(now[4]), c.rows);  // header written back
    EXPECT_EQ(now[kHeader + c.rows * kRecord], '\x1a');
    if (c.bytes == cutWrite) {
      EXPECT_EQ(now.size(), kHeader + c.rows * kRecord + 1) << "the cut write is gone";
    }
  }
}

// Every prefix length is tried. Below 97 bytes the open reports kCorrupt. Otherwise it opens
// read-only and counts whole rows only, e.g. n = 119 gives (119 − 97) / 15 = 1.
TEST_F(DbfDamage, EveryPrefixOpensOrIsRefusedCleanly) {
  std::string good = readBytes(path_);
  for (std::size_t n = 0; n < good.size(); ++n) {
    writeBytes(path_, good.substr(0, n));
    DbfEngine db(fastSettings());
    DbfStatus s = db.openTable(path_, true);
    if (n < kHeader) {
      EXPECT_EQ(s.code(), DbfCode::kCorrupt) << n;
      continue;
    }
    ASSERT_TRUE(s.isOk()) << n << ": " << s.message();
    EXPECT_EQ(db.recordCount(), (n - kHeader) / kRecord) << n;
    // Walks from top until skip fails, so the last row of each prefix has its memo read too.
    for (DbfStatus m = db.top(); m.isOk(); m = db.skip(1)) {
      std::string text;
      EXPECT_TRUE(db.readField(2, &text).isOk());
    }
  }
}

TEST_F(DbfDamage, GarbledHeadersAndMemosAreReported) {
  std::string good = readBytes(path_);
  struct Case { const char* what; std::size_t at; char value; DbfCode code; };
  const Case cases[] = {
      {"version", 0, 0x30, DbfCode::kUnsupported},
      {"header length", 8, 0x50, DbfCode::kCorrupt},
      {"record length", 10, 0x40, DbfCode::kCorrupt},
      {"width zero", 32 + 16, 0, DbfCode::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    bad[c.at] = c.value;
    writeBytes(path_, bad);
    DbfEngine db(fastSettings());
    EXPECT_EQ(db.openTable(path_).code(), c.code);
  }
  // A memo reference beyond the memo file, and a bad reference text.
  std::string bad = good;
  // Offset 97 + 1 + 4 is row 1's memo reference, past the flag and K. Row 2 gets a reference
  // containing a non-digit.
  bad.replace(kHeader + 1 + 4, 10, "     99999");
  bad.replace(kHeader + kRecord + 1 + 4, 10, "      12x ");
  writeBytes(path_, bad);
  DbfEngine db(fastSettings());
  // The open still succeeds because memo references are checked only when read; row 3, left
  // untouched, still reads "memo c".
  ASSERT_TRUE(db.openTable(path_).isOk());
  std::string text;
  EXPECT_EQ(db.readField(2, &text).code(), DbfCode::kCorrupt);
  ASSERT_TRUE(db.skip(1).isOk());
  EXPECT_EQ(db.readField(2, &text).code(), DbfCode::kCorrupt);
  ASSERT_TRUE(db.skip(1).isOk());
  ASSERT_TRUE(db.readField(2, &text).isOk());
  EXPECT_EQ(text, "memo c");
}

}  // namespace
}  // namespace morv::dbf
