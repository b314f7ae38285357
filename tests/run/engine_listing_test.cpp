// How the run loop finds and feeds its inputs, through the `morv` program
// where the file system shows it: the date-sorted order file (/S), folder
// mode with sub-folders, group input through "ING!" (/G), record pieces
// (".!MR") with and without /!, the combined output of "Group Output Files"
// with its header, trailer and count placeholders, and the keep rule of
// OUTPUTRELATEDINPUTFILE...IFEXIST.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/run/run_loop.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::countOccurrences;
using test::EngineFixture;

// Every test builds its mapping at this path and passes it to `morv` as the first argument.
constexpr char kMapping[] = "C:\\MAP\\LAB.MPR";

// A name/value mapping without database whose output is one name/value file
// per input (or the combined file), holding the input's NAME.
std::string nvMapping(const std::string& inbound = "", const std::string& fields = "",
                      const std::string& outputPath = "C:\\OUT\\*.NV") {
  // The `inbound` text is inserted after the inbound keys, so it adds inbound settings. The
  // `fields` text comes after the NAME field, so it adds more field sections. With the separator
  // "=", each written line reads NAME=value.
  return "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
         "output_path = " +
         outputPath + "\nwrite_out = yes\noutput_format = 1\noutput_separator = =\n" + inbound +
         "[field NAME]\nlabel = NAME\nroles = write_out_in\n" + fields;
}

// The NAME values of every output, sorted, one text per output file.
std::vector<std::string> outputTexts(const EngineFixture& fx) {
  // Only names longer than three characters that end in ".NV" are read. This keeps the README
  // placed in C:\OUT to create the folder out of the result.
  std::vector<std::string> out;
  for (const std::string& name : fx.files("C:\\OUT")) {
    if (name.size() > 3 && name.substr(name.size() - 3) == ".NV")
      out.push_back(fx.read("C:\\OUT\\" + name));
  }
  // Sorting makes the result independent of the order in which the folder is listed, so that
  // `valuesOf` strings can be compared exactly.
  std::sort(out.begin(), out.end());
  return out;
}

// For each text, this appends every value that follows "NAME=" up to its line end, each followed
// by ";", and then closes the text with "|". For example, texts {"NAME=A\r\n",
// "NAME=B\r\nNAME=C\r\n"} give "A;|B;C;|".
std::string valuesOf(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) {
    for (std::size_t at = t.find("NAME="); at != std::string::npos; at = t.find("NAME=", at + 1)) {
      // When no CR or LF follows, find_first_of returns npos, the length becomes huge, and substr
      // takes the rest of the text.
      all += t.substr(at + 5, t.find_first_of("\r\n", at) - at - 5) + ";";
    }
    all += "|";
  }
  return all;
}

// Reads eight bytes starting at `at` as a little-endian integer. The loop starts at the highest
// byte, so byte at+7 ends up most significant: bytes 2C 01 00 00 00 00 00 00 give 300. The caller
// must supply at least at+8 bytes.
std::int64_t le64(const std::string& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
  return static_cast<std::int64_t>(v);
}

TEST(OrderFile, SortedRecordsAreShortNamesOldestFirst) {
  EngineFixture fx;
  // Ages are set so that the oldest-first order is OLD (300 s), then the long name (100 s), then
  // NEW (10 s).
  fx.write("C:\\IN\\NEW.TXT", "n");
  fx.setAge("C:\\IN\\NEW.TXT", 10);
  fx.write("C:\\IN\\OLD.TXT", "o");
  fx.setAge("C:\\IN\\OLD.TXT", 300);
  fx.write("C:\\IN\\A LONG NAME.TXT", "l");
  fx.setAge("C:\\IN\\A LONG NAME.TXT", 100);
  // The empty file, the order file's own companion KRTORDER.TXT and the .DAT file are all left
  // out, which is why the expected count is 3 and not 6.
  fx.write("C:\\IN\\EMPTY.TXT", "");
  fx.write("C:\\IN\\KRTORDER.TXT", "not an input");
  fx.write("C:\\IN\\OTHER.DAT", "other pattern");

  ASSERT_EQ(buildSortedOrderFile("C:\\IN\\*.TXT", "C:\\IN\\"), 3);
  const std::string order = fx.read("C:\\IN\\KRTORDER.o2n");
  // The order file is made of fixed-size records only, with no header or trailer.
  ASSERT_EQ(order.size(), 3 * kSortedRecordSize);
  // The long name appears in its short 8.3 form, not as written.
  const char* expected[] = {"OLD.TXT", "ALONGN~1.TXT", "NEW.TXT"};
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string record = order.substr(i * kSortedRecordSize, kSortedRecordSize);
    // c_str() stops at the first NUL, so this checks that the name is NUL-terminated inside its
    // record.
    EXPECT_EQ(std::string(record.c_str()), expected[i]);
    // Each record's time stamp sits right after the name field, as a 64-bit little-endian value.
    const std::int64_t written = le64(record, kSortedNameWidth);
    EXPECT_GE(written, previous) << "oldest first";
    previous = written;
  }
  // The first record carries OLD.TXT's modification time, about 300 seconds before now, allowed 5
  // seconds of drift.
  EXPECT_NEAR(static_cast<double>(le64(order, kSortedNameWidth)),
              static_cast<double>(std::time(nullptr) - 300), 5.0);
}

