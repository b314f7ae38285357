// The interface database: the table and index files made from a mapping
// (checked with independent readers), the lookup by composite key, HOLDFLAG,
// the update-all walk, the record-store keywords, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/rules/field_rules.h"
#include "engine/store/record_store_columns.h"
#include "engine/store/record_store_impl.h"
#include "engine/store/record_store_report.h"
#include "mapping/mapping_file.h"
#include "platform/path.h"
#include "tests/support/dbf_mdx_walker.h"
#include "tests/support/record_store_fixture.h"

namespace morv {
namespace {

using test::readWithDbfread;
using test::StoreFixture;
using test::walkMdx;

// Strips only trailing spaces, the padding that dBASE character columns and index keys carry;
// leading spaces and other whitespace stay, and an all-space string comes back empty.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Entries of the first tag of an index file as (key, row) pairs, keys trimmed.
std::vector<std::pair<std::string, std::uint32_t>> indexEntries(const std::string& path) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  auto tags = walkMdx(path);
  // The store makes one tag per index file, so no tag or several tags is itself a failure; with no
  // tag the function returns nothing, and the caller's comparison then fails on the count.
  EXPECT_EQ(tags.size(), 1u) << path;
  if (tags.empty()) return out;
  EXPECT_EQ(tags[0].problem, "") << path;
  // Keys are trimmed because index keys are padded to the column width; the row numbers follow the
  // order of adding, as the PID index shows with 1, 2, 3.
  for (const auto& e : tags[0].entries) out.emplace_back(trimmed(e.key), e.recno);
  return out;
}

// A mapping with one key, a NOTES field longer than a character column can hold, the mapping's own
// timestamp field, and two labelled fields: RESULT's label yields an extra LVEDP column, while
// SKIPPED's label yields none.
constexpr char kOneKey[] = R"(
[field PID]
length = 10
roles = key
[field NAME]
length = 20
[field NOTES]
length = 300
[field timestamp]
length = 12
[field RESULT]
length = 8
label = [CATHCOR]LVEDP     x
[field SKIPPED]
length = 8
label = [CATHCOR]HAS_UNDER
)";

TEST(RecordStoreCreate, ColumnsFromTheMappingAsDbfreadSeesThem) {
  StoreFixture fx(kOneKey);
  ASSERT_TRUE(fx.open()) << fx.logText();
  // 600 characters exceed NOTES' length of 300 and dBASE's 254-byte limit for character columns,
  // so NOTES becomes a memo column (M, width 10), and the whole text must still read back.
  std::string longNote(600, 'n');
  fx.put({{"PID", "P1"}}, {{1, "P1"}, {2, "Ann"}, {3, longNote}});
  fx.store.close();

  auto lines = readWithDbfread(fx.tablePath);
  ASSERT_GE(lines.size(), 2u);
  // Mapping fields come first, in order, with the lower-case timestamp named TIMESTAMP and made
  // numeric; then come the store's own TIMESTAMP1 (suffixed because TIMESTAMP is taken), HOLDFLAG,
  // KORFDATE and KORRESER, and last the LVEDP column from RESULT's label.
  EXPECT_EQ(lines[0],
            "fields|PID:C:10:0|NAME:C:20:0|NOTES:M:10:0|TIMESTAMP:N:12:0|RESULT:C:8:0|"
            "SKIPPED:C:8:0|TIMESTAMP1:N:10:0|HOLDFLAG:C:2:0|KORFDATE:C:20:0|KORRESER:C:20:0|"
            "LVEDP:C:200:0");
  EXPECT_TRUE(contains(lines[1], "PID='P1'")) << lines[1];
  EXPECT_TRUE(contains(lines[1], "NOTES='" + longNote + "'")) << lines[1];
  // The stamp goes to the mapping's own TIMESTAMP column (numeric).
  EXPECT_FALSE(contains(lines[1], "TIMESTAMP=None")) << lines[1];
}

