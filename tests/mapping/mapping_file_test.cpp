// Reading mapping files that are short, old, or damaged.
#include "mapping/mapping_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/bytes.h"
#include "tests/mapping/mapping_fixture.h"

namespace morv {
namespace {

// Failures are reported through EXPECT, so a failed build returns an empty string and the calling
// test goes on with it.
std::string fullBytes() {
  std::string bytes;
  EXPECT_TRUE(testing::buildBytes(testing::kFullMappingText, &bytes, nullptr));
  return bytes;
}

// Writes `v` as four little-endian bytes at `at`; the caller keeps at + 4 within the string.
void putLe32(std::string* s, std::size_t at, std::uint32_t v) {
  storeLe32(reinterpret_cast<std::uint8_t*>(s->data() + at), v);
}

// Field records start at byte 10000 and are 172 bytes each. Cutting after the third leaves no end
// record and no trailer, so there is no rule file either. That field's lists then come from the
// rule and condition blocks of the full file through sourcesFromLists.
TEST(MappingFileReader, FileEndingAfterFieldRecordsStillReads) {
  std::string bytes = fullBytes();
  std::string old = bytes.substr(0, 10000 + 3 * 172);  // no end record, no trailer
  MappingDiagnostics diag;
  MappingFile m = MappingFile::parse(old, &diag);
  EXPECT_TRUE(diag.empty()) << diag.text();
  ASSERT_EQ(m.fields().size(), 3u);
  EXPECT_EQ(m.fields()[2].name(), "OBX_5");
  EXPECT_FALSE(m.hadEndRecord());
  EXPECT_FALSE(m.hadTrailer());
  EXPECT_FALSE(m.ruleFile().has_value());
  // The lists are then read from the separate files.
  MappingFile full = MappingFile::parse(bytes, nullptr);
  std::vector<FieldSources> fromSeparate =
      sourcesFromLists(m, full.ruleFile()->bytes, full.conditionFile()->bytes, nullptr);
  ASSERT_TRUE(fromSeparate[0].rulesOf(InputSet::kPrimary).has_value());
  EXPECT_EQ(fromSeparate[0].rulesOf(InputSet::kPrimary)->substr(0, 16), "FIELDHEADING2=He");
}

TEST(MappingFileReader, WholeFileReadsCompletely) {
  MappingDiagnostics diag;
  MappingFile m = MappingFile::parse(fullBytes(), &diag);
  EXPECT_TRUE(diag.empty()) << diag.text();
  EXPECT_TRUE(m.hadEndRecord());
  EXPECT_TRUE(m.hadTrailer());
  ASSERT_TRUE(m.ruleFile().has_value());
  EXPECT_EQ(m.ruleFile()->name, "FIX.MPP");
  EXPECT_EQ(m.conditionFile()->name, "FIX.CND");
  EXPECT_EQ(m.ruleFile()->bytes.substr(0, 250), std::string(250, '\0'));
  EXPECT_EQ(m.customIcon()->name, "CUSTICON.TTT");
}

// The trailer is the last 240 bytes, and its bytes 8 and 12 hold the rule file's offset and size.
// Setting both to 0xFFFFFFFF marks the file as absent, with no diagnostic. The condition file is
// unaffected, so its lists still read.
TEST(MappingFileReader, AbsentRuleFilePairLeavesRulesAbsent) {
  std::string bytes = fullBytes();
  std::size_t trailer = bytes.size() - 240;
  putLe32(&bytes, trailer + 8, 0xFFFFFFFF);
  putLe32(&bytes, trailer + 12, 0xFFFFFFFF);
  MappingDiagnostics diag;
  MappingFile m = MappingFile::parse(bytes, &diag);
  EXPECT_TRUE(diag.empty()) << diag.text();
  EXPECT_FALSE(m.ruleFile().has_value());
  EXPECT_TRUE(m.conditionFile().has_value());
  EXPECT_TRUE(m.ruleList(m.fields()[0], InputSet::kPrimary, nullptr).empty());
  EXPECT_FALSE(m.conditionList(m.fields()[0], InputSet::kPrimary, nullptr).empty());
}

// Each case writes one bad offset and size pair into the rule file slot of the trailer. The reader
// must report a problem naming the "rule file" and drop that file. All three fields must still be
// read.
TEST(MappingFileReader, NonsensePairsAreReportedNotFollowed) {
  const std::string good = fullBytes();
  struct Case {
    const char* what;
    std::uint32_t offset, size;
  };
  const Case cases[] = {
      {"offset past the end", 0x7FFFFFF0, 10},
      {"size larger than the file", 10000 + 4 * 172, 0x7FFFFFFF},
      {"negative size", 10000 + 4 * 172, 0xFFFFFFF0},
      {"negative offset", 0x80000000, 4},
      {"offset inside the header", 100, 4},
      {"block over the trailer", static_cast<std::uint32_t>(good.size() - 250), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    putLe32(&bytes, bytes.size() - 240 + 8, c.offset);
    putLe32(&bytes, bytes.size() - 240 + 12, c.size);
    MappingDiagnostics diag;
    MappingFile m = MappingFile::parse(bytes, &diag);
    EXPECT_FALSE(m.ruleFile().has_value());
    ASSERT_FALSE(diag.empty());
    EXPECT_NE(diag.text().find("rule file"), std::string::npos) << diag.text();
    EXPECT_EQ(m.fields().size(), 3u);
  }
}

// A field's name is 20 bytes at record byte 6, and its label is the 50 bytes after it. The primary
// input path is the first 250 bytes of the file. Filled with no terminator, each text stops at its
// width and never runs into the next one.
TEST(MappingFileReader, TextsWithoutTerminatorsAreBoundedByWidth) {
  std::string bytes = fullBytes();
  std::memset(bytes.data() + 10000 + 6, 'N', 20 + 50);  // name and label filled
  std::memset(bytes.data(), 'P', 250);                  // primary input path filled
  MappingFile m = MappingFile::parse(bytes, nullptr);
  EXPECT_EQ(m.fields()[0].name(), std::string(20, 'N'));
  EXPECT_EQ(m.fields()[0].label(), std::string(50, 'N'));
  EXPECT_EQ(m.inputPath(InputSet::kPrimary), std::string(250, 'P'));
}

// Every length from 0 to the whole file is tried. Below 10000 bytes the header is incomplete and
// must be reported. A length that ends inside a field record must be reported as an incomplete
// record; lengths on a 172-byte boundary hold only whole records and are not checked.
TEST(MappingFileReader, EveryPrefixReadsWithoutCrashAndNotesWhatIsMissing) {
  const std::string bytes = fullBytes();
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    MappingDiagnostics diag;
    MappingFile m = MappingFile::parse(std::string_view(bytes).substr(0, n), &diag);
    EXPECT_LE(m.fields().size(), 3u);
    if (n < 10000) {
      EXPECT_FALSE(diag.empty());
    }
    if (n > 10000 && n < 10000 + 3 * 172 && (n - 10000) % 172 != 0) {
      EXPECT_NE(diag.text().find("incomplete field record"), std::string::npos) << n;
    }
  }
}

// 0x00FFFFFF lies past the end of the rule file, so the list comes out empty and a diagnostic is
// written to the given sink.
TEST(MappingFileReader, ListOffsetsPastTheRuleFileGiveEmptyLists) {
  std::string bytes = fullBytes();
  // Field 1's primary rule list offset points far past the rule file.
  putLe32(&bytes, 10000 + mpr::field::kRuleListOffset.primary, 0x00FFFFFF);
  MappingFile m = MappingFile::parse(bytes, nullptr);
  MappingDiagnostics diag;
  EXPECT_TRUE(m.ruleList(m.fields()[0], InputSet::kPrimary, &diag).empty());
  EXPECT_FALSE(diag.empty());
}

// Only the start offset of a record maps to a field number, counted from 1. 10000 gives 1 and
// 10000 + 4 * 172 gives 5. 10001 and 0 give 0. An offset with no field gives nullptr.
TEST(MappingFileReader, OffsetsTurnIntoFieldNumbers) {
  EXPECT_EQ(MappingFile::fieldNumberOfOffset(10000), 1);
  EXPECT_EQ(MappingFile::fieldNumberOfOffset(10000 + 172 * 4), 5);
  EXPECT_EQ(MappingFile::fieldNumberOfOffset(10001), 0);
  EXPECT_EQ(MappingFile::fieldNumberOfOffset(0), 0);
  MappingFile m = MappingFile::parse(fullBytes(), nullptr);
  EXPECT_EQ(m.fieldAtOffset(m.keyTable()[0])->name(), "MSH_10");
  EXPECT_EQ(m.fieldAtOffset(0xFFFFFFFF), nullptr);
}

// A label that begins with a bracketed word gives that word's code and its length with brackets
// included: "[cathcor]" is 9 characters. "[REND1]" has code 0, which is distinct from -1 ("no
// word"). A word without a closing bracket, or a plain label, gives -1 and 0.
TEST(FieldKinds, LabelWordsGiveKindCodes) {
  struct Case {
    const char* label;
    int code;
    std::size_t length;
  };
  for (const Case& c : {Case{"[cathcor]0123456789", 1, 9}, Case{"[HL7TEMPLATE]x", 11, 13},
                        Case{"[OUTHL7TEMPLATE2]", 12, 17}, Case{"[REND1]", 0, 7},
                        Case{"Plain", -1, 0}, Case{"[PHILIPSXML", -1, 0}}) {
    SCOPED_TRACE(c.label);
    LabelKind k = labelKind(c.label);
    EXPECT_EQ(k.code, c.code);
    EXPECT_EQ(k.wordLength, c.length);
  }
}

// After the copy, the primary slots hold the outbound values from the fixture: layout 1, format 0
// and no separator. The group-output bit was already set for the primary set and stays set.
TEST(FormatBlockSets, SecondarySetCopiedIntoPrimaryPositions) {
  MappingFile m = testing::buildMapping(testing::kFullMappingText);
  FormatBlock f = m.formatBlock();
  f.copySecondaryToPrimary();
  EXPECT_EQ(f.inputLayout(InputSet::kPrimary), 1);
  EXPECT_EQ(f.outputFormat(InputSet::kPrimary), 0);
  EXPECT_EQ(f.inputSeparator(InputSet::kPrimary), "");
  EXPECT_TRUE(f.groupOutputFiles(InputSet::kPrimary));  // the primary bit is never cleared
}

}  // namespace
}  // namespace morv