TEST(OrderFile, FolderModeListsTheFolderAndItsSubFolders) {
  EngineFixture fx;
  fx.write("C:\\IN\\A.TXT", "a");
  fx.write("C:\\IN\\B.DAT", "not matching");
  fx.write("C:\\IN\\SUB\\C.TXT", "c");
  // Only direct sub-folders are searched, and folders named .HIDDEN, InBad! and ING! are skipped.
  // Together with the empty file, only A.TXT and SUB\C.TXT are left.
  fx.write("C:\\IN\\SUB\\DEEPER\\D.TXT", "only one level down");
  fx.write("C:\\IN\\.HIDDEN\\E.TXT", "skipped");
  fx.write("C:\\IN\\InBad!\\F.TXT", "already bad");
  fx.write("C:\\IN\\ING!\\G.TXT", "being grouped");
  fx.write("C:\\IN\\SUB\\EMPTY.TXT", "");

  ASSERT_EQ(buildFolderOrderFile("C:\\IN\\*.TXT", "C:\\IN\\"), 2);
  const std::string order = fx.read("C:\\IN\\KRTORDER.o2n");
  ASSERT_EQ(order.size(), 2 * kFolderRecordSize);
  std::vector<std::pair<std::string, std::string>> records;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string r = order.substr(i * kFolderRecordSize, kFolderRecordSize);
    // The record holds a NUL-terminated full path at its start and the sub-folder name at
    // kFolderPathWidth, which is empty for the top folder.
    records.emplace_back(r.c_str(), r.c_str() + kFolderPathWidth);
    // Every byte after the path and sub-folder fields must be zero.
    EXPECT_EQ(r.find_first_not_of('\0', kFolderPathWidth + kFolderSubWidth), std::string::npos);
  }
  // Sorting is needed because the test does not fix the listing order of folder mode.
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records[0], (std::pair<std::string, std::string>{"C:\\IN\\A.TXT", ""}));
  EXPECT_EQ(records[1], (std::pair<std::string, std::string>{"C:\\IN\\SUB\\C.TXT", "SUB"}));

  // A name "*" with the extension "*" lists nothing; a plain name lists
  // that name in any extension.
  EXPECT_EQ(buildFolderOrderFile("C:\\IN\\*.*", "C:\\IN\\"), 0);
  // B.XYZ matches B.DAT because only the name part is compared.
  EXPECT_EQ(buildFolderOrderFile("C:\\IN\\B.XYZ", "C:\\IN\\"), 1);
}

TEST(EngineListing, SortedByDateTakesTheOldestFirstAndDropsTheOrderFile) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(nvMapping(), kMapping));
  // The README only makes C:\OUT exist; an output can only be written into an existing folder.
  fx.write("C:\\OUT\\README", "");
  // With ages A 300, B 100 and C 50, the oldest-first order is A, B, C. The /=2 limit stops before
  // C.
  const std::pair<const char*, int> inputs[] = {{"B", 100}, {"C", 50}, {"A", 300}};
  for (const auto& [name, age] : inputs) {
    fx.write(std::string("C:\\IN\\") + name + ".TXT", std::string("NAME=") + name + "\r\n");
    fx.setAge(std::string("C:\\IN\\") + name + ".TXT", age);
  }
  fx.runMorv({kMapping, "/S", "/=2"});
  const std::string log = fx.dayLog();
  EXPECT_LT(log.find(" In: A.TXT\r\n"), log.find(" In: B.TXT\r\n")) << log;
  EXPECT_EQ(log.find(" In: C.TXT"), std::string::npos);
  // C.TXT waits for the next run, and the KRTORDER.o2n order file is removed at the end of the
  // run.
  EXPECT_EQ(fx.files("C:\\IN"), (std::vector<std::string>{"C.TXT"}));
  EXPECT_EQ(valuesOf(outputTexts(fx)), "A;|B;|");
}

