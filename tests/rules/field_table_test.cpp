// Field table: keys by layout, first key wins, input positions, refusals.
#include "engine/rules/field_table.h"

#include <gtest/gtest.h>

#include "engine/base/log.h"
#include "engine/rules/mapping_context.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/rules/rules_fixture.h"

namespace morv {
namespace {

using test::FieldSpec;
using test::RulesFixture;

// Builds a new mapping whose primary input layout is `layout`; the format block is edited as a
// local value and only takes effect once written back through setFormatBlock.
MappingFile withLayout(int layout) {
  MappingFile m = MappingFile::makeNew();
  FormatBlock f = m.formatBlock();
  f.setInputLayout(InputSet::kPrimary, layout);
  m.setFormatBlock(f);
  return m;
}

// The first and fourth fields share the name PID_5, and the first and third have labels that
// differ only in case, so whichever way the table is keyed, exactly one of the four fields has a
// duplicate key.
const std::vector<FieldSpec> kFields = {
    {"PID_5", "Patient Name"}, {"PID_3", "Patient ID"}, {"OBR_7", "patient name"},
    {"PID_5", "Other"},  // same name as the first field
};

TEST(FieldTable, HL7InputIsKeyedByNameOthersByLabel) {
  struct Case {
    int layout;
    const char* key;
    // Zero-based position of the expected field in kFields, or -2 when the lookup must return 0.
    int fieldIndex;  // -2: not found
  };
  const Case cases[] = {
      {0, "pid_3", 1},          // names, without regard to case
      {0, "PID_5", 0},          // the first field with the name wins
      {0, "Patient ID", -2},    // labels are not keys under HL7
      {1, "PATIENT NAME", 0},   // labels; the later "patient name" is not in the tree
      {1, "Other", 3},
      {1, "PID_3", -2},
  };
  // Layout 0 keys the table by name; every other layout keys it by label, which is why the lookup
  // below passes c.layout != 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.layout) + " " + c.key);
    // A fresh fixture per case, so each table is built from a mapping saved with that case's
    // layout.
    RulesFixture fx(kFields, withLayout(c.layout));
    const int count = BuildFieldTable(fx.ctx);
    EXPECT_EQ(count, 3);  // one of the four fields loses its key
    const std::uint32_t e = FindFieldEntry(fx.ctx, c.key, c.layout != 0);
    if (c.fieldIndex == -2) {
      // Entry handle 0 means no entry was found.
      EXPECT_EQ(e, 0u);
    } else {
      ASSERT_NE(e, 0u);
      // For example, the key "Other" under layout 1 must lead to kFields[3], so fieldIndex is 3.
      EXPECT_EQ(fx.ctx.fieldTable.entry(e)->fieldIndex, c.fieldIndex);
    }
  }
}

TEST(FieldTable, EntriesCarryTheRecordAndTheHeaderIsTheRoot) {
  RulesFixture fx({{"PID_3", "Patient ID", 12, "READINLINE\r\n"}}, withLayout(1));
  // The returned count covers fields only, so a single field gives 1 even though the table holds
  // two entries.
  ASSERT_EQ(BuildFieldTable(fx.ctx), 1);
  const auto& entries = fx.ctx.fieldTable.entries();
  ASSERT_EQ(entries.size(), 2u);
  // Entry 0 is the header entry, which is built even though the mapping has only one field.
  EXPECT_EQ(entries[0].name, "NNHL7_##_##");
  EXPECT_EQ(entries[0].label, "Field Description");
  // A fieldIndex of -1 marks the header entry, which stands for no field.
  EXPECT_EQ(entries[0].fieldIndex, -1);
  EXPECT_EQ(entries[1].name, "PID_3");
  EXPECT_EQ(entries[1].length, 12);
  // The entry's primary rule list offset must equal the one stored for field 1 in the saved
  // mapping.
  EXPECT_EQ(entries[1].rules(InputSet::kPrimary), fx.ruleOffset(1));
  EXPECT_GE(entries[1].rules(InputSet::kPrimary), 250u);
  // The input position stays -1 until SetFieldInputPosition fills it in.
  EXPECT_EQ(entries[1].inputPosition, -1);
}

TEST(FieldTable, InputPositionsAreSetAndClearedForTheNextConversion) {
  RulesFixture fx(kFields, withLayout(1));
  ASSERT_EQ(BuildFieldTable(fx.ctx), 3);
  // Under layout 1 the key is a label, and "patient id" matches "Patient ID" without regard to
  // case; the four numbers are the first position and length, then the second position and length.
  const std::uint32_t e = SetFieldInputPosition(fx.ctx, "patient id", 10, 5, 40, 2, true);
  ASSERT_NE(e, 0u);
  const FieldTableEntry* entry = fx.ctx.fieldTable.entry(e);
  EXPECT_EQ(entry->inputPosition, 10);
  EXPECT_EQ(entry->inputLength, 5);
  EXPECT_EQ(entry->secondPosition, 40);
  EXPECT_EQ(entry->secondLength, 2);
  // An unknown key gives handle 0.
  EXPECT_EQ(SetFieldInputPosition(fx.ctx, "missing", 1, 1, 1, 1, true), 0u);

  // Rebuilding for the next conversion keeps the same handle valid but clears the position back to
  // -1.
  ASSERT_EQ(BuildFieldTable(fx.ctx), 3);
  EXPECT_EQ(fx.ctx.fieldTable.entry(e)->inputPosition, -1);
}

// Reads the day log for the current calendar time; if the read fails, the text stays empty and the
// find checks that follow fail.
std::string dayLog(const RulesFixture& fx) {
  const std::string path = dayLogPath(fx.ctx.log->folder(), platform::calendarSeconds());
  std::string text;
  (void)platform::readWholeFile(path, &text);
  return text;
}

TEST(FieldTable, AMappingWithoutFieldsIsRefused) {
  // The fixture needs one field to set up; the mapping is then overwritten before the table is
  // built.
  RulesFixture fx(std::vector<FieldSpec>{{"A", "A"}});
  // Rewrite the mapping as a header alone: no field record at all.
  fx.dir().write("TEST.MPR", MappingFile::makeNew().serialize());
  // A refused build returns -1 and leaves no fields in the table.
  EXPECT_EQ(BuildFieldTable(fx.ctx), -1);
  EXPECT_EQ(fx.ctx.fieldTable.fieldCount(), 0);
  EXPECT_NE(dayLog(fx).find("Please Check: " + fx.path()), std::string::npos);
}

TEST(FieldTable, FiveThousandFieldsAreRefused) {
  RulesFixture fx(std::vector<FieldSpec>{{"A", "A"}});
  MappingFile big = MappingFile::makeNew();
  // Exactly kMaxFieldTableFields fields are built, which reaches the cap; the cap is exclusive.
  for (int i = 1; i <= kMaxFieldTableFields; ++i) {
    big.fields().push_back(FieldRecord::make(i, "F" + std::to_string(i), 10, ""));
  }
  fx.dir().write("TEST.MPR", big.serialize());
  EXPECT_EQ(BuildFieldTable(fx.ctx), -1);
  EXPECT_NE(dayLog(fx).find("Max Columns: " + fx.path()), std::string::npos);

  big.fields().pop_back();  // 4999 fields are fine
  fx.dir().write("TEST.MPR", big.serialize());
  // On success the return value is the number of fields in the table.
  EXPECT_EQ(BuildFieldTable(fx.ctx), kMaxFieldTableFields - 1);
}

}  // namespace
}  // namespace morv