TEST(RecordStoreCreate, FieldLimitsAndMessages) {
  // 5001 definitions: the first 5000 become columns, then the four added.
  // (The editor saves at most 5000 fields; the 5001st is added to the file.)
  std::string text;
  // The fixture writes 5000 definitions; the 5001st is added through MappingFile below, then the
  // file is saved and loaded again, which shows that all 5001 survive a save.
  for (int i = 1; i <= 5000; ++i) text += "[field F" + std::to_string(i) + "]\nlength = 5\n";
  StoreFixture fx(text);
  MappingFile m;
  MappingDiagnostics diag;
  ASSERT_TRUE(MappingFile::load(fx.mappingPath, &m, &diag));
  m.fields().push_back(FieldRecord::make(5001, "F5001", 5, "F5001"));
  fx.dir.write("MAP.MPR", m.serialize());
  ASSERT_TRUE(MappingFile::load(fx.mappingPath, &m, &diag));
  ASSERT_EQ(m.fields().size(), 5001u);
  StoreColumns cols;
  // BuildStoreColumns returns how many mapping fields became columns, 5000, leaving F5001 out; it
  // then appends the four store columns, so 5004 in all, with TIMESTAMP at index 5000 and KORRESER
  // at 5003.
  EXPECT_EQ(BuildStoreColumns(m, &cols), 5000);
  ASSERT_EQ(cols.columns.size(), 5004u);
  EXPECT_EQ(cols.columns[4999].name, "F5000");
  EXPECT_EQ(cols.columns[5000].name, "TIMESTAMP");
  EXPECT_EQ(cols.columns[5003].name, "KORRESER");
  // dBASE cannot hold 5004 columns: creation fails with a clear report
  // instead of writing a header that no reader understands.
  EXPECT_EQ(fx.store.createTable(fx.mappingPath, fx.settings, fx.log), StoreResult::kInvalid);
  EXPECT_TRUE(contains(fx.logText(), "Can't create DBF:\r\n" + fx.tablePath)) << fx.logText();
  EXPECT_FALSE(std::filesystem::exists(fx.tablePath));

  // A numeric TIMESTAMP field wider than 254 is reported and still created.
  StoreFixture wide("[field TIMESTAMP]\nlength = 300\n[field K]\nroles = key\n");
  ASSERT_TRUE(wide.open()) << wide.logText();
  EXPECT_TRUE(contains(wide.logText(), "Field too long: TIMESTAMP 300")) << wide.logText();

  // Names dBASE cannot take are made valid and unique.
  std::unordered_set<std::string> taken;
  // The same taken set is passed to every call, so names collide across calls: cutting to ten
  // characters gives PATIENT_NA, and the second name, which cuts to the same text, becomes nine
  // characters plus the digit 1.
  EXPECT_EQ(ColumnNameFor("PATIENT_NAME_FIRST", &taken), "PATIENT_NA");
  EXPECT_EQ(ColumnNameFor("PATIENT_NAME_LAST", &taken), "PATIENT_N1");
  // Brackets become underscores and an F is put in front; a leading digit also gets an F in front.
  EXPECT_EQ(ColumnNameFor("[RSTART1]", &taken), "F_RSTART1_");
  EXPECT_EQ(ColumnNameFor("1ST", &taken), "F1ST");
  // A name with path parts yields the given column-style stem, so the index file name holds no
  // separators; a plain name stays as it is.
  EXPECT_EQ(IndexFileStem("../../etc/X", "F______ETC"), "F______ETC");
  EXPECT_EQ(IndexFileStem("PID_3", "PID_3"), "PID_3");

  StoreFixture none("[field A]\n");
  ASSERT_TRUE(MappingFile::load(none.mappingPath, &m, &diag));
  // Every field is removed and the mapping saved again, so createTable has no column to make; it
  // answers kNotFound and logs the reason.
  m.fields().clear();
  none.dir.write("MAP.MPR", m.serialize());
  EXPECT_EQ(none.store.createTable(none.mappingPath, none.settings, none.log), StoreResult::kNotFound);
  EXPECT_TRUE(contains(none.logText(), "There is no field"));
}

TEST(RecordStoreCreate, IndexFilesWithDirectionAndFilters) {
  StoreFixture fx(R"(
[field PID]
length = 10
roles = key
[field ORD]
length = 6
roles = index
rules in =
    THISINDEXISDESCENDING
    INDEXFILTER=.NOT. DELETED()
    INDEXFILTER_2=ORD = 'A'
rules out =
    INDEXFILTER=ORD = 'B'
)");
  ASSERT_TRUE(fx.open()) << fx.logText();
  fx.put({{"PID", "1"}}, {{1, "1"}, {2, "A1"}});
  fx.put({{"PID", "2"}}, {{1, "2"}, {2, "B2"}});
  fx.put({{"PID", "3"}}, {{1, "3"}, {2, "A3"}});
  fx.store.close();

  using Entries = std::vector<std::pair<std::string, std::uint32_t>>;
  // The key index is ascending: rows 1, 2, 3 in key order.
  EXPECT_EQ(indexEntries(fx.dir.file("DB/PID.MDX")), (Entries{{"1", 1}, {"2", 2}, {"3", 3}}));
  // THISINDEXISDESCENDING reverses ORD's order: B2, A3, A1, each entry with its row number.
  EXPECT_EQ(indexEntries(fx.dir.file("DB/ORD.MDX")), (Entries{{"B2", 2}, {"A3", 3}, {"A1", 1}}));
  EXPECT_TRUE(walkMdx(fx.dir.file("DB/ORD.MDX")).at(0).descending);
  // The first INDEXFILTER of the input rules goes into IORD.MDX, whose tag keeps the expression
  // text as written.
  EXPECT_EQ(walkMdx(fx.dir.file("DB/IORD.MDX")).at(0).filter, ".NOT. DELETED()");
  // INDEXFILTER_2 builds 2ORD.MDX holding only the A rows, still descending; under dBASE's default
  // comparison 'A1' = 'A' holds, because only the right side's length counts.
  EXPECT_EQ(indexEntries(fx.dir.file("DB/2ORD.MDX")), (Entries{{"A3", 3}, {"A1", 1}}));
  // The output rules' filter builds OORD.MDX with only the B row.
  EXPECT_EQ(indexEntries(fx.dir.file("DB/OORD.MDX")), (Entries{{"B2", 2}}));
  // An INDEXFILTER without a number produces no file numbered 1.
  EXPECT_FALSE(std::filesystem::exists(fx.dir.file("DB/1ORD.MDX")));
}

