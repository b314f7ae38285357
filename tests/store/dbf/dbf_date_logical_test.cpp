// Date (D) and logical (L) columns: a table written byte by byte from the
// published layout is read through the engine, indexed and filtered on its
// date and logical columns, written to, and read back by dbfread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/store/dbf/dbf_engine.h"
#include "tests/support/dbf_mdx_walker.h"
#include "tests/support/record_store_fixture.h"
#include "tests/support/temp_folder.h"

namespace morv::dbf {
namespace {

using test::TempFolder;

struct Row {
  bool deleted;
  const char* id;    // C(4)
  const char* born;  // D(8)
  char paid;         // L(1)
};

// Rows of the hand-made table; row numbers are 1-based positions.
const Row kRows[] = {
    {false, "A1", "20240115", 'T'},  // 1
    {false, "A2", "19700101", 'n'},  // 2
    {false, "A3", "        ", '?'},  // 3: blank date, unknown
    {false, "A4", "20231231", 'y'},  // 4
    {false, "A5", "20240229", 'F'},  // 5: leap day
    {true, "A6", "20000101", 'T'},   // 6: deleted
};

void put16(std::string& b, std::size_t at, unsigned v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}

// A dBASE III PLUS table (ID C 4, BORN D 8, PAID L 1) in the bytes the
// format prescribes: 32-byte header, 32-byte descriptors, 0x0D, records
// (deletion flag first), 0x1A.
std::string handMadeTable() {
  struct Desc { const char* name; char type; int width; };
  const Desc descs[] = {{"ID", 'C', 4}, {"BORN", 'D', 8}, {"PAID", 'L', 1}};
  const unsigned headerLength = 32 + 32 * 3 + 1;
  const unsigned recordLength = 1 + 4 + 8 + 1;
  std::string b(headerLength, '\0');
  b[0] = 0x03;
  b[1] = 124;  // 2024-01-15
  b[2] = 1;
  b[3] = 15;
  b[4] = char(std::size(kRows));
  put16(b, 8, headerLength);
  put16(b, 10, recordLength);
  b[29] = 0x03;  // Windows-1252
  for (std::size_t i = 0; i < std::size(descs); ++i) {
    std::memcpy(&b[32 + 32 * i], descs[i].name, std::strlen(descs[i].name));
    b[32 + 32 * i + 11] = descs[i].type;
    b[32 + 32 * i + 16] = char(descs[i].width);
  }
  b[headerLength - 1] = 0x0D;
  for (const Row& r : kRows) {
    std::string id = r.id;
    id.resize(4, ' ');
    b += std::string(1, r.deleted ? '*' : ' ') + id + r.born + r.paid;
  }
  b += '\x1A';
  EXPECT_EQ(b.size(), headerLength + std::size(kRows) * recordLength + 1);
  return b;
}

DbfSettings fastSettings() {
  DbfSettings s;
  s.syncWrites = false;
  return s;
}

// Julian day of an 8-byte date key (a little-endian double).
double dayOf(const std::string& key) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | std::uint8_t(key[std::size_t(i)]);
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::vector<std::uint32_t> recnosOf(const std::vector<test::WalkedEntry>& entries) {
  std::vector<std::uint32_t> out;
  for (const auto& e : entries) out.push_back(e.recno);
  return out;
}

class DateLogical : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("PEOPLE.DBF", handMadeTable());
    ASSERT_TRUE(db_.openTable(table()).isOk());
  }
  std::string table() const { return dir_.file("PEOPLE.DBF"); }
  std::string read(int column) {
    std::string text;
    EXPECT_TRUE(db_.readField(column, &text).isOk());
    return text;
  }

  TempFolder dir_;
  DbfEngine db_{fastSettings()};
};

