// The row journal at a writable open: a row that is neither image of a whole
// saved entry is put back to its old image; a row holding either image, an
// entry cut short (bad checksum) or a cleared one leaves the row alone.
#include "engine/store/dbf/dbf_journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/store/dbf/dbf_engine.h"
#include "engine/store/dbf/dbf_table.h"
#include "tests/support/temp_folder.h"

namespace morv::dbf {
namespace {

enum class Row { kOld, kNew, kTorn };
enum class Entry { kWhole, kBadChecksum, kCleared };

struct Case {
  const char* what;
  Row row;
  Entry entry;
  std::string expected;  // column K after the open
  bool restored;         // the open notes a restored row
};

TEST(DbfJournal, AWritableOpenPutsBackOnlyARowTornByAnUpdate) {
  const std::vector<Case> cases = {
      {"torn row, whole entry", Row::kTorn, Entry::kWhole, "AAAAAAAA", true},
      {"new row (the update finished)", Row::kNew, Entry::kWhole, "BBBBBBBB", false},
      {"old row (the rewrite never started)", Row::kOld, Entry::kWhole, "AAAAAAAA", false},
      {"torn row, entry cut short", Row::kTorn, Entry::kBadChecksum, "BBBBAAAA", false},
      {"torn row, entry cleared", Row::kTorn, Entry::kCleared, "BBBBAAAA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder dir;
    const std::string path = dir.file("T.dbf");
    {
      DbfEngine db;
      ASSERT_TRUE(db.createTable(path, {{"K", 'C', 8}}).isOk());
      ASSERT_TRUE(db.appendStart().isOk());
      ASSERT_TRUE(db.assignText(1, "AAAAAAAA").isOk());
      ASSERT_TRUE(db.append().isOk());
    }
    {
      DbfTable table;
      std::string note;
      ASSERT_TRUE(DbfTable::open(path, false, &table, &note).isOk());
      std::string before;
      ASSERT_TRUE(table.readRecord(1, &before).isOk());
      std::string after = before, torn = before;
      after.replace(1, 8, "BBBBBBBB");
      torn.replace(1, 4, "BBBB");
      RowJournal journal;
      ASSERT_TRUE(journal.save(path, 1, before, after).isOk());
      if (c.entry == Entry::kCleared) journal.clear();
      journal.close();
      const std::string& row = c.row == Row::kOld ? before : c.row == Row::kNew ? after : torn;
      ASSERT_TRUE(table.writeRecord(1, row).isOk());
      table.close();
    }
    if (c.entry == Entry::kBadChecksum) {
      std::fstream f(dir.file("T.dbj"), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(kJournalChecksum);
      f.put('\x5A');
    }
    DbfEngine db;
    std::vector<std::string> notes;
    db.setReporter([&](std::string_view text) { notes.emplace_back(text); });
    ASSERT_TRUE(db.openTable(path).isOk());
    std::string value;
    ASSERT_TRUE(db.go(1).isOk());
    ASSERT_TRUE(db.readField(1, &value).isOk());
    EXPECT_EQ(value, c.expected);
    bool noted = false;
    for (const std::string& n : notes) noted = noted || n.find("put back") != std::string::npos;
    EXPECT_EQ(noted, c.restored) << testing::PrintToString(notes);
  }
}

}  // namespace
}  // namespace morv::dbf