TEST(RecordStoreLookup, SeekTextDoesNotMatchLongerKeys) {
  StoreFixture fx("[field PID]\nlength = 5\nroles = key\n[field V]\nlength = 5\n");
  ASSERT_TRUE(fx.open());
  fx.put({{"PID", "123"}}, {{1, "123"}, {2, "a"}});
  // The five-character key fills the column, so no padding follows it when it is stored.
  fx.put({{"PID", "12345"}}, {{1, "12345"}, {2, "b"}});  // fills the column

  struct Case { const char* key; LookupOutcome outcome; const char* value; };
  // "12" must not hit "123"; trailing spaces and the CR are dropped before the seek; a key longer
  // than the column is cut to 5, so "1234567" finds "12345"; an empty key is told apart as
  // kKeyEmpty.
  for (const Case& c : {Case{"12", LookupOutcome::kNotFound, ""},
                        Case{"123", LookupOutcome::kFound, "a"},
                        Case{"123  \r", LookupOutcome::kFound, "a"},
                        Case{"12345", LookupOutcome::kFound, "b"},
                        Case{"1234567", LookupOutcome::kFound, "b"},  // stored cut to 5
                        Case{"", LookupOutcome::kKeyEmpty, ""}}) {
    EXPECT_EQ(fx.find({{"PID", c.key}}), c.outcome) << c.key;
    std::string v;
    // When nothing is found no row is current, so the read gives empty text; endInput below
    // releases the row before the next case.
    fx.store.readFieldByNumber(2, &v, 10);
    EXPECT_EQ(trimmed(v), c.value) << c.key;
    fx.store.endInput();
  }
  fx.find({{"PID", "123"}});
  // A three-character key in a five-wide column is sought as the key plus one space, enough to
  // stop a prefix match on a stored "12345".
  EXPECT_EQ(fx.store.seekText(), "123 ");
}

TEST(RecordStoreLookup, SecondKeyFoundWhereverItLies) {
  StoreFixture fx(R"(
[field MRN]
length = 8
roles = key
[field ACC]
length = 8
roles = key
[field V]
length = 4
)", "[inbound]\nupper_case = yes\n");
  // With upper_case on, lower-case input keys are upper-cased for the seek, so "m1" with "a9"
  // finds M1/A9 and not the neighbour M10/A9.
  ASSERT_TRUE(fx.open());
  // Five rows of one patient, added out of order, and a neighbour.
  for (const char* acc : {"A5", "A2", "A9", "A1", "A7"}) {
    fx.put({{"MRN", "M1"}, {"ACC", acc}}, {{1, "M1"}, {2, acc}, {3, acc}});
  }
  fx.put({{"MRN", "M10"}, {"ACC", "A9"}}, {{1, "M10"}, {2, "A9"}, {3, "N"}});

  for (const char* acc : {"A5", "A1", "A7", "a9"}) {
    ASSERT_EQ(fx.find({{"MRN", "m1"}, {"ACC", acc}}), LookupOutcome::kFound) << acc;
    std::string v;
    fx.store.readFieldByNumber(3, &v, 10);
    EXPECT_TRUE(platform::equalsIgnoreCase(trimmed(v), acc)) << v;
    // The composite key is the upper-cased values joined with no separator, for example M1 with a9
    // gives "M1A9".
    EXPECT_EQ(fx.store.compositeKey(), std::string("M1") + char(std::toupper(acc[0])) + acc[1]);
    // keyValuesText keeps the input's own case and joins the values with '-'.
    EXPECT_EQ(fx.store.keyValuesText(), std::string("m1-") + acc);
    fx.store.endInput();
  }
  EXPECT_EQ(fx.find({{"MRN", "M1"}, {"ACC", "A3"}}), LookupOutcome::kNotFound);
  fx.store.endInput();
  // Updating an existing row leaves one row per key.
  EXPECT_EQ(fx.put({{"MRN", "M1"}, {"ACC", "A2"}}, {{3, "UPD"}}), LookupOutcome::kFound);
  fx.store.close();
  auto lines = readWithDbfread(fx.tablePath);
  // Seven lines are the field line, five M1 rows and one M10 row: the update added no row.
  EXPECT_EQ(lines.size(), 7u);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return contains(l, "V='UPD'"); }),
            1);
}

