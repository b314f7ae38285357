// Index files: seek, tag order, filters, key changes, large trees checked by
// an independent walk of the file, golden bytes, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/store/dbf/dbf_engine.h"
#include "engine/store/dbf/dbf_format.h"
#include "tests/support/dbf_mdx_walker.h"
#include "tests/support/temp_folder.h"

namespace morv::dbf {
namespace {

using test::TempFolder;
using test::walkMdx;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Truncates first, so a shorter string replaces the whole file; the damage tests depend on this to
// cut files short.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

DbfSettings fastSettings() {
  DbfSettings s;
  s.syncWrites = false;
  return s;
}

// Values go to fields 1, 2, … in order. A failing ASSERT here returns from addRow only, and the
// caller carries on.
void addRow(DbfEngine& db, const std::vector<std::string>& values) {
  ASSERT_TRUE(db.appendStart().isOk());
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(db.assignText(static_cast<int>(i) + 1, values[i]).isOk());
  }
  ASSERT_TRUE(db.append().isOk());
}

// Character fields come back padded to their width, so "a" in a 4-wide field reads as "a   ".
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Column `column` of every row in the selected order.
std::vector<std::string> inOrder(DbfEngine& db, int column) {
  std::vector<std::string> out;
  for (DbfStatus s = db.top(); s.isOk(); s = db.skip(1)) {
    std::string v;
    EXPECT_TRUE(db.readField(column, &v).isOk());
    out.push_back(trimmed(v));
  }
  return out;
}

// (key, recno) pairs the table gives for a plain tag over `column`.
std::vector<test::WalkedEntry> fromData(DbfEngine& db, int column, bool skipDeleted = false) {
  std::vector<test::WalkedEntry> out;
  for (std::uint32_t r = 1; r <= db.recordCount(); ++r) {
    EXPECT_TRUE(db.go(r).isOk());
    if (skipDeleted && db.deleted()) continue;
    std::string v;
    EXPECT_TRUE(db.readField(column, &v).isOk());
    out.push_back({v, r});
  }
  return out;
}

// Sorting by key and then record number makes the comparison independent of the order entries were
// read in, as in a descending tag.
std::vector<std::pair<std::string, std::uint32_t>> sortedPairs(
    const std::vector<test::WalkedEntry>& entries) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& e : entries) out.emplace_back(e.key, e.recno);
  std::sort(out.begin(), out.end());
  return out;
}

// Rows 1 to 4 hold "123", "124", "2" and "12A"; the tag orders them 123, 124, 12A, 2. Tag names
// match without regard to case ("pid" selects PID).
TEST(DbfIndex, SeekIsALeftPartialMatch) {
  TempFolder dir;
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.createTable(dir.file("t.dbf"), {{"PID", 'C', 10}}).isOk());
  for (const char* pid : {"123", "124", "2", "12A"}) addRow(db, {pid});
  ASSERT_TRUE(db.createIndex(dir.file("PID"), {"PID", "PID", "", false, false}).isOk());
  ASSERT_TRUE(db.selectTag("pid").isOk());
  struct Case { std::string text; DbfCode code; std::uint32_t row; };
  // "12 " misses because the blank compares below '3'; the position is left on "123". "3" sorts
  // after every key, so it ends at eof. "0" sorts before all of them and stops on row 1.
  const Case cases[] = {
      {"12", DbfCode::kOk, 1},          // "12" finds "123"
      {"12 ", DbfCode::kNotFound, 1},   // ... but "12 " does not; positioned on the next key
      {"124", DbfCode::kOk, 2},
      {"12A", DbfCode::kOk, 4},
      {"2", DbfCode::kOk, 3},
      {"2" + std::string(12, ' '), DbfCode::kOk, 3},  // beyond the key length only blanks
      {"2         x", DbfCode::kNotFound, 0},
      {"", DbfCode::kOk, 1},
      {"3", DbfCode::kEof, 0},
      {"0", DbfCode::kNotFound, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(db.seek(c.text).code(), c.code);
    if (c.code == DbfCode::kEof) {
      EXPECT_TRUE(db.eof());
    } else if (c.row != 0) {
      EXPECT_EQ(db.recordNumber(), c.row);
    }
  }
  // Without a selected tag there is nothing to seek on.
  ASSERT_TRUE(db.selectTag(kNoTag).isOk());
  EXPECT_EQ(db.seek("12").code(), DbfCode::kInvalid);
}