TEST_F(DateLogical, ColumnsReadAsStored) {
  ASSERT_EQ(db_.fieldCount(), 3);
  EXPECT_EQ(db_.field(2)->type, 'D');
  EXPECT_EQ(db_.field(2)->width, 8);
  EXPECT_EQ(db_.field(3)->type, 'L');
  EXPECT_EQ(db_.field(3)->width, 1);
  ASSERT_EQ(db_.recordCount(), std::size(kRows));
  for (std::uint32_t r = 1; r <= std::size(kRows); ++r) {
    SCOPED_TRACE(r);
    ASSERT_TRUE(db_.go(r).isOk());
    const Row& row = kRows[r - 1];
    EXPECT_EQ(read(2), row.born);
    EXPECT_EQ(read(3), std::string(1, row.paid));
    EXPECT_EQ(db_.deleted(), row.deleted);
  }
}

// A date tag orders by the day (blank dates first), its keys are the
// Julian day as a double, and a seek compares whole dates.
TEST_F(DateLogical, DateTagOrdersAndSeeksByDay) {
  int file = -1;
  ASSERT_TRUE(db_.createIndex(dir_.file("BORN"), {"BORN", "BORN", "", false, false}, &file).isOk());
  auto tags = test::walkMdx(dir_.file("BORN.mdx"));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].problem, "");
  EXPECT_EQ(tags[0].keyType, 'D');
  EXPECT_EQ(tags[0].keyLength, 8);
  EXPECT_EQ(recnosOf(tags[0].entries), (std::vector<std::uint32_t>{3, 2, 6, 4, 1, 5}));
  for (std::size_t i = 1; i < tags[0].entries.size(); ++i) {
    EXPECT_LT(dayOf(tags[0].entries[i - 1].key), dayOf(tags[0].entries[i].key));
  }
  // 2024-01-15 is Julian day 2460325, 1970-01-01 day 2440588.
  const auto& entries = tags[0].entries;
  EXPECT_EQ(entries[4].key, std::string("\x00\x00\x00\x80\x52\xC5\x42\x41", 8));
  EXPECT_EQ(entries[1].key, std::string("\x00\x00\x00\x00\xC6\x9E\x42\x41", 8));
  EXPECT_EQ(dayOf(entries[0].key), 0.0);

  ASSERT_TRUE(db_.selectTag("BORN").isOk());
  struct Seek { const char* text; DbfCode code; std::uint32_t row; };
  const Seek seeks[] = {
      {"20231231", DbfCode::kOk, 4},        {"20231231 ", DbfCode::kOk, 4},
      {"20240101", DbfCode::kNotFound, 1},  {"19000101", DbfCode::kNotFound, 2},
      {"20250101", DbfCode::kEof, 7},       {"        ", DbfCode::kOk, 3},
      // Not a date: finds nothing, not the rows with a blank date.
      {"XYZ", DbfCode::kNotFound, 3},
  };
  for (const Seek& s : seeks) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(db_.seek(s.text).code(), s.code);
    EXPECT_EQ(db_.recordNumber(), s.row);
  }
  ASSERT_TRUE(db_.seek("20231231").isOk());
  ASSERT_TRUE(db_.skip(1).isOk());
  EXPECT_EQ(db_.recordNumber(), 1u);

  // Giving row 3 a date moves its entry; the index still agrees with the table.
  ASSERT_TRUE(db_.go(3).isOk());
  ASSERT_TRUE(db_.assignText(2, "20240116").isOk());
  ASSERT_TRUE(db_.flush().isOk());
  EXPECT_TRUE(db_.verifyIndex(file).isOk());
  ASSERT_TRUE(db_.seek("20240116").isOk());
  EXPECT_EQ(db_.recordNumber(), 3u);
  tags = test::walkMdx(dir_.file("BORN.mdx"));
  EXPECT_EQ(recnosOf(tags[0].entries), (std::vector<std::uint32_t>{2, 6, 4, 1, 3, 5}));
}