TEST(RecordStoreRow, HoldFlagBumpAndStamp) {
  StoreFixture fx("[field PID]\nlength = 5\nroles = key\n");
  ASSERT_TRUE(fx.open());
  fx.put({{"PID", "1"}}, {{1, "1"}});
  ASSERT_EQ(fx.find({{"PID", "1"}}), LookupOutcome::kFound);
  // A new row's empty HOLDFLAG reads as 0.
  EXPECT_EQ(fx.store.readHoldFlag(), 0);
  EXPECT_EQ(fx.store.bumpHoldFlag(), 1);
  std::string flag;
  fx.store.readFieldByName("HOLDFLAG", &flag, 2);
  // The two-character column holds the bumped value left-aligned, so "1" reads back as "1 ".
  EXPECT_EQ(flag, "1 ");
  EXPECT_EQ(fx.store.writeHoldFlag("99"), StoreResult::kOk);
  // 99 is the highest value the bump gives: it stays at 99.
  EXPECT_EQ(fx.store.bumpHoldFlag(), 99);
  fx.store.readFieldByName("HOLDFLAG", &flag, 2);
  EXPECT_EQ(flag, "99");
  EXPECT_EQ(fx.store.writeHoldFlag("xy"), StoreResult::kOk);
  // Text that is no number reads as 0, so the next bump gives 1.
  EXPECT_EQ(fx.store.readHoldFlag(), 0);
  EXPECT_EQ(fx.store.bumpHoldFlag(), 1);

  // No-record and suspended writing make the row operations no-ops.
  fx.store.setWritingSuspended(true);
  EXPECT_EQ(fx.store.writeHoldFlag("5"), StoreResult::kSkipped);
  // While writing is suspended the bump changes nothing and returns 0, and the write of "5" is
  // skipped, so the row keeps "1".
  EXPECT_EQ(fx.store.bumpHoldFlag(), 0);
  fx.store.setWritingSuspended(false);
  fx.store.setNoRecord(true);
  EXPECT_EQ(fx.store.writeFieldByNumber(1, "x"), StoreResult::kSkipped);
  fx.store.setNoRecord(false);
  // The flush still succeeds once both switches are off again.
  EXPECT_EQ(fx.store.flush(), StoreResult::kOk);
  fx.store.endInput();
  fx.store.close();
  auto lines = readWithDbfread(fx.tablePath);
  ASSERT_EQ(lines.size(), 2u);
  // The last flag kept is 1, from the bump after "xy", and the time stamp was filled by the put.
  EXPECT_TRUE(contains(lines[1], "HOLDFLAG='1'")) << lines[1];
  EXPECT_FALSE(contains(lines[1], "TIMESTAMP=None")) << lines[1];
}

TEST(RecordStoreResult, DbfCodesMapToDamageFailureOrAbsence) {
  struct Case { dbf::DbfCode code; StoreResult result; };
  for (const Case& c : {Case{dbf::DbfCode::kOk, StoreResult::kOk},
                        Case{dbf::DbfCode::kNotFound, StoreResult::kNotFound},
                        Case{dbf::DbfCode::kEof, StoreResult::kNotFound},
                        Case{dbf::DbfCode::kBof, StoreResult::kNotFound},
                        Case{dbf::DbfCode::kMissing, StoreResult::kNotFound},
                        Case{dbf::DbfCode::kCorrupt, StoreResult::kDamaged},
                        Case{dbf::DbfCode::kLocked, StoreResult::kFailed},
                        Case{dbf::DbfCode::kIoError, StoreResult::kFailed},
                        Case{dbf::DbfCode::kNotOpen, StoreResult::kFailed},
                        Case{dbf::DbfCode::kInvalid, StoreResult::kInvalid},
                        Case{dbf::DbfCode::kUnsupported, StoreResult::kInvalid}}) {
    // DbfCode is an enum class with no stream output, so its number goes into the trace.
    SCOPED_TRACE(static_cast<int>(c.code));
    // The absence codes (not found, end, start, missing) map to kNotFound, corruption to kDamaged,
    // lock, I/O and not-open to kFailed, and invalid or unsupported to kInvalid.
    EXPECT_EQ(resultOf(dbf::DbfStatus(c.code, "x")), c.result);
  }
}

TEST(RecordStoreResult, RowOperationsTellSkippedFromMissingFromInvalid) {
  StoreFixture fx("[field PID]\nlength = 5\nroles = key\n[field V]\nlength = 5\n");
  // No table open yet: everything is skipped, nothing fails.
  EXPECT_EQ(fx.store.seek("1"), StoreResult::kSkipped);
  EXPECT_EQ(fx.store.go(1), StoreResult::kSkipped);
  EXPECT_EQ(fx.store.selectTag("PID"), StoreResult::kSkipped);
  EXPECT_EQ(fx.store.flush(), StoreResult::kSkipped);
  ASSERT_TRUE(fx.open());
  fx.put({{"PID", "1"}}, {{1, "1"}});
  fx.put({{"PID", "2"}}, {{1, "2"}});

  EXPECT_EQ(fx.store.selectTag("PID"), StoreResult::kOk);
  EXPECT_EQ(fx.store.selectTag("NOSUCH"), StoreResult::kNotFound);
  // The trailing space pads the seek text just as in the key column, and the seek lands on row 2.
  EXPECT_EQ(fx.store.seek("2 "), StoreResult::kOk);
  EXPECT_EQ(fx.store.recordNumber(), 2);
  EXPECT_EQ(fx.store.seek("9"), StoreResult::kNotFound);
  EXPECT_EQ(fx.store.go(1), StoreResult::kOk);
  struct Row { long row; StoreResult result; };
  // Only rows 1 and 2 exist, so row 0, row 3 and a negative row all report kNotFound.
  for (const Row& r : {Row{0, StoreResult::kNotFound}, Row{2, StoreResult::kOk},
                       Row{3, StoreResult::kNotFound}, Row{-4, StoreResult::kNotFound}}) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(fx.store.go(r.row), r.result);
  }

  ASSERT_EQ(fx.find({{"PID", "1"}}), LookupOutcome::kFound);
  EXPECT_EQ(fx.store.writeFieldByName("V", "abc"), StoreResult::kOk);
  EXPECT_EQ(fx.store.writeFieldByName("NOSUCH", "abc"), StoreResult::kNotFound);
  EXPECT_EQ(fx.store.writeFieldByNumber(99, "abc"), StoreResult::kNotFound);
  // TIMESTAMP is numeric: text that is no number is refused and the column kept.
  EXPECT_EQ(fx.store.writeFieldByName("TIMESTAMP", "soon"), StoreResult::kInvalid);
  EXPECT_EQ(fx.store.stampTime(), StoreResult::kOk);
  EXPECT_EQ(fx.store.flush(), StoreResult::kOk);
  fx.store.endInput();
  // endInput released the row, so later writes and a commit have nothing to act on and are
  // skipped.
  EXPECT_EQ(fx.store.writeFieldByName("V", "abc"), StoreResult::kSkipped);  // the row is released
  EXPECT_EQ(fx.store.commitNewRow(fx.log), StoreResult::kSkipped);          // no new row started
  fx.store.close();

  // The table's file gone: open says it is missing, not damaged.
  std::filesystem::remove(fx.tablePath);
  // checkTable is static and works from the mapping alone, with no open store.
  EXPECT_EQ(RecordStore::checkTable(fx.mappingPath, fx.settings), TableState::kMissing);
  // A missing table file is kNotFound, which callers can tell apart from the kDamaged answer for a
  // torn header further below.
  EXPECT_EQ(fx.store.openTable(fx.mappingPath, fx.settings, fx.log), StoreResult::kNotFound);
}

