// Saving a mapping: the work file, the replace, and what a failure leaves.
#include "mapping/save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mapping/compiler.h"
#include "tests/mapping/mapping_fixture.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

// The folder is named after the pid and the test, so no two tests share one. The files the tests
// use beside LAB.MPR (LAB.XYX, LAB.XYO, LAB.MPP, LAB.CND and the folder LAB!) are named after it.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("morv_save_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    mpr_ = (dir_ / "LAB.MPR").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
  }

  fs::path dir_;
  std::string mpr_;
};

// After the save, stale LAB.MPP and LAB.CND files must be gone and neither LAB.XYX nor LAB.XYO may
// remain. The saved bytes must equal what buildBytes gives for the same text and path. The mapping
// still records its rule file under the name LAB.MPP.
TEST_F(SaveTest, ReplacesTheMappingAndRemovesSeparateCompanions) {
  write(mpr_, "previous mapping");
  write(dir_ / "LAB.MPP", "stale rules");
  write(dir_ / "LAB.CND", "stale conditions");
  MappingDiagnostics diag;
  ASSERT_TRUE(buildMappingFromText(testing::kFullMappingText, mpr_, &diag)) << diag.text();
  std::string saved = slurp(mpr_);
  std::string expected;
  ASSERT_TRUE(testing::buildBytes(testing::kFullMappingText, &expected, nullptr, mpr_));
  EXPECT_EQ(saved, expected);
  for (const char* gone : {"LAB.XYX", "LAB.XYO", "LAB.MPP", "LAB.CND"}) {
    EXPECT_FALSE(fs::exists(dir_ / gone)) << gone;
  }
  MappingFile m = MappingFile::parse(saved, nullptr);
  EXPECT_EQ(m.ruleFile()->name, "LAB.MPP");
}

// Two texts must fail: one with a field length that is not a number, and one with six key fields.
// Neither may change the previous file or leave a LAB.XYX behind.
TEST_F(SaveTest, FailedCheckLeavesThePreviousMappingUntouched) {
  write(mpr_, "previous mapping");
  MappingDiagnostics diag;
  EXPECT_FALSE(
      buildMappingFromText("[field A]\n[field B]\nroles = key\nlength = x\n", mpr_, &diag));
  std::string text;
  for (int i = 0; i < 6; ++i) text += "[field K" + std::to_string(i) + "]\nroles = key\n";
  EXPECT_FALSE(buildMappingFromText(text, mpr_, &diag));
  EXPECT_EQ(slurp(mpr_), "previous mapping");
  EXPECT_FALSE(fs::exists(dir_ / "LAB.XYX"));
}

// A save that cannot write its work file must fail, keep the previous mapping and put a message in
// diag.
TEST_F(SaveTest, WorkFileThatCannotBeMovedLeavesThePreviousMapping) {
  write(mpr_, "previous mapping");
  // A folder under the work file's name makes writing it fail.
  fs::create_directories(dir_ / "LAB.XYX" / "sub");
  MappingDiagnostics diag;
  EXPECT_FALSE(buildMappingFromText(testing::kFullMappingText, mpr_, &diag));
  EXPECT_EQ(slurp(mpr_), "previous mapping");
  EXPECT_FALSE(diag.empty());
}

// LAB.XYO stands for a mapping already set aside and LAB.XYX for a partial work file. The next
// save must succeed, leave a loadable mapping with its one field, and remove both files.
TEST_F(SaveTest, InterruptedReplaceIsRecoveredByTheNextSave) {
  // A save stopped after setting the previous mapping aside.
  write(dir_ / "LAB.XYO", "previous mapping");
  write(dir_ / "LAB.XYX", "half written");
  MappingDiagnostics diag;
  ASSERT_TRUE(buildMappingFromText("[field A]\nroles = key\n", mpr_, &diag)) << diag.text();
  MappingFile m;
  ASSERT_TRUE(MappingFile::load(mpr_, &m, nullptr));
  EXPECT_EQ(m.fields().size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "LAB.XYO"));
  EXPECT_FALSE(fs::exists(dir_ / "LAB.XYX"));
}

// A mapping with a field but no key fails with "There is no key field". Once the format block's
// kNoDb byte is 1, the same mapping saves. The change is made on f and then handed back with
// setFormatBlock.
TEST_F(SaveTest, RequireKeyFieldUnlessNoDb) {
  MappingFile doc = MappingFile::makeNew();
  doc.fields().push_back(FieldRecord::make(1, "A", 10, ""));
  MappingDiagnostics diag;
  EXPECT_FALSE(saveMapping(doc, {}, mpr_, SaveOptions{}, &diag));
  EXPECT_NE(diag.text().find("There is no key field"), std::string::npos);
  FormatBlock f = doc.formatBlock();
  f.setU8(mpr::format::kNoDb, 1);
  doc.setFormatBlock(f);
  EXPECT_TRUE(saveMapping(doc, {}, mpr_, SaveOptions{}, &diag)) << diag.text();
}