TEST(DbfIndex, DescendingTagKeepsReverseOrder) {
  TempFolder dir;
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.createTable(dir.file("t.dbf"), {{"K", 'C', 4}, {"N", 'C', 2}}).isOk());
  // Row 5, "BB", is added after the tag exists, which exercises insertion into the built tree.
  for (auto [k, n] : {std::pair{"B", "1"}, {"A", "2"}, {"C", "3"}, {"B", "4"}}) addRow(db, {k, n});
  ASSERT_TRUE(db.createIndex(dir.file("KD"), {"KD", "K", "", false, true}).isOk());
  addRow(db, {"BB", "5"});  // inserted into the existing tree
  ASSERT_TRUE(db.selectTag("KD").isOk());
  // Descending gives C, BB, B, B, A. The two "B" rows still come out as 1 before 4.
  EXPECT_EQ(inOrder(db, 2), (std::vector<std::string>{"3", "5", "1", "4", "2"}));
  // Backward from the end gives the opposite.
  std::vector<std::string> back;
  for (DbfStatus s = db.bottom(); s.isOk(); s = db.skip(-1)) {
    std::string v;
    ASSERT_TRUE(db.readField(2, &v).isOk());
    back.push_back(trimmed(v));
  }
  EXPECT_EQ(back, (std::vector<std::string>{"2", "4", "1", "5", "3"}));
  EXPECT_TRUE(db.bof());
  ASSERT_EQ(db.seek("B").code(), DbfCode::kOk);
  // A seek is a left partial match, and "BB" sorts ahead of "B" here. The padded "B " matches only
  // the plain "B" rows, the first being row 1.
  EXPECT_EQ(db.recordNumber(), 5u);  // "BB" comes first in descending order
  ASSERT_EQ(db.seek("B ").code(), DbfCode::kOk);
  EXPECT_EQ(db.recordNumber(), 1u);
  ASSERT_TRUE(db.closeTable().isOk());

  // After the table is closed, the walker reads the file without the engine and confirms the
  // stored flag and entry order.
  auto tags = walkMdx(dir.file("KD.mdx"));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_TRUE(tags[0].descending);
  EXPECT_EQ(tags[0].problem, "");
  std::vector<std::uint32_t> recnos;
  for (const auto& e : tags[0].entries) recnos.push_back(e.recno);
  EXPECT_EQ(recnos, (std::vector<std::uint32_t>{3, 5, 1, 4, 2}));
}