TEST(RecordStoreRow, RecordLinesAndDeletion) {
  StoreFixture fx("[field PID]\nlength = 5\nroles = key\n");
  ASSERT_TRUE(fx.open());
  // The record lines are written only while "Minimum CPU Usage" is off.
  fx.ctx.formatBlock.setFlag(mpr::format::kMinimumCpuUsageOn, false);
  fx.put({{"PID", "1"}}, {{1, "1"}});
  // The same key again updates row 1 instead of adding a row.
  fx.put({{"PID", "1"}}, {{1, "1"}});
  EXPECT_TRUE(contains(fx.logText(), "  +New Record# 1, ")) << fx.logText();
  EXPECT_TRUE(contains(fx.logText(), "  @Update Record# 1, ")) << fx.logText();
  ASSERT_EQ(fx.find({{"PID", "1"}}), LookupOutcome::kFound);
  // The row stays in the file but is flagged deleted, so dbfread still lists exactly one row,
  // starting with "deleted|".
  EXPECT_EQ(fx.store.markRowDeleted(), StoreResult::kOk);
  EXPECT_EQ(fx.store.flush(), StoreResult::kOk);
  fx.store.endInput();
  fx.store.close();
  auto lines = readWithDbfread(fx.tablePath);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("deleted|", 0), 0u) << lines[1];
}

// --- Update-all walks -------------------------------------------------------

struct WalkLog {
  // The store the callback reads and writes through, set up before the walk.
  RecordStore* store;
  // Each row's second field as the walk visits it, trimmed.
  std::vector<std::string> seen;
  // 1-based visit at which convertRow returns -2; the default -1 never matches.
  int failAt = -1;
};

// Walk callback with the walk context passed through void*: it returns -2 on the failAt visit
// before writing anything, otherwise 1 when column 3 took "WALKED" and -1 when it did not.
int convertRow(void* context) {
  auto* w = static_cast<WalkLog*>(context);
  std::string acc;
  w->store->readFieldByNumber(2, &acc, 10);
  w->seen.push_back(trimmed(acc));
  if (static_cast<int>(w->seen.size()) == w->failAt) return -2;
  // A conversion that cannot write its column fails, as the real one does.
  return w->store->writeFieldByNumber(3, "WALKED") == StoreResult::kOk ? 1 : -1;
}

TEST(RecordStoreUpdateAll, FirstKeyWalkConvertsEveryMatchingRow) {
  StoreFixture fx(R"(
[field MRN]
length = 8
roles = key
[field ACC]
length = 8
roles = key
rules in =
    IFTHISKEYEMPTYUPDATEALLON
[field V]
length = 8
)");
  ASSERT_TRUE(fx.open());
  for (const char* acc : {"A3", "A1", "A2"}) fx.put({{"MRN", "M1"}, {"ACC", acc}}, {{1, "M1"}, {2, acc}});
  fx.put({{"MRN", "M0"}, {"ACC", "B"}}, {{1, "M0"}, {2, "B"}});
  fx.put({{"MRN", "M2"}, {"ACC", "C"}}, {{1, "M2"}, {2, "C"}});

  // The ACC field carries IFTHISKEYEMPTYUPDATEALLON, so a lookup that gives only MRN asks for a
  // walk over every row of that MRN.
  ASSERT_EQ(fx.find({{"MRN", "M1"}}), LookupOutcome::kUpdateAllByFirstKey);
  EXPECT_EQ(fx.store.keys().count(), 1);  // the asking slot is gone
  WalkLog walk{&fx.store, {}};
  // Only the three M1 rows are visited; M0 and M2 stay untouched.
  EXPECT_EQ(fx.store.updateAll(LookupOutcome::kUpdateAllByFirstKey, fx.ctx, convertRow, &walk, 0, 0), UpdateAllResult::kUpdated);
  // The walk's visiting order is not checked, only which rows it visits.
  std::sort(walk.seen.begin(), walk.seen.end());
  EXPECT_EQ(walk.seen, (std::vector<std::string>{"A1", "A2", "A3"}));
  // The key table is whole again for the next input.
  EXPECT_EQ(fx.store.loadKeyTable(fx.mappingPath, fx.ctx), StoreResult::kOk);
  EXPECT_EQ(fx.store.keys().count(), 2);

  // No matching row: 0, or -1 with key mode 3.
  ASSERT_EQ(fx.find({{"MRN", "M9"}}), LookupOutcome::kUpdateAllByFirstKey);
  EXPECT_EQ(fx.store.updateAll(LookupOutcome::kUpdateAllByFirstKey, fx.ctx, convertRow, &walk, 0, 0), UpdateAllResult::kNoneUpdated);
  ASSERT_EQ(fx.find({{"MRN", "M9"}}), LookupOutcome::kUpdateAllByFirstKey);
  // The fifth argument set to 3 turns "no row matched" into kRefused instead of kNoneUpdated.
  EXPECT_EQ(fx.store.updateAll(LookupOutcome::kUpdateAllByFirstKey, fx.ctx, convertRow, &walk, 3, 0), UpdateAllResult::kRefused);
  // A failing first conversion: 0.
  WalkLog failing{&fx.store, {}, 1};
  ASSERT_EQ(fx.find({{"MRN", "M1"}}), LookupOutcome::kUpdateAllByFirstKey);
  EXPECT_EQ(fx.store.updateAll(LookupOutcome::kUpdateAllByFirstKey, fx.ctx, convertRow, &failing, 0, 0), UpdateAllResult::kNoneUpdated);
  EXPECT_EQ(failing.seen.size(), 1u);
  fx.store.close();

  // Three WALKED rows: only the first walk wrote, because the failing walk stopped before writing.
  auto lines = readWithDbfread(fx.tablePath);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return contains(l, "V='WALKED'"); }),
            3);
}

