// Disposal of inputs, the bad-input and set-aside folders, the copy lists
// with their date tokens and "[SameName]" forms, folder list files and the
// return of group input.
#include "engine/run/disposition.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <ctime>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/output/folder_list.h"
#include "engine/run/pass_state.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

// 2024-03-05 12:00 local time.
std::time_t fixedDay() {
  // tm_year counts from 1900 and tm_mon from zero, so 124 and 2 give March 2024. tm_isdst -1 lets
  // mktime decide whether daylight saving applies.
  std::tm tm = {};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Lays out the fixed-width copy list: a kCopyListWidth buffer of NULs, with the first entry at
// offset 0 and the second at kCopyEntryWidth. Bytes that no entry covers stay NUL.
std::string list250(std::string_view first, std::string_view second = "") {
  std::string list(kCopyListWidth, '\0');
  list.replace(0, first.size(), first);
  list.replace(kCopyEntryWidth, second.size(), second);
  return list;
}

TEST(DisposeInput, KeepFlagsDecideDeletion) {
  EngineFixture fx;
  struct Case {
    const char* what;
    bool keepOnce, newer, rule0, rule1, deleted;
  } cases[] = {
      {"no flag", false, false, false, false, true},
      {"keep once", true, false, false, false, false},
      {"newer than last run", false, true, false, false, false},
      {"first rule flag", false, false, true, false, false},
      {"second rule flag", false, false, false, true, false},
  };
  // A.TXT is written again for each case, so a deletion in one case cannot affect the next.
  // disposeInput returns true only when it deleted the file, and any single keep reason is enough
  // to keep it.
  for (const Case& c : cases) {
    fx.write("C:\\IN\\A.TXT", "data");
    DispositionFlags flags;
    flags.keepOnce = c.keepOnce;
    flags.keepByRule[0] = c.rule0;
    flags.keepByRule[1] = c.rule1;
    EXPECT_EQ(disposeInput(flags, c.newer, "C:\\IN\\A.TXT"), c.deleted) << c.what;
    EXPECT_EQ(fx.exists("C:\\IN\\A.TXT"), !c.deleted) << c.what;
    EXPECT_FALSE(flags.keepOnce) << c.what << ": keep once is used up by one disposal";
  }
}

// The first call keeps A.TXT and clears keepOnce, so the second call, with no flag left, deletes
// B.TXT.
TEST(DisposeInput, KeepOnceHoldsOnlyTheNextInput) {
  EngineFixture fx;
  fx.write("C:\\IN\\A.TXT", "a");
  fx.write("C:\\IN\\B.TXT", "b");
  DispositionFlags flags;
  flags.keepOnce = true;
  EXPECT_FALSE(disposeInput(flags, false, "C:\\IN\\A.TXT"));
  EXPECT_TRUE(disposeInput(flags, false, "C:\\IN\\B.TXT"));
  EXPECT_TRUE(fx.exists("C:\\IN\\A.TXT"));
  EXPECT_FALSE(fx.exists("C:\\IN\\B.TXT"));
}

// InBad!\A.TXT already exists, so the new input must land under another name that still ends in
// .TXT. The contents tell the two files apart.
TEST(MoveToBad, KeepsAnOlderBadInputOfTheSameName) {
  EngineFixture fx;
  fx.write("C:\\IN\\A.TXT", "new");
  fx.write("C:\\IN\\InBad!\\A.TXT", "old");
  PassState pass;
  EXPECT_TRUE(moveToBad(pass, "C:\\IN\\A.TXT"));
  EXPECT_FALSE(fx.exists("C:\\IN\\A.TXT"));
  std::vector<std::string> bad = fx.files("C:\\IN\\InBad!");
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(fx.read("C:\\IN\\InBad!\\A.TXT"), "old");
  const std::string other = bad[0] == "A.TXT" ? bad[1] : bad[0];
  EXPECT_EQ(other.substr(other.size() - 4), ".TXT");
  EXPECT_EQ(fx.read("C:\\IN\\InBad!\\" + other), "new");
}

// With groupInput set, the InBad! folder is looked for one level above the ING! folder, in C:\IN,
// and no InBad! is made inside ING!.
TEST(MoveToBad, GroupInputGoesToTheInBadFolderAboveTheGroupFolder) {
  EngineFixture fx;
  fx.write("C:\\IN\\ING!\\A.TXT", "x");
  PassState pass;
  pass.settings.groupInput = true;
  EXPECT_TRUE(moveToBad(pass, "C:\\IN\\ING!\\A.TXT"));
  EXPECT_FALSE(fx.exists("C:\\IN\\ING!\\A.TXT"));
  EXPECT_EQ(fx.read("C:\\IN\\InBad!\\A.TXT"), "x") << "an unreadable input is never deleted";
  EXPECT_FALSE(fx.exists("C:\\IN\\ING!\\InBad!"));
}

// The mapping's extension is replaced by "!U\". A bare name gives a relative folder.
TEST(SetAside, FolderIsNamedAfterTheMapping) {
  EXPECT_EQ(setAsideFolder("C:\\MAP\\LAB.MPR"), "C:\\MAP\\LAB!U\\");
  EXPECT_EQ(setAsideFolder("LAB.MPR"), "LAB!U\\");
}

// The plain file named LAB!U has to give way to a folder of that name before the copy can land
// there.
TEST(SetAside, ReplacesAPlainFileStandingInTheWayButNoSetAsideInput) {
  EngineFixture fx;
  fx.write("C:\\MAP\\LAB!U", "a file, not a folder");
  fx.write("C:\\IN\\A.TXT", "input");
  EXPECT_TRUE(setAside("C:\\MAP\\LAB.MPR", "C:\\IN\\A.TXT"));
  EXPECT_EQ(fx.read("C:\\MAP\\LAB!U\\A.TXT"), "input");
  EXPECT_TRUE(fx.exists("C:\\IN\\A.TXT")) << "setting aside copies; the run loop disposes";

  // A later input of the same name does not overwrite the one set aside.
  fx.write("C:\\IN\\A.TXT", "later input");
  EXPECT_TRUE(setAside("C:\\MAP\\LAB.MPR", "C:\\IN\\A.TXT"));
  const std::vector<std::string> aside = fx.files("C:\\MAP\\LAB!U");
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_EQ(fx.read("C:\\MAP\\LAB!U\\A.TXT"), "input");
  const std::string other = aside[0] == "A.TXT" ? aside[1] : aside[0];
  EXPECT_EQ(other.substr(other.size() - 4), ".TXT");
  EXPECT_EQ(fx.read("C:\\MAP\\LAB!U\\" + other), "later input");
}

// QT_DATE expands to 20240305, QT_MONTH to 202403 and QT_YEAR to 2024. The lower-case "qt_year" is
// matched as well.
TEST(CopyList, DateTokensAndTheirFolders) {
  EngineFixture fx;
  const std::time_t day = fixedDay();
  EXPECT_EQ(expandDateTokens("X_QT_DATE_QT_MONTH_qt_year", day), "X_20240305_202403_2024");
  EXPECT_EQ(expandDateTokens("C:\\ARCH\\QT_YEAR\\QT_MONTH\\[SameName]", day),
            "C:\\ARCH\\2024\\202403\\[SameName]");
  EXPECT_TRUE(fx.exists("C:\\ARCH\\2024\\202403"))
      << "a token followed by a backslash makes its folder";

  fx.write("C:\\IN\\A.HL7", "hl7");
  // The count returned is the number of copies made, one here.
  EXPECT_EQ(applyCopyList(list250("C:\\ARCH\\QT_YEAR\\[SameName]"), "C:\\IN\\A.HL7", true, day), 1);
  EXPECT_EQ(fx.read("C:\\ARCH\\2024\\A.HL7"), "hl7");
}

TEST(CopyList, SameNameFormsAndCompanions) {
  EngineFixture fx;
  const std::time_t day = fixedDay();
  fx.write("C:\\OUT1\\keep", "");
  fx.write("C:\\OUT2\\keep", "");
  fx.write("C:\\OUT3\\keep", "");

  // Plain [SameName] with firstOnly copies the ".TIF" companion as well.
  fx.write("C:\\IN\\A.HL7", "a");
  fx.write("C:\\IN\\A.TIF", "image");
  // The upper-case "[SAMENAME]" is accepted like "[SameName]".
  EXPECT_EQ(applyCopyList(list250("C:\\OUT1\\[SAMENAME]"), "C:\\IN\\A.HL7", true, day), 1);
  EXPECT_EQ(fx.read("C:\\OUT1\\A.HL7"), "a");
  EXPECT_EQ(fx.read("C:\\OUT1\\A.TIF"), "image");

  // "+" copies the companion and leaves it; "-" copies it and deletes it.
  EXPECT_EQ(applyCopyList(list250("C:\\OUT2\\[SameName]+TIF"), "C:\\IN\\A.HL7", false, day), 1);
  EXPECT_EQ(fx.read("C:\\OUT2\\A.TIF"), "image");
  EXPECT_TRUE(fx.exists("C:\\IN\\A.TIF"));
  EXPECT_EQ(applyCopyList(list250("C:\\OUT3\\[SameName]-TIF"), "C:\\IN\\A.HL7", false, day), 1);
  EXPECT_EQ(fx.read("C:\\OUT3\\A.TIF"), "image");
  EXPECT_FALSE(fx.exists("C:\\IN\\A.TIF"));
  EXPECT_TRUE(fx.exists("C:\\IN\\A.HL7")) << "the source itself is never removed by a copy";
}

// Each copy kind reads its own copy_input_to key: kCopyInputInbound reads the [inbound] one and
// kCopyInputOutbound the [outbound] one. A mapping that does not exist yields zero copies.
TEST(CopyList, MakeCopiesReadsTheListFromTheMapping) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(
      "[inbound]\ninput_path = C:\\IN\\*.TXT\ncopy_input_to = C:\\SAVE\\[SameName]\n"
      "[outbound]\ncopy_input_to = C:\\OTHER\\[SameName]\n[field A]\n",
      "C:\\MAP\\M.MPR"));
  fx.write("C:\\IN\\A.TXT", "a");
  fx.write("C:\\SAVE\\keep", "");
  fx.write("C:\\OTHER\\keep", "");
  EXPECT_EQ(makeCopies("C:\\MAP\\M.MPR", "C:\\IN\\A.TXT", kCopyInputInbound, true), 1);
  EXPECT_EQ(fx.read("C:\\SAVE\\A.TXT"), "a");
  EXPECT_FALSE(fx.exists("C:\\OTHER\\A.TXT")) << "firstOnly: the outbound entry is not used";
  EXPECT_EQ(makeCopies("C:\\MAP\\M.MPR", "C:\\IN\\A.TXT", kCopyInputOutbound, true), 1);
  EXPECT_EQ(fx.read("C:\\OTHER\\A.TXT"), "a");
  EXPECT_EQ(makeCopies("C:\\MAP\\MISSING.MPR", "C:\\IN\\A.TXT", kCopyInputInbound, true), 0);
}

