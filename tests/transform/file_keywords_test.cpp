// The file keywords, the FF_ variables and the unique counter on disk:
// what they write and read, the paths they refuse, and the counter and
// variable files across a power loss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/mapping_context.h"
#include "engine/transform/expression_keywords.h"
#include "engine/transform/rule_files.h"
#include "engine/transform/variables.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file.h"
#include "tests/rules/rules_fixture.h"
#include "tests/support/crash_env.h"
#include "tests/support/crash_loop.h"
#include "tests/support/temp_folder.h"

namespace morv {
namespace {

using test::RulesFixture;

// Its record lookup answers from two fields the tests set: found is returned by recordFound, and
// stored is returned for every field-table entry. UNIQUECOUNTER reads both to keep a found
// record's value.
class FakeConversion : public ConversionHandle {
 public:
  bool found = false;
  std::string stored;
  bool recordFound() const override { return found; }
  std::string storedValue(const FieldTableEntry&) const override { return stored; }
};

// Builds a mapping with one field FLD of length 20 whose rule list is the given source, binds the
// expression keywords and aims the call at the first rule and at table entry 2. BuildFieldTable
// must report exactly one field.
struct RuleRun {
  explicit RuleRun(const std::string& source) : fx({{"FLD", "FLD", 20, source}}) {
    EXPECT_EQ(BuildFieldTable(fx.ctx), 1);
    RegisterExpressionKeywords(fx.ctx.keywords);
    call.listOffset = fx.ruleOffset(1);
    call.fieldLength = 20;
    call.entry = fx.ctx.fieldTable.entry(2);
    call.inputPath = "IN.TXT";
    call.conversion = &conv;
  }
  // Runs the rule list on a copy, so the caller's string is untouched and the rewritten value
  // comes back.
  std::string applied(std::string value) {
    ApplyFieldRules(fx.ctx, call, &value);
    return value;
  }
  // Reads the day log in the fixture folder for the current calendar time. A failed read leaves
  // the text empty, so the searches below fail and print it.
  std::string dayLog() const {
    std::string text;
    (void)platform::readWholeFile(dayLogPath(fx.dir().path() + "/", platform::calendarSeconds()), &text);
    return text;
  }
  RuleVariables& vars() { return fx.ctx.variables; }