TEST(DbfIndex, FiltersDecideWhichRowsHaveEntries) {
  TempFolder dir;
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.createTable(dir.file("t.dbf"), {{"K", 'C', 4}, {"GRP", 'C', 3}, {"NOTE", 'M', 10}})
                  .isOk());
  // Groups X, Y and XY.
  for (auto [k, g] : {std::pair{"a", "X"}, {"b", "Y"}, {"c", "XY"}}) addRow(db, {k, g});
  ASSERT_TRUE(db.createIndex(dir.file("IK"), {"K", "K", ".NOT. DELETED()", false, false}).isOk());
  ASSERT_TRUE(db.createIndex(dir.file("1K"), {"K", "UPPER(K)", "GRP = 'X' .AND. !DELETED()", false,
                                              false})
                  .isOk());
  ASSERT_TRUE(db.createIndex(dir.file("OK"), {"K", "K", "trim(GRP) == \"X\" .or. k $ 'zz'", false,
                                              false})
                  .isOk());
  auto keysOf = [&](const char* file) {
    std::vector<std::string> keys;
    auto tags = walkMdx(dir.file(file));
    for (const auto& e : tags.at(0).entries) keys.push_back(trimmed(e.key));
    return keys;
  };
  using V = std::vector<std::string>;
  // IK keeps every undeleted row. 1K keys on the upper-cased K and admits rows whose GRP starts
  // with X, which is rows 1 and 3. OK admits only the exact "X", and "a" does not occur in 'zz'.
  EXPECT_EQ(keysOf("IK.mdx"), (V{"a", "b", "c"}));
  EXPECT_EQ(keysOf("1K.mdx"), (V{"A", "C"}));  // "XY" = "X" holds with SET EXACT OFF
  EXPECT_EQ(keysOf("OK.mdx"), (V{"a"}));       // "==" does not
  ASSERT_TRUE(db.go(1).isOk());
  ASSERT_TRUE(db.setDeleted(true).isOk());
  ASSERT_TRUE(db.go(2).isOk());  // moving on writes the row
  // Deleting row 1 removes it from both filters that test DELETED(); OK has no such test and keeps
  // it.
  EXPECT_EQ(keysOf("IK.mdx"), (V{"b", "c"}));
  EXPECT_EQ(keysOf("1K.mdx"), (V{"C"}));
  // Row 2's group becomes X, so flushing adds row 2 to 1K and OK.
  ASSERT_TRUE(db.assignText(2, "X").isOk());
  ASSERT_TRUE(db.flush().isOk());
  EXPECT_EQ(keysOf("1K.mdx"), (V{"B", "C"}));
  EXPECT_EQ(keysOf("OK.mdx"), (V{"a", "b"}));
  ASSERT_TRUE(db.go(1).isOk());
  ASSERT_TRUE(db.setDeleted(false).isOk());
  ASSERT_TRUE(db.flush().isOk());
  EXPECT_EQ(keysOf("IK.mdx"), (V{"a", "b", "c"}));

  // Skipping in a filtered tag from a row that has no entry.
  ASSERT_TRUE(db.selectTag(db.findTag("K")).isOk());
  // The filter text is stored in the file as given and read back by the walker.
  EXPECT_EQ(walkMdx(dir.file("IK.mdx")).at(0).filter, ".NOT. DELETED()");

  // Each must be refused: a SUBSTR call, a comparison missing its right side, a memo field, a bare
  // field, a number against a character field, an unclosed parenthesis and an unknown field.
  for (const char* filter : {"SUBSTR(K,1,2) = 'a'", "K = ", "NOTE = 'x'", "K", "K = 1",
                             "(K = 'a'", "NOSUCH = 'a'"}) {
    SCOPED_TRACE(filter);
    EXPECT_EQ(db.createIndex(dir.file("BAD"), {"K", "K", filter, false, false}).code(),
              DbfCode::kUnsupported);
  }
  // Keys joining two fields, or built on a memo field, are refused as well.
  EXPECT_EQ(db.createIndex(dir.file("BAD"), {"K", "K+GRP", "", false, false}).code(),
            DbfCode::kUnsupported);
  EXPECT_EQ(db.createIndex(dir.file("BAD"), {"K", "NOTE", "", false, false}).code(),
            DbfCode::kUnsupported);
}

TEST(DbfIndex, SkippingFromARowWithoutEntry) {
  TempFolder dir;
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.createTable(dir.file("t.dbf"), {{"K", 'C', 4}}).isOk());
  for (const char* k : {"a", "b", "c", "d"}) addRow(db, {k});
  ASSERT_TRUE(db.go(2).isOk());
  // Row 2, "b", is deleted before the tag is built, so the tag holds a, c and d.
  ASSERT_TRUE(db.setDeleted().isOk());
  ASSERT_TRUE(db.createIndex(dir.file("IK"), {"K", "K", ".NOT. DELETED()", false, false}).isOk());
  ASSERT_TRUE(db.selectTag("K").isOk());
  ASSERT_TRUE(db.go(2).isOk());  // "b", not in the tag
  // From a row with no entry, skipping moves to the neighbour of where its key would sit: c
  // forward, a backward.
  ASSERT_TRUE(db.skip(1).isOk());
  EXPECT_EQ(db.recordNumber(), 3u);
  ASSERT_TRUE(db.go(2).isOk());
  ASSERT_TRUE(db.skip(-1).isOk());
  EXPECT_EQ(db.recordNumber(), 1u);
  EXPECT_EQ(db.skip(-1).code(), DbfCode::kBof);
  EXPECT_EQ(db.recordNumber(), 1u);
  ASSERT_TRUE(db.go(4).isOk());
  EXPECT_EQ(db.skip(1).code(), DbfCode::kEof);
  EXPECT_TRUE(db.eof());
  // From eof, the first backward step reaches the last entry (d) and the second reaches c.
  ASSERT_TRUE(db.skip(-2).isOk());
  EXPECT_EQ(db.recordNumber(), 3u);
}