// Lines starting with REM, rem or ";" are skipped, and so are blank lines. The "ER=" form keeps
// only the part after "=", and every folder gets a trailing backslash. The NUL ends the Z line,
// and the 300-character line is cut, which with the added backslash gives kMaxFolderListLine + 1.
TEST(FolderList, LinesCommentsAndDictionaryForm) {
  std::string text("REM a comment\r\n; another\r\n\r\nC:\\OUT\\A\r\nER=C:\\OUT\\ER\nrem X\n");
  text += std::string("C:\\OUT\\Z\\") + std::string(1, '\0') + "\n";
  text += std::string(300, 'L');  // a line without end, cut at 250 characters
  std::vector<std::string> folders = parseFolderList(text);
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[0], "C:\\OUT\\A\\");
  EXPECT_EQ(folders[1], "C:\\OUT\\ER\\");
  EXPECT_EQ(folders[2], "C:\\OUT\\Z\\");
  EXPECT_EQ(folders[3].size(), kMaxFolderListLine + 1);
}

// "[multicopy]" names a folder list file, and the copy goes to each of its two folders, so the
// count is 2. The second list entry is never used, as the missing NOTUSED folder shows.
TEST(FolderList, MultiCopyCopiesIntoEveryListedFolder) {
  EngineFixture fx;
  fx.write("C:\\LISTS\\DEST.TXT", "REM destinations\r\nC:\\M1\r\nWARD=C:\\M2\\SUB\\\r\n");
  fx.write("C:\\IN\\A.HL7", "a");
  EXPECT_EQ(applyCopyList(list250("[multicopy]C:\\LISTS\\DEST.TXT", "C:\\NOTUSED\\[SameName]"),
                          "C:\\IN\\A.HL7", false, fixedDay()),
            2);
  EXPECT_EQ(fx.read("C:\\M1\\A.HL7"), "a");
  EXPECT_EQ(fx.read("C:\\M2\\SUB\\A.HL7"), "a");
  EXPECT_FALSE(fx.exists("C:\\NOTUSED"));
}