// restoreRuleSources writes each field's lists as text files in the folder LAB!. readRuleSources
// reads them back and deletes an empty one. buildMappingBytes must then reproduce the saved file
// byte for byte.
TEST_F(SaveTest, RuleSourcesRestoredAndCompiledAgain) {
  MappingDiagnostics diag;
  ASSERT_TRUE(buildMappingFromText(testing::kFullMappingText, mpr_, &diag)) << diag.text();
  ASSERT_TRUE(restoreRuleSources(mpr_, &diag)) << diag.text();
  fs::path folder = dir_ / "LAB!";
  EXPECT_EQ(slurp(folder / "PID_3.MAA"),
            "NVPMultiOBX=C(0)\r\nSQLDATATYPE=INTEGER\r\nMAKEANOTE\r\nOUTNAME2[7]=c\r\n");
  EXPECT_EQ(slurp(folder / "MSH_10.CND").substr(0, 19), "NotEmpty\r\nSEG_Empty");
  // The sources compile back into the same mapping.
  MappingFile m;
  ASSERT_TRUE(MappingFile::load(mpr_, &m, nullptr));
  write(folder / "OBX_5.CNN", "");  // an empty source is removed
  std::vector<FieldSources> sources = readRuleSources(mpr_, m, &diag);
  EXPECT_FALSE(fs::exists(folder / "OBX_5.CNN"));
  std::string rebuilt;
  SaveOptions options;
  ASSERT_TRUE(buildMappingBytes(m, sources, mpr_, options, &rebuilt, &diag)) << diag.text();
  EXPECT_EQ(rebuilt, slurp(mpr_));
}

}  // namespace
}  // namespace morv

namespace morv {
namespace {

// The mapping's bytes are cut down to the records, and its rule and condition bytes are written
// beside it as LAB.MPP and LAB.CND. Restoring must still produce OBX_5.MAP from those files.
TEST_F(SaveTest, OlderMappingTakesItsSourcesFromTheFilesBesideIt) {
  MappingDiagnostics diag;
  ASSERT_TRUE(buildMappingFromText(testing::kFullMappingText, mpr_, &diag)) << diag.text();
  MappingFile full;
  ASSERT_TRUE(MappingFile::load(mpr_, &full, nullptr));
  // The older layout: records only, lists in LAB.MPP and LAB.CND.
  write(mpr_, slurp(mpr_).substr(0, 10000 + 3 * 172));
  write(dir_ / "LAB.MPP", full.ruleFile()->bytes);
  write(dir_ / "LAB.CND", full.conditionFile()->bytes);
  ASSERT_TRUE(restoreRuleSources(mpr_, &diag)) << diag.text();
  EXPECT_EQ(slurp(dir_ / "LAB!" / "OBX_5.MAP"), "DontCare=INPUTFILE\r\n");

  // A rule file that cannot be read (a folder in its place) leaves the
  // sources as they are instead of writing them empty.
  fs::remove(dir_ / "LAB.MPP");
  fs::create_directories(dir_ / "LAB.MPP" / "sub");
  MappingDiagnostics unreadable;
  // The restore must fail with "cannot read" and leave OBX_5.MAP from the earlier restore
  // unchanged.
  EXPECT_FALSE(restoreRuleSources(mpr_, &unreadable));
  EXPECT_NE(unreadable.text().find("cannot read"), std::string::npos) << unreadable.text();
  EXPECT_EQ(slurp(dir_ / "LAB!" / "OBX_5.MAP"), "DontCare=INPUTFILE\r\n");

  // Without the files the mapping simply has no lists.
  fs::remove_all(dir_ / "LAB.MPP");
  fs::remove(dir_ / "LAB.CND");
  MappingDiagnostics none;
  // Without LAB.MPP and LAB.CND, restoring still succeeds.
  EXPECT_TRUE(restoreRuleSources(mpr_, &none)) << none.text();
}

// readRuleListFromFile returns true whenever the file can be read, even for an offset past the end
// or a cut list, and reports those cases in diag. Only the missing file returns false.
TEST_F(SaveTest, RuleListsReadStraightFromTheRuleFile) {
  std::string file = std::string(250, '\0') + encodeRuleList(compileRuleSource("A=1\r\nB\r\n"));
  write(dir_ / "X.MPP", file);
  std::string path = (dir_ / "X.MPP").string();
  RuleList list;
  MappingDiagnostics diag;
  ASSERT_TRUE(readRuleListFromFile(path, 250, &list, &diag));
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[1].key, "B");
  EXPECT_TRUE(diag.empty());
  // A list offset past the end reads as an empty list, with a note.
  ASSERT_TRUE(readRuleListFromFile(path, 100000, &list, &diag));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(diag.empty());
  // A length word that announces more than the file holds.
  write(dir_ / "X.MPP", file.substr(0, file.size() - 10));
  MappingDiagnostics short_;
  ASSERT_TRUE(readRuleListFromFile(path, 250, &list, &short_));
  EXPECT_EQ(list.entries.size(), 1u);
  EXPECT_FALSE(short_.empty());
  EXPECT_FALSE(readRuleListFromFile((dir_ / "NONE.MPP").string(), 250, &list, nullptr));
}

}  // namespace
}  // namespace morv