  RulesFixture fx;
  FieldRuleCall call;
  FakeConversion conv;
};

// VV_1 in the file name expands before the write. The NOZEROBYTE form writes nothing for an empty
// value, so NONE.TXT must not appear.
TEST(FileKeywords, WriteAFileFromTheValueInsideTheNamedFolder) {
  test::TempFolder dir;
  const std::string out = dir.path() + "/OUT/";
  RuleRun run("CREATEFILE4THISCONTAIN=" + out + "VV_1.TXT\nCREATEFILE4THISCONTAINNOZEROBYTE=" + out + "FULL.TXT");
  run.vars().vv[0] = "A1";
  EXPECT_EQ(run.applied("content"), "content");
  EXPECT_EQ(dir.read("OUT/A1.TXT"), "content");
  EXPECT_EQ(dir.read("OUT/FULL.TXT"), "content");
  RuleRun empty("CREATEFILE4THISCONTAINNOZEROBYTE=" + out + "NONE.TXT");
  empty.applied("");
  EXPECT_FALSE(dir.exists("OUT/NONE.TXT"));
}

// Each VV_1 value brings a ".." step from data into the path, so the write is refused and the log
// gives the reason.
TEST(FileKeywords, PathsFromDataThatLeaveTheFolderAreRefusedAndLogged) {
  test::TempFolder dir;
  const std::string out = dir.path() + "/OUT/";
  const struct {
    const char* vv1;
    const char* escaped;  // where the file would have landed
  } cases[] = {
      {"../ESCAPED", "ESCAPED"},
      {"..\\ESCAPED", "ESCAPED"},
      {"SUB/../../ESCAPED", "ESCAPED"},
  };
  // A fresh RuleRun for each case, so the variables and log lines of one case cannot carry into
  // the next.
  for (const auto& c : cases) {
    RuleRun run("CREATEFILE4THISCONTAIN=" + out + "VV_1");
    run.vars().vv[0] = c.vv1;
    run.applied("payload");
    EXPECT_FALSE(dir.exists(c.escaped)) << c.vv1;
    EXPECT_NE(run.dayLog().find("File path refused (parent folder step (..) from data)"), std::string::npos)
        << run.dayLog();
  }
  // The field's own text names the folder of CREATEDIRECTORY.
  RuleRun made("CREATEDIRECTORY");
  made.applied(dir.path() + "/NEW/SUB");
  EXPECT_TRUE(platform::folderExists(dir.path() + "/NEW/SUB"));
  RuleRun refused("CREATEDIRECTORY");
  refused.applied(dir.path() + "/NEW/../../UP");
  EXPECT_FALSE(platform::folderExists(dir.path() + "/../UP"));
  EXPECT_NE(refused.dayLog().find("Folder refused"), std::string::npos);
}

// A null conversion stands for a key lookup. No file keyword, FF_ variable or counter may touch
// the disk then, so the checks cover all three files beside the mapping.
TEST(FileKeywords, NothingIsWrittenOutsideAConversion) {
  test::TempFolder dir;
  RuleRun run("CREATEFILE4THISCONTAIN=" + dir.file("KEY.TXT") + "\nFF_1\nUNIQUECOUNTER");
  run.call.conversion = nullptr;  // a key lookup of the record store
  EXPECT_EQ(run.applied("v"), "v");
  EXPECT_FALSE(dir.exists("KEY.TXT"));
  EXPECT_FALSE(platform::fileExists(FileVariablePath(run.fx.path(), 1)));
  EXPECT_FALSE(platform::fileExists(BesideMapping(run.fx.path(), "UCT")));
}

// A plain rename moves the file and lets the input go. The IFEXIST form with a missing source sets
// keepInput. A "*" pattern copies each match into the target folder and leaves the originals.
TEST(FileKeywords, RenameMovesOrKeepsTheInput) {
  test::TempFolder dir;
  dir.write("A.TXT", "a");
  RuleRun run("FILERENAME=" + dir.file("A.TXT") + ", " + dir.file("B.TXT"));
  run.applied("v");
  EXPECT_FALSE(dir.exists("A.TXT"));
  EXPECT_EQ(dir.read("B.TXT"), "a");
  EXPECT_FALSE(run.conv.switches.keepInput);

  RuleRun missing("FILERENAMEIFEXIST=" + dir.file("MISSING.TXT") + "," + dir.file("C.TXT"));
  missing.applied("v");
  EXPECT_TRUE(missing.conv.switches.keepInput);  // the input waits for its file

  dir.write("P1.DAT", "1");
  dir.write("P2.DAT", "2");
  platform::Status made = platform::createFolders(dir.path() + "/COPIES");
  ASSERT_TRUE(made.isOk());
  RuleRun pattern("FILERENAME=" + dir.path() + "/P*.DAT," + dir.path() + "/COPIES");
  pattern.applied("v");
  EXPECT_EQ(dir.read("COPIES/P1.DAT"), "1");
  EXPECT_EQ(dir.read("COPIES/P2.DAT"), "2");
  EXPECT_TRUE(dir.exists("P1.DAT"));  // a pattern copies
}

// The SEPARATOR form joins lines with "|" and drops both CR LF and LF. CUTLINES keeps the first n
// lines, or one line with no count. The IFEXIST suffix keeps the value when the file is missing,
// and a plain missing file empties it.
TEST(FileKeywords, ReadAFileIntoTheValue) {
  test::TempFolder dir;
  dir.write("C.TXT", "one\r\ntwo\nthree\r\n");
  const std::string c = dir.file("C.TXT");
  const struct {
    std::string rule;
    const char* expected;
  } cases[] = {
      {"GETCONTAINFROMFILE=" + c, "one\r\ntwo\nthree\r\n"},
      {"GETCONTAINFROMFILESEPARATOR=" + c + ",|", "one|two|three"},
      {"GETCONTAINFROMFILECUTLINES=" + c + ",2", "one\r\ntwo"},
      {"GETCONTAINFROMFILECUTLINES=" + c, "one"},
      {"GETCONTAINFROMFILE=" + dir.path() + "/C*", "one\r\ntwo\nthree\r\n"},
      {"GETCONTAINFROMFILE=" + dir.file("NONE.TXT") + "IFEXIST", "value"},  // optional: the value stays
      {"GETCONTAINFROMFILE=" + dir.file("NONE.TXT"), ""},
  };
  for (const auto& k : cases) {
    RuleRun run(k.rule);
    EXPECT_EQ(run.applied("value"), k.expected) << k.rule;
  }
  // Only the first three characters are checked, because the read is followed by deleting the
  // file.
  RuleRun once("GETCONTAINFROMFILEDEL+=" + c);
  EXPECT_EQ(once.applied("v").substr(0, 3), "one");
  EXPECT_FALSE(dir.exists("C.TXT"));  // read, then deleted
}

// A match of the flag pattern sets both stop switches, so the GETVV rule after it never runs. With
// no match the walk goes on and GETVV replaces the value.
TEST(FileKeywords, AnExistingFileStopsTheWalkAndKeepsTheInput) {
  test::TempFolder dir;
  dir.write("HOLD.FLG", "");
  RuleRun run("IFFILEEXISTSTOPDONTDELINPUT=" + dir.path() + "/*.FLG\nGETVV=never");
  EXPECT_EQ(run.applied("v"), "v");
  EXPECT_TRUE(run.conv.switches.fileExistStop);
  EXPECT_TRUE(run.conv.switches.stopWalk);
  RuleRun absent("IFFILEEXISTSTOPDONTDELINPUT=" + dir.file("NONE.FLG") + "\nGETVV=next");
  EXPECT_EQ(absent.applied("v"), "next");
  EXPECT_FALSE(absent.conv.switches.fileExistStop);
}

// FF_2 stores the field value and FF_31 stores its expanded text. FF_101 is past the range and is
// not written. GETVV expands FF_2 but leaves FF_31 as text.
TEST(FileVariables, StoredBesideTheMappingAndReadBackAtStart) {
  RuleRun run("FF_2\nFF_31=VV_1 later\nFF_101=x\nGETVV=FF_2/FF_31");
  run.vars().vv[0] = "set";
  EXPECT_EQ(run.applied("first"), "first/FF_31");  // expansions reach FF_1..FF_30 only
  EXPECT_EQ(run.fx.dir().read("TEST.FF2"), "first");
  EXPECT_EQ(run.fx.dir().read("TEST.FF31"), "set later");
  EXPECT_FALSE(run.fx.dir().exists("TEST.FF101"));

  RuleVariables fresh;
  // Two files exist, TEST.FF2 and TEST.FF31, so two variables are loaded. Index 1 is FF_2, and
  // FF_1 stays absent, so its text is copied unchanged.
  EXPECT_EQ(LoadFileVariables(fresh, run.fx.path()), 2);
  EXPECT_TRUE(fresh.ffPresent[1]);
  EXPECT_EQ(fresh.ff[1], "first");
  EXPECT_FALSE(fresh.ffPresent[0]);
  EXPECT_EQ(ExpandVariables(fresh, "FF_2 FF_1", 100), "first FF_1");
}

// With range 1,3 the draws wrap after 3: 1,2,3,1,2. The file holds the last number handed out.
TEST(UniqueCounter, CountsInItsFileAndKeepsAFoundRecordsValue) {
  RuleRun run("UNIQUECOUNTER=1,3");
  std::string drawn;
  for (int i = 0; i < 5; ++i) drawn += run.applied("") + ",";
  EXPECT_EQ(drawn, "1,2,3,1,2,");
  EXPECT_EQ(run.fx.dir().read("TEST.UCT"), "2");

  // A found record keeps its stored value, trimmed of blanks. UNIQUECOUNTER2 draws even then: from
  // "1" in the file it gives 2.
  run.conv.found = true;
  run.conv.stored = " 77 ";
  EXPECT_EQ(run.applied(""), "77");  // the row's value stays
  RuleRun always("UNIQUECOUNTER2=1,3");
  always.conv.found = true;
  always.conv.stored = "77";
  always.fx.dir().write("TEST.UCT", "1");
  EXPECT_EQ(always.applied(""), "2");
}

// A folder where the counter file should be makes the read fail. The value becomes empty and a log
// line says why.
TEST(UniqueCounter, AFileThatCannotBeReadGivesAnEmptyValueAndALogLine) {
  RuleRun run("UNIQUECOUNTER");
  ASSERT_TRUE(platform::createFolders(BesideMapping(run.fx.path(), "UCT")).isOk());  // a folder in its place
  EXPECT_EQ(run.applied("x"), "");
  EXPECT_NE(run.dayLog().find("Counter file cannot be"), std::string::npos) << run.dayLog();
}

// A power loss at any point of drawing a number leaves the counter file
// holding the old number or the new one, never less and never garbage; and a
// number that was handed out is on the disk.
TEST(UniqueCounter, NeverGoesBackAcrossAPowerLoss) {
  test::TempFolder dir;
  const std::string path = dir.file("LAB.UCT");
  bool drawn = false;
  std::int64_t value = 0;
  test::CrashLoop loop;
  loop.root = dir.path();
  // Each round starts from "41" with no "$" file left over, and with drawn reset, so a round
  // without a finished draw cannot pass as one.
  loop.prepare = [&] {
    dir.write("LAB.UCT", "41");
    (void)platform::deleteFile(path + "$");
    drawn = false;
  };
  loop.work = [&] {
    std::string why;
    // An empty range takes the default start and end, so from 41 the next number is 42.
    drawn = DrawCounter(path, ParseCounterRange(""), &value, &why);
  };
  loop.check = [&](bool) {
    const std::string left = dir.read("LAB.UCT");
    EXPECT_TRUE(left == "41" || left == "42") << "counter file holds '" << left << "'";
    if (drawn) {
      EXPECT_EQ(value, 42);
      EXPECT_EQ(left, "42") << "a handed-out number must be durable";
    }
  };
  // The loop must report more than two rounds.
  EXPECT_GT(test::runCrashLoop(loop), 2);
}

TEST(FileVariables, SurviveAPowerLossWholeOrNotAtAll) {
  test::TempFolder dir;
  const std::string mapping = dir.file("LAB.MPR");
  bool stored = false;
  test::CrashLoop loop;
  loop.root = dir.path();
  // Each round starts with the old value in LAB.FF1 and no "$" file beside it.
  loop.prepare = [&] {
    dir.write("LAB.FF1", "old value");
    (void)platform::deleteFile(FileVariablePath(mapping, 1) + "$");
    stored = false;
  };
  loop.work = [&] {
    RuleVariables vars;
    stored = StoreFileVariable(vars, mapping, 1, "the new value");
  };
  loop.check = [&](bool) {
    const std::string left = dir.read("LAB.FF1");
    EXPECT_TRUE(left == "old value" || left == "the new value") << "FF_1 holds '" << left << "'";
    // Once StoreFileVariable has returned true, the new text must be the one on disk.
    if (stored) {
      EXPECT_EQ(left, "the new value");
    }
  };
  EXPECT_GT(test::runCrashLoop(loop), 2);
}

}  // namespace
}  // namespace morv