TEST(EngineListing, FolderModeConvertsSubFolderInputsAndLeavesBadOnesAlone) {
  EngineFixture fx;
  // Setting sub_dir = yes turns on folder mode, which also lists C:\IN\SUB.
  ASSERT_TRUE(fx.buildMapping(nvMapping("sub_dir = yes\n"), kMapping));
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\IN\\A.TXT", "NAME=A\r\n");
  fx.write("C:\\IN\\SUB\\B.TXT", "NAME=B\r\n");
  fx.write("C:\\IN\\InBad!\\OLD.TXT", "NAME=Old\r\n");
  fx.runMorv({kMapping});
  const std::string log = fx.dayLog();
  // Inputs in folder mode are logged with their full path.
  EXPECT_NE(log.find(" In: C:\\IN\\SUB\\B.TXT\r\n"), std::string::npos) << log;
  EXPECT_EQ(valuesOf(outputTexts(fx)), "A;|B;|");
  EXPECT_TRUE(fx.files("C:\\IN").empty()) << "inputs converted, order file gone";
  EXPECT_TRUE(fx.files("C:\\IN\\SUB").empty());
  // The input already in InBad! is neither converted nor moved.
  EXPECT_EQ(fx.files("C:\\IN\\InBad!"), (std::vector<std::string>{"OLD.TXT"}));
}

// Inputs of three records each, split one line per record.
std::string splitMapping(const std::string& more = "") {
  // Each line of an input becomes one record, so a three-line input gives three pieces.
  return nvMapping("input_is_multiple_records = yes\nsplit_by_lines = yes\nrecord_lines = 1\n" +
                   more);
}