// Rows 1 to 3 hold 100, 200 and 300.
TEST(DbfIndex, KeyChangeMovesTheEntry) {
  TempFolder dir;
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.createTable(dir.file("t.dbf"), {{"PID", 'C', 6}, {"NAME", 'C', 6}}).isOk());
  for (const char* p : {"100", "200", "300"}) addRow(db, {p, "x"});
  ASSERT_TRUE(db.createIndex(dir.file("PID"), {"PID", "PID", "", false, false}).isOk());
  ASSERT_TRUE(db.createIndex(dir.file("NAME"), {"NAME", "NAME", "", false, false}).isOk());
  ASSERT_TRUE(db.selectTag("PID").isOk());
  ASSERT_EQ(db.seek("200").code(), DbfCode::kOk);
  ASSERT_TRUE(db.assignText(1, "050").isOk());
  ASSERT_TRUE(db.flush().isOk());
  EXPECT_EQ(db.recordNumber(), 2u);  // still on the same row
  // The old key is gone from the tag, not merely shadowed by the new one.
  EXPECT_EQ(db.seek("200").code(), DbfCode::kNotFound);
  ASSERT_EQ(db.seek("050").code(), DbfCode::kOk);
  EXPECT_EQ(db.recordNumber(), 2u);
  EXPECT_EQ(inOrder(db, 1), (std::vector<std::string>{"050", "100", "300"}));
  // A key change on a row reached by skipping, written by moving on.
  ASSERT_TRUE(db.top().isOk());
  // Lands on "100", row 1.
  ASSERT_TRUE(db.skip(1).isOk());
  ASSERT_TRUE(db.assignText(1, "999").isOk());
  EXPECT_EQ(db.skip(1).code(), DbfCode::kEof);  // the row moved to the end of the order
  EXPECT_EQ(inOrder(db, 1), (std::vector<std::string>{"050", "300", "999"}));
  ASSERT_TRUE(db.closeTable().isOk());
  for (const char* f : {"PID.mdx", "NAME.mdx"}) {
    auto tags = walkMdx(dir.file(f));
    ASSERT_EQ(tags.size(), 1u);
    // Both files still hold three entries, so no stale or doubled entry remains. The NAME tag,
    // whose key never changed, is checked too.
    EXPECT_EQ(tags[0].entries.size(), 3u) << f;
  }
  std::vector<std::uint32_t> recnos;
  auto pidTags = walkMdx(dir.file("PID.mdx"));
  for (const auto& e : pidTags.at(0).entries) recnos.push_back(e.recno);
  // 050 (row 2), 300 (row 3), 999 (row 1).
  EXPECT_EQ(recnos, (std::vector<std::uint32_t>{2, 3, 1}));
}

// Thousands of rows force leaf and interior splits; key changes move entries
// between leaves and empty some.  The files must then hold exactly what the
// data gives, as read by a walk that does not use the engine.
TEST(DbfIndex, ManyRowsAgreeWithTheDataAfterSplitsAndMoves) {
  TempFolder dir;
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.createTable(dir.file("t.dbf"), {{"K", 'C', 20}, {"V", 'C', 4}}).isOk());
  ASSERT_TRUE(db.createIndex(dir.file("KA"), {"KA", "K", "", false, false}).isOk());
  ASSERT_TRUE(db.createIndex(dir.file("KD"), {"KD", "K", "", false, true}).isOk());
  std::mt19937 rng(7);
  auto randomKey = [&] {
    std::string k;
    // Keys are 3 to 14 letters drawn from A to F, so many of them share prefixes.
    for (int i = 0, n = 3 + int(rng() % 12); i < n; ++i) k.push_back(char('A' + rng() % 6));
    return k;
  };
  const int rows = 6000;
  for (int i = 0; i < rows; ++i) addRow(db, {randomKey(), "v"});
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(db.go(1 + rng() % rows).isOk());
    // Half the changes pile rows onto a few keys, which empties whole leaves.
    ASSERT_TRUE(db.assignText(1, i % 2 ? randomKey() : std::string("ZZ") + char('0' + i % 3))
                    .isOk());
    ASSERT_TRUE(db.flush().isOk());
  }
  auto expected = sortedPairs(fromData(db, 1));
  ASSERT_TRUE(db.verifyIndex(0).isOk());
  ASSERT_TRUE(db.verifyIndex(1).isOk());
  // Every stored key can be sought and leads to a row holding it.
  ASSERT_TRUE(db.selectTag("KA").isOk());
  for (int i = 0; i < 200; ++i) {
    const std::string& key = expected[rng() % expected.size()].first;
    // The added blank makes the match whole. Seeking "ABC " cannot land on "ABCD", because the
    // blank sorts below every letter.
    ASSERT_EQ(db.seek(trimmed(key) + " ").code(), DbfCode::kOk) << key;
    std::string v;
    ASSERT_TRUE(db.readField(1, &v).isOk());
    EXPECT_EQ(v, key);
  }
  std::vector<std::string> ascending = inOrder(db, 1);
  ASSERT_TRUE(db.closeTable().isOk());

  std::vector<std::string> sortedKeys;
  for (const auto& [k, r] : expected) sortedKeys.push_back(trimmed(k));
  EXPECT_EQ(ascending, sortedKeys);
  for (const char* f : {"KA.mdx", "KD.mdx"}) {
    SCOPED_TRACE(f);
    auto tags = walkMdx(dir.file(f));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].problem, "");
    // A depth of 3 or more shows that interior pages split, not only leaves.
    EXPECT_GE(tags[0].depth, 3);
    EXPECT_EQ(sortedPairs(tags[0].entries), expected);
  }
}