// Only a folder named ING! counts, matched regardless of case ("ing!"). A.TXT goes back under its
// own name. B.TXT would collide with the newer arrival, so it is returned under a fresh .TXT name,
// and the log names that new path.
TEST(ReturnGroupFiles, OnlyFromAnIngFolderAndNeverOverANewInput) {
  EngineFixture fx;
  fx.write("C:\\IN\\ING!\\A.TXT", "a");
  fx.write("C:\\IN\\ING!\\B.TXT", "b");
  fx.write("C:\\IN\\B.TXT", "new b");  // arrived while the run held its namesake
  fx.write("C:\\IN\\OTHER\\C.TXT", "c");
  EngineLog log(fx.home());
  log.openDay(std::time(nullptr));
  EXPECT_EQ(returnGroupFiles("C:\\IN\\OTHER\\", &log), 0);
  EXPECT_TRUE(fx.exists("C:\\IN\\OTHER\\C.TXT"));
  EXPECT_EQ(returnGroupFiles("C:\\IN\\ing!\\", &log), 2);
  EXPECT_TRUE(fx.files("C:\\IN\\ING!").empty());
  EXPECT_EQ(fx.read("C:\\IN\\A.TXT"), "a");
  EXPECT_EQ(fx.read("C:\\IN\\B.TXT"), "new b");
  const std::vector<std::string> back = fx.files("C:\\IN");
  ASSERT_EQ(back.size(), 3u);
  std::string other;
  for (const std::string& n : back) {
    if (n != "A.TXT" && n != "B.TXT") other = n;
  }
  ASSERT_GT(other.size(), 4u);
  EXPECT_EQ(other.substr(other.size() - 4), ".TXT");
  EXPECT_EQ(fx.read("C:\\IN\\" + other), "b");
  EXPECT_NE(fx.dayLog().find("Group input returned as: C:\\IN\\" + other), std::string::npos)
      << fx.dayLog();
}