TEST(RecordStoreUpdateAll, OtherKeyByNameAndNoAdd) {
  StoreFixture fx(R"(
[field MRN]
length = 8
roles = key
rules in =
    IFTHISKEYEMPTYUPDATEALLONKEYNOADD=ACC
[field ACC]
length = 8
roles = key
[field V]
length = 8
)");
  ASSERT_TRUE(fx.open());
  fx.put({{"MRN", "M1"}, {"ACC", "X"}}, {{1, "M1"}, {2, "X"}});
  fx.put({{"MRN", "M2"}, {"ACC", "X"}}, {{1, "M2"}, {2, "X"}});
  fx.put({{"MRN", "M3"}, {"ACC", "Y"}}, {{1, "M3"}, {2, "Y"}});
  // MRN is empty and its rule names ACC, so every row with ACC X is walked by that other key.
  ASSERT_EQ(fx.find({{"ACC", "X"}}), LookupOutcome::kUpdateAllByOtherKey);
  EXPECT_EQ(fx.store.keys().otherKey.name, "ACC");
  WalkLog walk{&fx.store, {}};
  // A NOADD rule makes the walk report -1 although it converted.
  EXPECT_EQ(fx.store.updateAll(LookupOutcome::kUpdateAllByOtherKey, fx.ctx, convertRow, &walk, 0, 0), UpdateAllResult::kRefused);
  // M3's row, with ACC Y, is not visited.
  EXPECT_EQ(walk.seen, (std::vector<std::string>{"X", "X"}));
}

// --- Keywords --------------------------------------------------------------