// Golden bytes of a one-tag index over a two-row table, as other programs
// write it; dates and the change counter aside.
TEST(DbfIndex, WritesTheStandardLayout) {
  TempFolder dir;
  DbfSettings settings = fastSettings();
  // The language id is fixed at 0 so that its byte in the file is predictable.
  settings.languageId = 0;
  DbfEngine db(settings);
  ASSERT_TRUE(db.createTable(dir.file("tv1.dbf"), {{"NAME", 'C', 10}, {"AGE", 'N', 3}}).isOk());
  addRow(db, {"ALICE", "30"});
  addRow(db, {"BOB", "5"});
  ASSERT_TRUE(db.createIndex(dir.file("tv1_name"), {"NAME", "NAME", "", false, false}).isOk());
  ASSERT_TRUE(db.closeTable().isOk());
  std::string bytes = readBytes(dir.file("tv1_name.mdx"));
  // One tag over two rows gives a file of exactly 4096 bytes.
  ASSERT_EQ(bytes.size(), 4096u);
  std::string golden(4096, '\0');
  auto put = [&](std::size_t at, std::initializer_list<int> values) {
    for (int v : values) golden[at++] = static_cast<char>(v);
  };
  put(0x00, {0x02, 0, 0, 0, 'T', 'V', '1', '_', 'N', 'A', 'M', 'E'});  // table name: ours is tv1
  put(0x10, {0, 0, 0, 0, 0x02, 0, 0, 0x04, 0, 0x30, 0x20, 0, 0x01, 0, 0, 0});
  put(0x20, {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  put(0x210, {0, 0x01});
  put(0x220, {0x04, 0, 0, 0, 'N', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0, 0, 0x10});
  put(0x230, {0, 0, 0, 0x02, 'C'});
  put(0x800, {0x06, 0, 0, 0, 0x08, 0, 0, 0, 0x10, 'C', 0, 0, 0x0A, 0, 0x3F, 0});
  put(0x810, {0, 0, 0x10, 0, 0, 0, 0, 0, 'N', 'A', 'M', 'E'});
  put(0x8F0, {0, 0, 0, 0, 0, 0, 0x01, 0, 0x06, 0, 0, 0, 0x06, 0, 0, 0});
  put(0x9E0, {0x01});
  put(0xC00, {0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 'A', 'L', 'I', 'C'});
  put(0xC10, {'E', ' ', ' ', ' ', ' ', ' ', 0, 0, 0x02, 0, 0, 0, 'B', 'O', 'B', ' '});
  put(0xC20, {' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0});
  // Our table is called TV1, not TV1_NAME: the data-file name is the table's.
  put(0x04, {'T', 'V', '1', 0, 0, 0, 0, 0});
  // Copies the golden bytes into the file's bytes at these positions, leaving them out of the
  // comparison.
  for (std::size_t at : {1u, 2u, 3u, 44u, 45u, 46u, 0x800u + 20, 0x900u + 1, 0x900u + 2,
                         0x900u + 3}) {
    bytes[at] = golden[at];
  }
  // ASSERT stops at the first differing byte and reports its offset in hex.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned>(static_cast<unsigned char>(bytes[i])),
              static_cast<unsigned>(static_cast<unsigned char>(golden[i])))
        << "byte 0x" << std::hex << i;
  }
}

TEST(DbfIndex, NumericKeysUseTheDecimalForm) {
  struct Case { const char* text; std::vector<int> bytes; };
  const Case cases[] = {
      {"0", {0x34, 0x01}},           {"5", {0x35, 0x05, 0x50}},
      {"30", {0x36, 0x05, 0x30}},    {"100", {0x37, 0x05, 0x10}},
      {"123", {0x37, 0x0D, 0x12, 0x30}}, {"1234.56", {0x38, 0x19, 0x12, 0x34, 0x56}},
      {"-12.5", {0x36, 0x8D, 0x12, 0x50}}, {"0.05", {0x33, 0x05, 0x50}},
      {"   ", {0x34, 0x01}},
  };
  std::vector<std::string> keys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string key;
    ASSERT_TRUE(encodeNumericKey(c.text, &key));
    std::string expected(12, '\0');
    for (std::size_t i = 0; i < c.bytes.size(); ++i) expected[i] = static_cast<char>(c.bytes[i]);
    EXPECT_EQ(key, expected);
  }
  std::string k;
  EXPECT_FALSE(encodeNumericKey("12x", &k));
  // Order: -12.5 < 0 < 0.05 < 5 < 30 < 100 < 123 < 1234.56.
  std::vector<std::string> order;
  for (const char* t : {"-12.5", "0", "0.05", "5", "30", "100", "123", "1234.56"}) {
    ASSERT_TRUE(encodeNumericKey(t, &k));
    order.push_back(k);
  }
  // Each pair is checked both ways, so the comparison is strict in each direction.
  for (std::size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(compareNumericKeys(order[i - 1], order[i]), 0) << i;
    EXPECT_GT(compareNumericKeys(order[i], order[i - 1]), 0) << i;
  }

  // A tag over a numeric column keeps value order and seeks whole values.
  TempFolder dir;
  DbfEngine db(fastSettings());
  ASSERT_TRUE(db.createTable(dir.file("t.dbf"), {{"TIMESTAMP", 'N', 10}}).isOk());
  // The empty value is stored as a blank field and sorts as zero, between -2 and 5.
  for (const char* v : {"30", "5", "-2", "100", ""}) addRow(db, {v});
  ASSERT_TRUE(db.createIndex(dir.file("TS"), {"TS", "TIMESTAMP", "", false, false}).isOk());
  ASSERT_TRUE(db.selectTag("TS").isOk());
  // Numbers come back right-aligned in the 10-wide field; the blank row trims to "".
  EXPECT_EQ(inOrder(db, 1), (std::vector<std::string>{"        -2", "", "         5",
                                                        "        30", "       100"}));
  ASSERT_EQ(db.seek("30").code(), DbfCode::kOk);
  EXPECT_EQ(db.recordNumber(), 1u);
  // Numeric seeks compare whole values, so "3" does not match 30.
  EXPECT_EQ(db.seek("3").code(), DbfCode::kNotFound);
}

class DbfIndexDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.file("t.dbf");
    index_ = dir_.file("K.mdx");
    DbfEngine db(fastSettings());
    ASSERT_TRUE(db.createTable(table_, {{"K", 'C', 8}}).isOk());
    // Since 7 and 300 share no factor, i * 7 % 300 hits each of 0 to 299 once: 300 distinct keys
    // in shuffled record order.
    for (int i = 0; i < 300; ++i) addRow(db, {"k" + std::to_string(i * 7 % 300)});
    ASSERT_TRUE(db.createIndex(index_, {"K", "K", "", false, false}).isOk());
  }
  // With notes given, every message the engine reports while opening is collected there. The first
  // failing status is returned.
  DbfStatus openBoth(DbfEngine& db, std::vector<std::string>* notes = nullptr) {
    if (notes) db.setReporter([notes](std::string_view n) { notes->emplace_back(n); });
    DbfStatus s = db.openTable(table_);
    if (!s) return s;
    return db.openIndex(dir_.file("k"));  // extension added, case ignored
  }
  TempFolder dir_;
  std::string table_, index_;
};