TEST(EngineListing, PiecesAreConvertedOneByOneAndTheInputGoesAfterTheLast) {
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    // `copies` is the number of files expected to remain in C:\IN afterwards. Each must be a
    // ".!MR" piece copy.
    std::size_t copies;
  } cases[] = {
      {"plain", {}, 0},
      {"a file limit below the record count still finishes the input", {"/=2"}, 0},
      {"/! keeps a copy of every piece", {"/!"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture fx;
    ASSERT_TRUE(fx.buildMapping(splitMapping(), kMapping));
    fx.write("C:\\OUT\\README", "");
    fx.write("C:\\IN\\MULTI.TXT", "NAME=A\r\nNAME=B\r\nNAME=C\r\n");
    std::vector<std::string> args = {kMapping};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    fx.runMorv(args);
    EXPECT_EQ(valuesOf(outputTexts(fx)), "A;|B;|C;|") << fx.dayLog();
    std::vector<std::string> left = fx.files("C:\\IN");
    EXPECT_EQ(left.size(), c.copies) << "the input and its last piece are gone";
    std::string copied;
    for (const std::string& name : left) {
      // Every file left behind must be a piece copy, never the input itself.
      EXPECT_EQ(name.substr(name.size() - 4), ".!MR");
      copied += fx.read("C:\\IN\\" + name);
    }
    if (c.copies > 0) {
      // Across all the copies, each record appears exactly once.
      for (const char* record : {"NAME=A\r\n", "NAME=B\r\n", "NAME=C\r\n"}) {
        EXPECT_EQ(countOccurrences(copied, record), 1) << copied;
      }
    }
  }
}

TEST(EngineListing, AKeptRecordBecomesAnInputOfItsOwn) {
  EngineFixture fx;
  // An empty NAME fails its condition with action K: that record is kept.
  std::string text = splitMapping();
  // This inserts the condition directly under the NAME field's roles line, so it applies to NAME.
  text.replace(text.find("roles = write_out_in\n"), std::string("roles = write_out_in\n").size(),
               "roles = write_out_in\nconditions in =\n    [K]NotEmpty\n");
  ASSERT_TRUE(fx.buildMapping(text, kMapping));
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\IN\\MULTI.TXT", "NAME=A\r\nNAME=\r\nNAME=C\r\n");
  fx.runMorv({kMapping});
  EXPECT_EQ(valuesOf(outputTexts(fx)), "A;|C;|") << fx.dayLog();
  const std::vector<std::string> left = fx.files("C:\\IN");
  ASSERT_EQ(left.size(), 1u) << fx.dayLog();
  // The kept record is written under a new .TXT name that holds only its own record, while
  // MULTI.TXT itself is gone.
  EXPECT_NE(left[0], "MULTI.TXT");
  EXPECT_EQ(left[0].substr(left[0].size() - 4), ".TXT");
  EXPECT_EQ(fx.read("C:\\IN\\" + left[0]), "NAME=\r\n");
  EXPECT_NE(fx.dayLog().find("Record kept as: C:\\IN\\" + left[0]), std::string::npos);
}

TEST(EngineListing, GroupInputReturnsWhatItKeptToTheInputFolder) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(splitMapping(), kMapping));
  // No output folder: nothing can be written, so the input is kept.
  fx.write("C:\\IN\\MULTI.TXT", "NAME=A\r\nNAME=B\r\n");
  fx.runMorv({kMapping, "/G"});
  EXPECT_EQ(fx.read("C:\\IN\\MULTI.TXT"), "NAME=A\r\nNAME=B\r\n") << fx.dayLog();
  // The kept input goes back to C:\IN under its own name, leaving ING! empty.
  EXPECT_TRUE(fx.files("C:\\IN\\ING!").empty());
  EXPECT_NE(fx.dayLog().find("Output not written, input kept: C:\\IN\\ING!\\"), std::string::npos)
      << fx.dayLog();

  // A young input is taken into "ING!", passed over, and returned.
  fx.write("C:\\OUT\\README", "");
  fx.setAge("C:\\IN\\MULTI.TXT", 10);
  fx.runMorv({kMapping, "/G", "/F60"});
  EXPECT_EQ(fx.read("C:\\IN\\MULTI.TXT"), "NAME=A\r\nNAME=B\r\n");
  EXPECT_TRUE(outputTexts(fx).empty());

  // Old enough now: converted from "ING!", nothing left behind.
  fx.setAge("C:\\IN\\MULTI.TXT", 120);
  fx.runMorv({kMapping, "/G", "/F60"});
  EXPECT_EQ(valuesOf(outputTexts(fx)), "A;|B;|");
  EXPECT_EQ(fx.files("C:\\IN"), std::vector<std::string>{}) << fx.dayLog();
  EXPECT_TRUE(fx.files("C:\\IN\\ING!").empty());
}

TEST(EngineListing, GroupInputKeepsAnUnreadableInput) {
  EngineFixture fx;
  // Layout 4 has no reader, so under /G the input goes to InBad! rather than staying in ING!.
  ASSERT_TRUE(fx.buildMapping(
      "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 4\n"
      "output_path = C:\\OUT\\*.OUT\nwrite_out = yes\n"
      "input_is_multiple_records = yes\n[field F1]\nlabel = F1\nroles = write_out_in\n",
      kMapping));
  fx.write("C:\\IN\\X.TXT", "no reader for this layout");
  fx.runMorv({kMapping, "/G"});
  EXPECT_EQ(fx.read("C:\\IN\\InBad!\\X.TXT"), "no reader for this layout");
  EXPECT_TRUE(fx.files("C:\\IN").empty());
}

