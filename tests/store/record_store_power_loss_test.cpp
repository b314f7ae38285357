// A record-store commit cut by a power loss at every one of its mutating
// calls in turn (see tests/support/crash_loop.h): afterwards the table opens
// through the record store with either the rows before the commit or the
// rows after it, never a mix and never a torn row; every memo belongs to its
// row; and both index files hold exactly the table's rows (as they were, or
// rebuilt by the open).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/store/dbf/dbf_engine.h"
#include "tests/support/crash_loop.h"
#include "tests/support/dbf_mdx_walker.h"
#include "tests/support/record_store_fixture.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

constexpr char kFields[] =
    "[field PID]\nlength = 10\nroles = key\n"
    "[field NAME]\nlength = 20\n"
    "[field ORD]\nlength = 6\nroles = index\n"
    "[field NOTE]\nlength = 300\n";

struct Row {
  std::string pid, name, ord, note;
};

// Adds or updates a row the way the run loop does; under a stopped machine
// every step may fail, and the commit is simply cut short.
void commit(test::StoreFixture& fx, const Row& row) {
  if (!fx.open()) return;
  fx.store.keys().capture("PID", row.pid);
  const LookupOutcome o = fx.store.findRecord(fx.ctx, "input.txt", 0);
  const bool added = o == LookupOutcome::kNotFound;
  if (added && !succeeded(fx.store.startNewRow())) return;
  if (!added && o != LookupOutcome::kFound) return;
  // Field writes fill the row in memory; once the power is gone the commit
  // below is what fails, and that is checked.
  (void)fx.store.writeFieldByNumber(1, row.pid);
  (void)fx.store.writeFieldByNumber(2, row.name);
  (void)fx.store.writeFieldByNumber(3, row.ord);
  (void)fx.store.writeFieldByNumber(4, row.note);
  (void)fx.store.stampTime();
  if (!succeeded(added ? fx.store.commitNewRow(fx.log) : fx.store.noteUpdate(fx.log))) return;
  (void)fx.store.flush();
  fx.store.endInput();
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The live rows as "PID/NAME/ORD/NOTE", sorted, read by the dBASE engine.
std::vector<std::string> rowsOf(const std::string& table) {
  std::vector<std::string> rows;
  dbf::DbfEngine reader;
  EXPECT_TRUE(reader.openTable(table, /*readOnly=*/true).isOk());
  for (dbf::DbfStatus s = reader.top(); s.isOk(); s = reader.skip(1)) {
    std::string text;
    for (int field = 1; field <= 4; ++field) {
      std::string value;
      EXPECT_TRUE(reader.readField(field, &value).isOk()) << "row " << reader.recordNumber();
      text += (field > 1 ? "/" : "") + trimmed(value);
    }
    rows.push_back(text);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> textOf(std::vector<Row> rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.pid + "/" + r.name + "/" + r.ord + "/" + r.note);
  std::sort(out.begin(), out.end());
  return out;
}

// Keys of an index file's one tag, sorted, after checking its tree.
std::vector<std::string> indexKeys(const std::string& path) {
  std::vector<std::string> keys;
  const auto tags = test::walkMdx(path);
  EXPECT_EQ(tags.size(), 1u) << path;
  if (tags.size() != 1) return keys;
  EXPECT_EQ(tags[0].problem, "") << path;
  for (const auto& e : tags[0].entries) keys.push_back(trimmed(e.key));
  std::sort(keys.begin(), keys.end());
  return keys;
}

void copyTree(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::copy(from, to, fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
}

struct CommitCase {
  const char* what;
  Row row;
};

TEST(RecordStorePowerLoss, ACommitLeavesTheOldOrTheNewRowsAtEveryCrashPoint) {
  const Row seed{"K1", "FIRST", "O1", "K1:first note"};
  const std::vector<CommitCase> cases = {
      {"a new row", {"K2", "SECOND", "O2", "K2:" + std::string(700, 'n')}},
      {"an update of the key's row", {"K1", "CHANGED", "O9", "K1:" + std::string(900, 'u')}},
  };
  for (const CommitCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::StoreFixture fx(kFields);
    ASSERT_TRUE(fx.built);
    commit(fx, seed);
    fx.store.close();
    ASSERT_EQ(rowsOf(fx.tablePath), textOf({seed}));
    const std::string db = fx.dir.file("DB");
    const std::string saved = fx.dir.file("SAVED");
    copyTree(db, saved);

    const std::vector<std::string> before = textOf({seed});
    const std::vector<std::string> after =
        c.row.pid == seed.pid ? textOf({c.row}) : textOf({seed, c.row});
    test::CrashLoop loop;
    loop.root = db;
    loop.prepare = [&] { copyTree(saved, db); };
    loop.work = [&] {
      commit(fx, c.row);
      fx.store.close();
    };
    loop.check = [&](bool completed) {
      ASSERT_EQ(fx.store.openTable(fx.mappingPath, fx.settings, fx.log), StoreResult::kOk)
          << fx.logText();
      fx.store.close();
      const std::vector<std::string> rows = rowsOf(fx.tablePath);
      if (completed) {
        EXPECT_EQ(rows, after) << "a completed commit was made durable";
      } else {
        EXPECT_TRUE(rows == before || rows == after) << testing::PrintToString(rows);
      }
      std::vector<std::string> pids, ords;
      for (const std::string& r : rows) {
        pids.push_back(r.substr(0, r.find('/')));
        ords.push_back(r.substr(r.find('/', r.find('/') + 1) + 1).substr(0, 2));
      }
      std::sort(ords.begin(), ords.end());
      EXPECT_EQ(indexKeys(fx.dir.file("DB/PID.MDX")), pids);
      EXPECT_EQ(indexKeys(fx.dir.file("DB/ORD.MDX")), ords);
    };
    const int points = test::runCrashLoop(loop);
    if (HasFailure()) return;
    EXPECT_GT(points, 3) << "the commit writes the table, its memo and its indexes";
  }
}

}  // namespace
}  // namespace morv
