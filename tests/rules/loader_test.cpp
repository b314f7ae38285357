// Loading the mapping: companions, working blocks, input set choice.
#include "engine/rules/mapping_context.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/rules/rules_fixture.h"

namespace morv {
namespace {

using test::FieldSpec;
using test::TempFolder;

// A mapping whose primary and secondary sets differ in every copied setting.
MappingFile twoSets(const std::string& inPrimary, const std::string& inSecondary,
                    const std::string& storePath = "") {
  // Writes both input paths and the record store path into the header, then gives the secondary
  // set values that differ from the primary set's, so the test can see whether they were copied.
  MappingFile m = MappingFile::makeNew();
  m.setHeaderText(mpr::kInputPath.of(InputSet::kPrimary), mpr::kPathWidth, inPrimary);
  m.setHeaderText(mpr::kInputPath.of(InputSet::kSecondary), mpr::kPathWidth, inSecondary);
  m.setHeaderText(mpr::kRecordStorePath, mpr::kPathWidth, storePath);
  FormatBlock f = m.formatBlock();
  using namespace mpr::format;
  const InputSet P = InputSet::kPrimary, S = InputSet::kSecondary;
  f.setText(kInputEncoding.of(S), kEncodingWidth, "#$%");
  f.setU8(kWriteOut.of(S), 1);
  f.setText(kInputSeparator.of(S), kSeparatorWidth, ";;");
  // The primary set's layout and output format are set to 0, so a copied 4 or 3 can be told apart
  // from the original value.
  f.setInputLayout(P, 0);
  f.setInputLayout(S, 4);
  f.setText(kOutputDelimiters.of(S), kSeparatorWidth, "[|]");
  f.setText(kOutputEncoding.of(S), kEncodingWidth, "!@");
  f.setText(kOutputSeparator.of(S), kSeparatorWidth, "=");
  f.setOutputFormat(P, 0);
  f.setOutputFormat(S, 3);
  f.setFlag(kGroupOutputFiles, S, true);
  m.setFormatBlock(f);
  return m;
}

// The return value of LoadMappingHeader together with the context it filled.
struct Loaded {
  int result;
  MappingContext ctx;
};

// Saves `document` with one field as SET.MPR and loads its header; globalLength defaults to the
// full size of the global block.
Loaded load(const TempFolder& dir, const MappingFile& document,
            std::size_t globalLength = mpr::global::kSize) {
  const std::string path = dir.file("SET.MPR");
  dir.write("SET.MPR", test::buildMapping(document, {{"A", "A"}}, path));
  Loaded out;
  out.result = LoadMappingHeader(out.ctx, path, globalLength);
  return out;
}

TEST(LoadMappingHeader, ChoosesTheInputSet) {
  TempFolder dir;
  // The patterns below differ in case from these files, so the expected matches rely on wildcard
  // matching that ignores case.
  dir.write("IN/a.hl7", "x");
  dir.write("OUT2/b.txt", "x");
  const std::string primaryHit = dir.file("IN/*.HL7");
  const std::string secondaryHit = dir.file("OUT2/*.TXT");
  const std::string none = dir.file("NONE/*.*");
  struct Case {
    std::string primary, secondary;
    int expectedSet;
  };
  const Case cases[] = {
      {primaryHit, secondaryHit, 1},   // the primary set matches: it stays
      {none, secondaryHit, 2},         // only the secondary set matches
      {none, "[MQ]queue", 2},          // a message queue needs no file
      {"[MQ]queue", "", 1},            // primary queue, no secondary input: primary stays
      {"[MQ]queue", secondaryHit, 2},  // a primary queue never counts as a match
      {none, none, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primary + " / " + c.secondary);
    Loaded l = load(dir, twoSets(c.primary, c.secondary));
    EXPECT_EQ(l.ctx.activeInputSet, c.expectedSet);
    // -1 because none of these mappings names a record store.
    EXPECT_EQ(l.result, -1);  // no record store named
  }
}

// When the secondary set is chosen, each of its settings is written into the primary positions, so
// later code reads them through the primary set, while activeSet still reports the secondary one.
TEST(LoadMappingHeader, SecondarySettingsMoveIntoThePrimaryPositions) {
  TempFolder dir;
  dir.write("OUT2/b.txt", "x");
  Loaded l = load(dir, twoSets(dir.file("NONE/*.*"), dir.file("OUT2/*.*")));
  ASSERT_EQ(l.ctx.activeInputSet, 2);
  const FormatBlock& f = l.ctx.formatBlock;
  const InputSet P = InputSet::kPrimary;
  EXPECT_EQ(f.inputEncoding(P), "#$%");
  EXPECT_TRUE(f.writeOut(P));
  EXPECT_EQ(f.inputSeparator(P), ";;");
  EXPECT_EQ(f.inputLayout(P), 4);
  EXPECT_EQ(l.ctx.inputLayout(), 4);
  EXPECT_EQ(f.outputDelimiters(P), "[|]");
  EXPECT_EQ(f.outputEncoding(P), "!@");
  EXPECT_EQ(f.outputSeparator(P), "=");
  EXPECT_EQ(f.outputFormat(P), 3);
  EXPECT_TRUE(f.groupOutputFiles(P));
  EXPECT_EQ(l.ctx.activeSet(), InputSet::kSecondary);
}

TEST(LoadMappingHeader, ReportsTheRecordStoreAndForcesMinimumCpuUsage) {
  TempFolder dir;
  dir.write("DB/LAB.DBF", "x");
  // 1 when the named record store exists, 0 when it is named but missing.
  EXPECT_EQ(load(dir, twoSets("", "", dir.file("DB/LAB.DBF"))).result, 1);
  EXPECT_EQ(load(dir, twoSets("", "", dir.file("DB/NONE.DBF"))).result, 0);

  Loaded off = load(dir, twoSets("", ""));
  // When minimum CPU usage is off in the mapping, loading turns it on with kForcedMinimumCpuUsage.
  EXPECT_TRUE(off.ctx.formatBlock.minimumCpuUsageOn());
  EXPECT_EQ(off.ctx.formatBlock.minimumCpuUsage(), kForcedMinimumCpuUsage);

  MappingFile on = twoSets("", "");
  FormatBlock f = on.formatBlock();
  f.setFlag(mpr::format::kMinimumCpuUsageOn, true);
  f.setU8(mpr::format::kMinimumCpuUsage, 12);
  on.setFormatBlock(f);
  // A value that is already on, here 12, is kept as it is.
  EXPECT_EQ(load(dir, on).ctx.formatBlock.minimumCpuUsage(), 12);
}

TEST(LoadMappingHeader, MissingAndShortFiles) {
  TempFolder dir;
  MappingContext ctx;
  ctx.activeInputSet = 2;
  ctx.formatBlock.setInputLayout(InputSet::kPrimary, 7);
  // A missing mapping returns 0 and leaves every field of the context as it was.
  EXPECT_EQ(LoadMappingHeader(ctx, dir.file("NONE.MPR")), 0);
  EXPECT_EQ(ctx.activeInputSet, 2);  // untouched
  EXPECT_EQ(ctx.inputLayout(), 7);

  // A file that ends inside the secondary input path: the primary set stays
  // and the load counts as done.
  MappingFile m = twoSets(dir.file("NONE/*"), "[MQ]q");
  std::string bytes = m.serialize();
  dir.write("SHORT.MPR", bytes.substr(0, 500));
  // The file ends before anything of the secondary input path is readable, so the primary set is
  // kept and the load returns 1.
  EXPECT_EQ(LoadMappingHeader(ctx, dir.file("SHORT.MPR")), 1);
  EXPECT_EQ(ctx.activeInputSet, 1);
  dir.write("SHORT.MPR", bytes.substr(0, 504));  // "[MQ]" of the secondary input is there
  // Four more bytes are enough for the secondary set to be chosen, and the result falls back to -1
  // because no record store is named.
  EXPECT_EQ(LoadMappingHeader(ctx, dir.file("SHORT.MPR")), -1);
  EXPECT_EQ(ctx.activeInputSet, 2);
}

TEST(LoadMappingHeader, AShortGlobalLengthRefreshesOnlyTheStart) {
  TempFolder dir;
  MappingFile m = twoSets("", "");
  GlobalOptions g = m.globalOptions();
  g.setText(mpr::global::kGroupHeader.of(InputSet::kPrimary), 50, "HEAD");
  g.setU32(mpr::global::kMultiRecordFlags, 0x4);
  m.setGlobalOptions(g);
  // Only the first 240 bytes of the global block are refreshed.
  Loaded l = load(dir, m, 240);
  EXPECT_EQ(l.ctx.globalOptions.groupHeader(InputSet::kPrimary), "HEAD");
  EXPECT_EQ(l.ctx.globalOptions.multiRecordFlags(), 0u);  // offset 420 is past 240
}

TEST(UnpackCompanions, WritesTheEmbeddedFilesWithTheMappingsTime) {
  TempFolder dir;
  const std::string path = dir.file("U.MPR");
  std::vector<FieldSpec> fields = {{"A", "A", 10, "READINLINE\r\n"}};
  // Without an embedded condition file its trailer pair stays absent.
  MappingFile saved = MappingFile::parse(test::buildMapping(MappingFile::makeNew(), fields, path),
                                         nullptr);
  // Removing the condition file leaves only the rule file embedded.
  saved.setConditionFile(std::nullopt);
  const std::string bytes = saved.serialize();
  dir.write("U.MPR", bytes);
  // Gives the mapping a known time so that the time copied to the companion files can be checked.
  ASSERT_TRUE(platform::setLastWriteTime(path, 2000000).isOk());

  // Only the rule file is written.
  EXPECT_EQ(UnpackCompanions(path), 1);
  ASSERT_TRUE(dir.exists("U.MPP"));
  EXPECT_FALSE(dir.exists("U.CND"));
  MappingFile parsed = MappingFile::parse(bytes, nullptr);
  ASSERT_TRUE(parsed.ruleFile().has_value());
  EXPECT_EQ(dir.read("U.MPP"), parsed.ruleFile()->bytes);
  std::time_t t = 0;
  ASSERT_TRUE(platform::lastWriteTime(dir.file("U.MPP"), &t).isOk());
  EXPECT_EQ(t, 2000000);

  // Both files present with the mapping's exact time: nothing is unpacked,
  // even when their contents differ from the embedded ones.
  dir.write("U.MPP", "changed");
  dir.write("U.CND", "changed");
  ASSERT_TRUE(platform::setLastWriteTime(dir.file("U.MPP"), 2000000).isOk());
  ASSERT_TRUE(platform::setLastWriteTime(dir.file("U.CND"), 2000000).isOk());
  // The decision depends only on the times: both files carry the mapping's time, so nothing is
  // written.
  EXPECT_EQ(UnpackCompanions(path), 0);
  EXPECT_EQ(dir.read("U.MPP"), "changed");

  // Any other time: unpacked again.
  ASSERT_TRUE(platform::setLastWriteTime(dir.file("U.MPP"), 2000001).isOk());
  EXPECT_EQ(UnpackCompanions(path), 1);
  EXPECT_EQ(dir.read("U.MPP"), parsed.ruleFile()->bytes);
}

TEST(UnpackCompanions, AFileWithoutTrailerLeavesTheFilesBesideIt) {
  TempFolder dir;
  const std::string path = dir.file("OLD.MPR");
  const std::string bytes =
      test::buildMapping(MappingFile::makeNew(), {{"A", "A", 10, "READINLINE\r\n"}}, path);
  // Cut right after the field records: no end record, no companions, no trailer.
  dir.write("OLD.MPR", bytes.substr(0, mpr::kFirstFieldOffset + mpr::kFieldRecordSize));
  dir.write("OLD.MPP", "kept");
  // A file without a trailer gives 0, and an existing .MPP beside it is left alone.
  EXPECT_EQ(UnpackCompanions(path), 0);
  EXPECT_EQ(dir.read("OLD.MPP"), "kept");
  // A missing mapping gives -1.
  EXPECT_EQ(UnpackCompanions(dir.file("NONE.MPR")), -1);
}

TEST(ReadRecordStorePath, ReadsTheSlot) {
  TempFolder dir;
  const std::string path = dir.file("S.MPR");
  dir.write("S.MPR", test::buildMapping(twoSets("", "", "C:\\DB\\LAB.DBF"), {{"A", "A"}}, path));
  std::string store = "x";
  // The stored record store path is returned as written, with return value 1.
  EXPECT_EQ(ReadRecordStorePath(path, &store), 1);
  EXPECT_EQ(store, "C:\\DB\\LAB.DBF");
  // A missing mapping gives 0 and clears the output rather than keeping "x".
  EXPECT_EQ(ReadRecordStorePath(dir.file("NONE.MPR"), &store), 0);
  EXPECT_EQ(store, "");
}

}  // namespace
}  // namespace morv