TEST(EngineListing, CombinedOutputCountsItsInputsBetweenHeaderAndTrailer) {
  EngineFixture fx;
  // Both placeholders are replaced by the count of inputs, left-aligned and padded with spaces to
  // the placeholder's own six-character width. "@#{N}#" becomes "3" followed by five spaces.
  fx.write("C:\\TPL\\HEAD.TXT", "HEAD count=@#{N}# again=@#{M}#\r\n");
  // The [F] prefix makes the header come from a file. The trailer is used as literal text.
  ASSERT_TRUE(
      fx.buildMapping(nvMapping("group_output_files = yes\ngroup_header = [F]C:\\TPL\\HEAD.TXT\n"
                                "group_trailer = TRAILER\n",
                                "", "C:\\OUT\\ALL.NV"),
                      kMapping));
  fx.write("C:\\OUT\\README", "");
  for (const char* name : {"A", "B", "C"}) {
    fx.write(std::string("C:\\IN\\") + name + ".TXT", std::string("NAME=") + name + "\r\n");
  }
  fx.runMorv({kMapping});
  // All three inputs go into the single named file ALL.NV, with no output per input.
  EXPECT_EQ(fx.files("C:\\OUT"), (std::vector<std::string>{"ALL.NV", "README"})) << fx.dayLog();
  const std::string all = fx.read("C:\\OUT\\ALL.NV");
  EXPECT_EQ(all.rfind("HEAD count=3      again=3     \r\n", 0), 0u) << all;
  EXPECT_EQ(countOccurrences(all, "NAME="), 3) << all;
  // The trailer ends the file with no line end after it.
  EXPECT_EQ(all.substr(all.size() - 7), "TRAILER") << all;
  EXPECT_TRUE(fx.files("C:\\IN").empty());
}

TEST(EngineListing, SplitInputsGetOneCombinedOutputEach) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(
      splitMapping("group_output_files = yes\ngroup_header = [F]C:\\TPL\\HEAD.TXT\n"), kMapping));
  fx.write("C:\\TPL\\HEAD.TXT", "COUNT=@#{N}#\r\n");
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\IN\\ONE.TXT", "NAME=A\r\nNAME=B\r\n");
  fx.setAge("C:\\IN\\ONE.TXT", 200);
  fx.write("C:\\IN\\TWO.TXT", "NAME=C\r\n");
  fx.setAge("C:\\IN\\TWO.TXT", 100);
  fx.runMorv({kMapping, "/S"});
  const std::vector<std::string> texts = outputTexts(fx);
  ASSERT_EQ(texts.size(), 2u) << fx.dayLog();
  // Each count is the number of records in its own file.
  for (const std::string& text : texts) {
    const int records = countOccurrences(text, "NAME=");
    // The header starts with "COUNT=" and the file's own record count, followed by padding:
    // "COUNT=2 " for ONE.TXT and "COUNT=1 " for TWO.TXT.
    EXPECT_EQ(text.rfind("COUNT=" + std::to_string(records) + " ", 0), 0u) << text;
  }
  // After sorting, TWO's output ("COUNT=1...") comes before ONE's ("COUNT=2...").
  EXPECT_EQ(valuesOf(texts), "C;|A;B;|");
}

// The keep rule: an input whose conversion ended with a delete request stays
// when the mapping uses OUTPUTRELATEDINPUTFILE...IFEXIST.
TEST(EngineListing, KeepRuleHoldsInputsWhoseConversionAskedToDelete) {
  // A STATUS value of CA asks for the record to be deleted.
  const std::string status =
      "[field STATUS]\nlabel = STATUS\nrules in =\n    IFEQUALDELETERECORD=CA\n";
  const std::string related =
      "[field IMAGE]\nlabel = IMAGE\nrules in =\n    OUTPUTRELATEDINPUTFILEIFEXIST=TIF\n";
  struct Case {
    const char* what;
    std::string fields;
    std::string input;
    bool kept;
    // `outputs` is the expected number of .NV files in C:\OUT.
    std::size_t outputs;
  } cases[] = {
      {"delete request with the keep keyword", status + related, "NAME=A\r\nSTATUS=CA\r\n", true,
       0},
      {"delete request without it", status, "NAME=A\r\nSTATUS=CA\r\n", false, 0},
      {"keep keyword without a delete request", status + related, "NAME=A\r\nSTATUS=OK\r\n", false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture fx;
    ASSERT_TRUE(fx.buildMapping(nvMapping("", c.fields), kMapping));
    fx.write("C:\\OUT\\README", "");
    fx.write("C:\\IN\\A.TXT", c.input);
    fx.runMorv({kMapping});
    EXPECT_EQ(fx.exists("C:\\IN\\A.TXT"), c.kept) << fx.dayLog();
    EXPECT_EQ(outputTexts(fx).size(), c.outputs);
  }
}

}  // namespace
}  // namespace morv