TEST(RecordStoreKeywords, RulesThatReadTheStoredRow) {
  StoreFixture fx(R"(
[field PID]
length = 5
roles = key
[field KEEP]
length = 10
rules in =
    DONTUPDATE
[field KEEPEMPTY]
length = 10
rules in =
    DONTUPDATEEVENDBEMPTY
[field UNIQ]
length = 20
rules in =
    UNIQUEFORFIRSTUPDATEONLY
[field UNIQA]
length = 20
rules in =
    UNIQUEFORFIRSTUPDATEALPHA
[field MORE]
length = 10
rules in =
    WRITTENOUTMORETHAN2=SENT
[field GONE]
length = 10
rules in =
    WRITTENOUTMARKRECORDASDELETE
)");
  ASSERT_TRUE(fx.open());
  // Runs one field's input rules on a value: it finds the field-table entry by field number,
  // applies the primary rule list, returns the changed value and, when asked, the rules' result
  // code.
  auto run = [&](int field, std::string value, int* result = nullptr) {
    const FieldTableEntry* e = nullptr;
    for (const auto& entry : fx.ctx.fieldTable.entries()) {
      if (entry.fieldNumber() == field) e = &entry;
    }
    FieldRuleCall call;
    call.listOffset = e->rules(InputSet::kPrimary);
    call.fieldLength = e->length;
    call.entry = e;
    ConversionHandle conversion;
    call.conversion = &conversion;
    int r = ApplyFieldRules(fx.ctx, call, &value);
    if (result != nullptr) *result = r;
    return value;
  };
  // A new row: the input's values stand, unique values are made.
  ASSERT_EQ(fx.find({{"PID", "1"}}), LookupOutcome::kNotFound);
  ASSERT_EQ(fx.store.startNewRow(), StoreResult::kOk);
  // On a new row DONTUPDATE and DONTUPDATEEVENDBEMPTY leave the input's value as it is.
  EXPECT_EQ(run(2, "new"), "new");
  EXPECT_EQ(run(3, "new"), "new");
  const std::string unique = run(4, "x");
  // UNIQUEFORFIRSTUPDATEONLY makes a value of digits only; the ALPHA form also allows upper-case
  // letters.
  EXPECT_TRUE(!unique.empty() && unique.find_first_not_of("0123456789") == std::string::npos) << unique;
  const std::string alpha = run(5, "x");
  EXPECT_TRUE(!alpha.empty() && alpha.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
                                    std::string::npos) << alpha;
  // Each call makes a fresh unique value, different from the one before.
  EXPECT_NE(run(4, "x"), unique);
  EXPECT_EQ(fx.store.writeFieldByNumber(1, "1"), StoreResult::kOk);
  EXPECT_EQ(fx.store.writeFieldByNumber(2, "STORED"), StoreResult::kOk);
  EXPECT_EQ(fx.store.writeFieldByNumber(4, "U1"), StoreResult::kOk);
  // HOLDFLAG 2 is what WRITTENOUTMORETHAN2 checks against below; field 3 is left empty on purpose.
  EXPECT_EQ(fx.store.writeHoldFlag("2"), StoreResult::kOk);
  EXPECT_EQ(fx.store.commitNewRow(fx.log), StoreResult::kOk);
  EXPECT_EQ(fx.store.flush(), StoreResult::kOk);
  fx.store.endInput();

  // A found row: stored values are kept.
  ASSERT_EQ(fx.find({{"PID", "1"}}), LookupOutcome::kFound);
  // On a found row DONTUPDATE gives back the stored value instead of the input's.
  EXPECT_EQ(run(2, "input"), "STORED");
  // The EVENDBEMPTY form keeps the stored value even when it is empty.
  EXPECT_EQ(run(3, "input"), "");        // stored value empty
  // A stored unique value is kept; no new one is made.
  EXPECT_EQ(run(4, "x"), "U1");
  EXPECT_EQ(run(6, "v"), "SENT");        // HOLDFLAG 2 >= 2
  int result = 0;
  run(7, "v", &result);
  // WRITTENOUTMARKRECORDASDELETE does not alter the value; it reports the mark-deleted result code
  // to the caller.
  EXPECT_EQ(result, kRuleMarkRecordDeleted);
  EXPECT_EQ(fx.store.writeHoldFlag("1"), StoreResult::kOk);
  // With HOLDFLAG lowered to 1 the threshold is not reached and the input value stays.
  EXPECT_EQ(run(6, "v"), "v");           // HOLDFLAG 1 < 2
}

// --- Attached report ---------------------------------------------------------

TEST(RecordStoreReport, CleaningAndStamps) {
  // The key between its markers is taken out of the text, a CR becomes '~', the signature markers
  // are dropped but not their contents, a lone '@' goes, the stamp stays in the text without its
  // markers, and a physician marker is dropped up to the next '@'.
  SignedReport r = CleanSignedReport(
      "Head\r@@B_KEYK-77E_KEY@@Text a@b @BEG_SIG@sig@END_SIG@ "
      "@@B_TSTAMPTue Jun 02 2026 14:05E_TSTAMP@@ @@B_PHYDr X@end");
  EXPECT_EQ(r.key, "K-77");
  EXPECT_EQ(r.stamp, "Tue Jun 02 2026 14:05");
  EXPECT_EQ(r.text, "Head~Text ab sig Tue Jun 02 2026 14:05 end");
  // The digits are year, month, day, hour and minute taken from the weekday-month-day-year-time
  // text; an unknown month gives 00, and text without year and time gives an empty result.
  EXPECT_EQ(ReportStampDigits("Tue Jun 02 2026 14:05"), "202606021405");
  EXPECT_EQ(ReportStampDigits("Wed Dec 02 2026 09:30"), "202612020930");
  EXPECT_EQ(ReportStampDigits("Wed Xyz 02 2026 09:30"), "202600020930");
  EXPECT_EQ(ReportStampDigits("Wed Dec 02"), "");
  // A stamp ends at a carriage return; a key marker without its end runs to the end.
  r = CleanSignedReport("@@B_TSTAMPabc\rdef@@B_KEYk1");
  EXPECT_EQ(r.stamp, "abc");
  EXPECT_EQ(r.text, "abc~def");
  EXPECT_EQ(r.key, "k1");
  // hasKey, not an empty key, tells that no key marker was found.
  EXPECT_FALSE(CleanSignedReport("no key here").hasKey);
}