// Filters over logical and date columns decide which rows get entries.
TEST_F(DateLogical, FiltersOnLogicalAndDateColumns) {
  struct Case { const char* filter; std::vector<std::uint32_t> rows; };
  const Case cases[] = {
      {"PAID", {1, 4, 6}},                         // T and y are true
      {".NOT. PAID", {2, 3, 5}},                   // n, F and ? (unknown) are not
      {"PAID .AND. .NOT. DELETED()", {1, 4}},
      {"EMPTY(BORN)", {3}},
      {"BORN >= '2024'", {1, 5}},                  // a date reads as its YYYYMMDD text
      {"BORN < '2000' .AND. .NOT. EMPTY(BORN)", {2}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::string name = "F" + std::to_string(++n);
    DbfStatus s = db_.createIndex(dir_.file(name), {name, "ID", c.filter, false, false});
    ASSERT_TRUE(s.isOk()) << s.message();
    auto tags = test::walkMdx(dir_.file(name + ".mdx"));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].problem, "");
    EXPECT_EQ(recnosOf(tags[0].entries), c.rows);
  }
}

// What the engine writes into D and L columns is what other programs can
// read; values they could not read are refused and leave the column as it was.
TEST_F(DateLogical, WritesOnlyValuesOtherProgramsRead) {
  ASSERT_TRUE(db_.go(1).isOk());
  struct Case { int column; const char* text; bool accepted; const char* stored; };
  const Case cases[] = {
      {2, "20240301", true, "20240301"}, {2, " 20240229 ", true, "20240229"},
      {2, "", true, "        "},         {2, "2024-01-15", false, ""},
      {2, "20230229", false, ""},        {2, "20241301", false, ""},
      {2, "2024011", false, ""},         {2, "202401155", false, ""},
      {3, "y", true, "T"},               {3, "false", true, "F"},
      {3, ".T.", true, "T"},             {3, "?", true, " "},
      {3, "", true, " "},                {3, "X", false, ""},
      {3, "1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(db_.assignText(c.column, c.column == 2 ? "19991231" : "N").isOk());
    const std::string before = read(c.column);
    DbfStatus s = db_.assignText(c.column, c.text);
    EXPECT_EQ(s.isOk(), c.accepted) << s.message();
    EXPECT_EQ(read(c.column), c.accepted ? std::string(c.stored) : before);
  }
  EXPECT_EQ(db_.assignLong(2, 20240101).code(), DbfCode::kInvalid);

  // A new row and a changed row, then the whole table as dbfread sees it.
  ASSERT_TRUE(db_.go(3).isOk());
  ASSERT_TRUE(db_.assignText(3, "Yes").isOk());
  ASSERT_TRUE(db_.appendStart().isOk());
  ASSERT_TRUE(db_.assignText(1, "A7").isOk());
  ASSERT_TRUE(db_.assignText(2, "19991231").isOk());
  ASSERT_TRUE(db_.assignText(3, "no").isOk());
  ASSERT_TRUE(db_.append().isOk());
  ASSERT_TRUE(db_.closeTable().isOk());

  auto lines = test::readWithDbfread(table());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "fields|ID:C:4:0|BORN:D:8:0|PAID:L:1:0");
  const std::vector<std::string> expected = {
      "live|ID='A1'|BORN=datetime.date(1999, 12, 31)|PAID=False",
      "live|ID='A2'|BORN=datetime.date(1970, 1, 1)|PAID=False",
      "live|ID='A3'|BORN=None|PAID=True",
      "live|ID='A4'|BORN=datetime.date(2023, 12, 31)|PAID=True",
      "live|ID='A5'|BORN=datetime.date(2024, 2, 29)|PAID=False",
      "live|ID='A7'|BORN=datetime.date(1999, 12, 31)|PAID=False",
      "deleted|ID='A6'|BORN=datetime.date(2000, 1, 1)|PAID=True",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
}

}  // namespace
}  // namespace morv::dbf