TEST_F(DbfIndexDamage, EveryPrefixOfTheIndexIsHandled) {
  std::string good = readBytes(index_);
  // Every 13th length up to 2100 bytes, then every 61st. This starts from the empty file and
  // includes lengths that cut a page in two.
  for (std::size_t n = 0; n < good.size(); n += (n < 2100 ? 13 : 61)) {
    writeBytes(index_, good.substr(0, n));
    DbfEngine db(fastSettings());
    DbfStatus s = openBoth(db);
    // A cut file is either refused at open with kCorrupt, or it opens and verifyIndex finds it
    // damaged.
    if (!s) {
      EXPECT_EQ(s.code(), DbfCode::kCorrupt) << n << ": " << s.message();
      continue;
    }
    EXPECT_EQ(db.verifyIndex(0).code(), DbfCode::kCorrupt) << n;
    ASSERT_TRUE(db.selectTag("K").isOk());
    (void)db.seek("k1");  // must not read outside the file; the result does not matter
    // Rebuilding from the table must restore an index that passes verification at every length.
    ASSERT_TRUE(db.rebuildIndex(0).isOk()) << n;
    EXPECT_TRUE(db.verifyIndex(0).isOk()) << n;
  }
}

TEST_F(DbfIndexDamage, GarbledPagesAreFoundAndRebuilt) {
  std::string good = readBytes(index_);
  // The file spans several pages here, so the offsets below fall inside it.
  ASSERT_GE(good.size(), 8192u);  // a tree of several nodes
  struct Case { const char* what; std::size_t at; std::string bytes; };
  const Case cases[] = {
      {"root page beyond the file", 2048, std::string("\xff\xff\x00\x00", 4)},
      {"key count too large", 3072, std::string("\xff\x00\x00\x00", 4)},
      {"record number changed", 3072 + 8, std::string("\x02\x00\x00\x00", 4)},
      {"keys swapped", 3072 + 12, "zz"},
      {"version", 0, std::string("\x07", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    writeBytes(index_, bad);
    DbfEngine db(fastSettings());
    DbfStatus s = openBoth(db);
    // A change may be caught at open or only by verifyIndex; either way, the rebuilt index must
    // seek "k99 ", which SetUp wrote.
    if (!s) {
      EXPECT_EQ(s.code(), DbfCode::kCorrupt);
      continue;
    }
    EXPECT_EQ(db.verifyIndex(0).code(), DbfCode::kCorrupt);
    ASSERT_TRUE(db.rebuildIndex(0).isOk());
    EXPECT_TRUE(db.verifyIndex(0).isOk());
    ASSERT_TRUE(db.selectTag("K").isOk());
    EXPECT_EQ(db.seek("k99 ").code(), DbfCode::kOk);
  }
}

TEST_F(DbfIndexDamage, AnUpdateCutShortIsRepairedOnOpen) {
  // Rows appended while the index was not open: it no longer agrees.
  {
    DbfEngine db(fastSettings());
    ASSERT_TRUE(db.openTable(table_).isOk());
    // Only the table is open, so the row is added without an index entry.
    addRow(db, {"late"});
  }
  {
    DbfEngine db(fastSettings());
    // With no mark set, open checks nothing and accepts the stale file; only verifyIndex finds the
    // 300 entries against 301 rows.
    ASSERT_TRUE(openBoth(db).isOk());  // no mark: nothing is checked on open
    DbfStatus v = db.verifyIndex(0);
    EXPECT_EQ(v.code(), DbfCode::kCorrupt);
    EXPECT_NE(v.message().find("300 entries"), std::string::npos) << v.message();
  }
  // The same with the update mark left set, as by a writer killed mid-update.
  std::string bytes = readBytes(index_);
  bytes[mdx::kUpdateMark] = 1;
  writeBytes(index_, bytes);
  std::vector<std::string> notes;
  DbfEngine db(fastSettings());
  ASSERT_TRUE(openBoth(db, &notes).isOk());
  // The first note reports the interrupted update and the third the rebuild.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_NE(notes[0].find("middle of an update"), std::string::npos);
  EXPECT_NE(notes[2].find("rebuilt"), std::string::npos);
  EXPECT_TRUE(db.verifyIndex(0).isOk());
  ASSERT_TRUE(db.selectTag("K").isOk());
  EXPECT_EQ(db.seek("late").code(), DbfCode::kOk);
  EXPECT_EQ(db.recordNumber(), 301u);
  // After the repair, the mark is cleared in the file itself, so the next open does not rebuild
  // again.
  EXPECT_EQ(readBytes(index_)[mdx::kUpdateMark], 0);
}

}  // namespace
}  // namespace morv::dbf