TEST(RecordStoreReport, AttachedToTheRowOfItsKey) {
  const char* fields = R"(
[field PID]
length = 10
roles = key
[field REPORT]
length = 400
conditions in =
    UseOutBoundInput=1
[field OBR_7]
length = 12
[field OBR_8]
length = 12
)";
  // The report's key marker, and what attaching it comes to.
  struct Case { std::string marker; StoreResult result; };
  // A marker naming the stored key attaches the report, no marker skips it, and a key with no row
  // reports kNotFound; only in the first case may the row change.
  for (const Case& c : {Case{"@@B_KEYK1E_KEY@@", StoreResult::kOk}, Case{"", StoreResult::kSkipped},
                        Case{"@@B_KEYK9E_KEY@@", StoreResult::kNotFound}}) {
    SCOPED_TRACE(c.marker);
    const bool withKey = c.result == StoreResult::kOk;
    test::TempFolder reports;
    const std::string reportPath = reports.file("REPORT.TXT");
    StoreFixture fx(fields, "[outbound]\ninput_path = " + reportPath + "\n");
    ASSERT_TRUE(fx.open());
    fx.put({{"PID", "K1"}}, {{1, "K1"}});
    reports.write("REPORT.TXT", "Findings\r\n" + c.marker + "@@B_TSTAMPWed Dec 02 2026 09:30E_TSTAMP@@");
    EXPECT_EQ(fx.store.attachReport(fx.mappingPath, fx.ctx), c.result);
    fx.store.close();
    auto lines = readWithDbfread(fx.tablePath);
    ASSERT_EQ(lines.size(), 2u);
    // The CR of the CRLF became '~' while the LF stayed, shown as \n by dbfread, and the stamp is
    // kept after it.
    EXPECT_EQ(contains(lines[1], "REPORT='Findings~\\nWed Dec 02 2026 09:30'"), withKey) << lines[1];
    // The stamp's digits fill both OBR_7 and OBR_8 of the keyed row.
    EXPECT_EQ(contains(lines[1], "OBR_7='202612020930'"), withKey) << lines[1];
    EXPECT_EQ(contains(lines[1], "OBR_8='202612020930'"), withKey) << lines[1];
  }
}

// --- Damaged files -------------------------------------------------------------

TEST(RecordStoreDamage, TruncatedTableAndGarbledIndexAreReported) {
  StoreFixture fx("[field PID]\nlength = 5\nroles = key\n[field V]\nlength = 5\n");
  ASSERT_TRUE(fx.open());
  for (int i = 1; i <= 300; ++i) fx.put({{"PID", std::to_string(i)}}, {{1, std::to_string(i)}});
  fx.store.close();

  // Garbled index pages: reported, built again, lookups still work.
  const std::string mdx = fx.dir.file("DB/PID.MDX");
  {
    std::fstream f(mdx, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    // The first 2048 bytes of the index are overwritten with one repeated byte, enough to spoil
    // its header and first pages.
    f << std::string(2048, '\x5A');
  }
  // Opening still succeeds: the damage is logged, the index is built again, and lookups work.
  ASSERT_EQ(fx.store.openTable(fx.mappingPath, fx.settings, fx.log), StoreResult::kOk);
  EXPECT_TRUE(contains(fx.logText(), "Cannot open database file:\r\n" + fx.dir.file("DB/PID") + ".MDX"))
      << fx.logText();
  EXPECT_EQ(fx.store.loadKeyTable(fx.mappingPath, fx.ctx), StoreResult::kOk);
  EXPECT_EQ(fx.find({{"PID", "217"}}), LookupOutcome::kFound);
  fx.store.close();
  // The rebuilt index holds one entry for each of the 300 rows.
  EXPECT_EQ(indexEntries(mdx).size(), 300u);

  // Index cut short: the same.
  std::filesystem::resize_file(mdx, 3000);
  ASSERT_EQ(fx.store.openTable(fx.mappingPath, fx.settings, fx.log), StoreResult::kOk);
  EXPECT_EQ(fx.find({{"PID", "42"}}), LookupOutcome::kFound);
  fx.store.close();

  // A table cut inside its header cannot be opened: reported as damage, no table.
  std::filesystem::resize_file(fx.tablePath, 40);
  // Deleting the log leaves only the messages of the next open for the checks that follow.
  std::filesystem::remove(fx.dir.file("MORV.log"));
  EXPECT_EQ(fx.store.openTable(fx.mappingPath, fx.settings, fx.log), StoreResult::kDamaged);
  EXPECT_FALSE(fx.store.isOpen());
  EXPECT_TRUE(contains(fx.logText(), "Cannot open database file:\r\n" + fx.tablePath)) << fx.logText();
  // With no table open a lookup finds nothing and starting a row is skipped, rather than failing.
  EXPECT_EQ(fx.find({{"PID", "42"}}), LookupOutcome::kNotFound);
  EXPECT_EQ(fx.store.startNewRow(), StoreResult::kSkipped);
}

TEST(RecordStoreDamage, KeyLookedUpInADamagedIndexIsLogged) {
  StoreFixture fx("[field PID]\nlength = 5\nroles = key\n");
  ASSERT_TRUE(fx.open());
  for (int i = 1; i <= 300; ++i) fx.put({{"PID", std::to_string(i)}}, {{1, std::to_string(i)}});
  // The index's pages garbled under the open table.
  const std::string mdx = fx.dir.file("DB/PID.MDX");
  const auto size = std::filesystem::file_size(mdx);
  {
    std::fstream f(mdx, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1024);
    // Everything after the first 1024 bytes is overwritten while the store keeps the table open.
    f << std::string(size - 1024, '\x5A');
  }
  // The key does not exist; against the spoiled pages the lookup must not report it as found,
  // whatever else it returns.
  EXPECT_NE(fx.find({{"PID", "999"}}), LookupOutcome::kFound);
  fx.store.endInput();
  EXPECT_TRUE(contains(fx.logText(), "Key 999 looked up in a damaged index of " + fx.tablePath))
      << fx.logText();
  // The damage gets its own log line naming the key and table, not the generic lookup failure.
  EXPECT_FALSE(contains(fx.logText(), "Cannot look up key")) << fx.logText();
}

}  // namespace
}  // namespace morv