// A missing group folder returns 0 with no log line. A link that points at itself makes listing
// fail, and that case is logged with the folder's path.
TEST(ReturnGroupFiles, AGroupFolderThatCannotBeListedIsLogged) {
  EngineFixture fx;
  EngineLog log(fx.home());
  log.openDay(std::time(nullptr));
  // A missing group folder has nothing to return and is no trouble.
  EXPECT_EQ(returnGroupFiles("C:\\IN\\NONE\\ING!\\", &log), 0);
  EXPECT_EQ(fx.dayLog().find("Cannot list group folder"), std::string::npos) << fx.dayLog();
  // One the system refuses to look at (behind a link that points at itself)
  // is named in the log.
  fx.write("C:\\IN\\A.TXT", "a");
  std::filesystem::create_symlink("LOOP", fx.native("C:\\IN") + "/LOOP");
  const std::string looped = "C:\\IN\\LOOP\\ING!\\";
  EXPECT_EQ(returnGroupFiles(looped, &log), 0);
  EXPECT_NE(fx.dayLog().find("Cannot list group folder, inputs left in place: " + looped),
            std::string::npos)
      << fx.dayLog();
}

// With the target already present, the call returns kExists and both files keep their contents. A
// free target is moved, leaving no source behind.
TEST(MoveFileOrCopy, NeverReplacesAnExistingTarget) {
  EngineFixture fx;
  fx.write("C:\\IN\\A.TXT", "moving");
  fx.write("C:\\IN\\InBad!\\A.TXT", "arrived first");
  EXPECT_EQ(moveFileOrCopy("C:\\IN\\A.TXT", "C:\\IN\\InBad!\\A.TXT").code(),
            platform::StatusCode::kExists);
  EXPECT_EQ(fx.read("C:\\IN\\A.TXT"), "moving");
  EXPECT_EQ(fx.read("C:\\IN\\InBad!\\A.TXT"), "arrived first");
  EXPECT_TRUE(moveFileOrCopy("C:\\IN\\A.TXT", "C:\\IN\\B.TXT").isOk());
  EXPECT_EQ(fx.read("C:\\IN\\B.TXT"), "moving");
  EXPECT_FALSE(fx.exists("C:\\IN\\A.TXT"));
}

}  // namespace
}  // namespace morv
