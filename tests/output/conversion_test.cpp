// The conversion run: output naming, in-progress names and publishing, the
// cut and trim of values, dropped conversions, combined and Unicode outputs.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/output/output_naming.h"
#include "platform/file.h"
#include "tests/support/conversion_fixture.h"

namespace morv::test {
namespace {

// A format-0 mapping with MSH_3 and PID_3. Any rules are attached to MSH_3 only.
std::string simpleMapping(std::string_view extra = "", std::string_view rules = "") {
  return mappingHeader(0, extra) + fieldSection("MSH_3", 20, rules) + fieldSection("PID_3", 20);
}

std::string logText(const ConversionFixture& fx) {
  std::string log;
  (void)platform::readWholeFile(fx.pass.log.path(), &log);
  return log;
}

// Reports whether any name still holds a '#' in-progress mark. The counter file, whose name
// contains "$.$#$", is not counted.
bool anyInProgress(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (n.find('#') != std::string::npos && n.find("$.$#$") == std::string::npos) return true;
  }
  return false;
}

// Extensions 000 to 004 are taken, so 005 is the next free one. The counter file then holds 6, one
// past the number used.
TEST(OutputNamingTest, Base36CounterTakesTheNextFreeExtension) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(simpleMapping(), "RES.*", kNamingExtension));
  fx.pass.settings.outputPath = fx.outputPath("RES.HL7");
  for (const char* ext : {"000", "001", "002", "003", "004"}) fx.temp.write(std::string("OUT/RES.") + ext, "old");
  const std::string in = fx.input({{"MSH_3", "APP"}, {"PID_3", "1"}});
  ASSERT_EQ(fx.convert(in), kConvertDone);
  EXPECT_EQ(fx.pass.output.outputPath, fx.outputPath("RES.005"));
  EXPECT_EQ(fx.temp.read("OUT/RES.005"), "MSH|^~\\&|APP\rPID|||1\r");
  EXPECT_EQ(fx.temp.read("OUT/RES$.$#$"), "6 ");
  EXPECT_FALSE(anyInProgress(fx.outputs()));

  // A second process reads the counter file and goes on from there.
  ConversionFixture other;
  // The counter file holds 41. 41 in base 36 is 1×36 + 5, giving extension "015", and the counter
  // comes back as 42.
  std::int32_t counter = 0;
  other.temp.write("RES$.$#$", "41 ");
  EXPECT_EQ(nextExtensionName(other.temp.file("RES.X"), &counter), other.temp.file("RES.015"));
  EXPECT_EQ(counter, 42);
}

TEST(OutputNamingTest, InProgressNameMarksNameAndExtension) {
  char n = 0, e = 0;
  // "ABC.HL7" becomes "AB#.#L7": the last character of the name and the first of the extension
  // turn into '#'. The originals, 'C' and 'H', are kept in n and e, and finalPathOf puts them
  // back.
  EXPECT_EQ(inProgressPath("C:\\OUT\\ABC.HL7", 0, 0, &n, &e), "C:\\OUT\\AB#.#L7");
  EXPECT_EQ(finalPathOf("C:\\OUT\\AB#.#L7", n, e), "C:\\OUT\\ABC.HL7");
  // A '#' in the path takes the character remembered at start-up.
  EXPECT_EQ(inProgressPath("C:\\OUT\\AB#.#L7", '#', '#', &n, &e), "C:\\OUT\\AB#.#L7");
  EXPECT_EQ(n, '5');
  EXPECT_EQ(e, 's');
  // 46655 is 36³ − 1, the largest three-digit base-36 value. 5 is zero-padded to three digits.
  EXPECT_EQ(base36Text(46655, 3), "zzz");
  EXPECT_EQ(base36Text(5, 3), "005");
}

// With output_same_name_as_input, the output takes the input's base name with the pattern's
// extension. Without it, three conversions give three distinct names, each ending in .HL7.
TEST(OutputNamingTest, NameVariesPerInput) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(simpleMapping("output_same_name_as_input = yes\n"), "*.HL7", kNamingName));
  const std::string in = fx.input({{"MSH_3", "APP"}}, "LAB42.TXT");
  ASSERT_EQ(fx.convert(in), kConvertDone);
  EXPECT_EQ(fx.outputs(), std::vector<std::string>{"LAB42.HL7"});

  ConversionFixture fy;
  ASSERT_TRUE(fy.load(simpleMapping(), "*.HL7", kNamingName));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(fy.convert(fy.input({{"MSH_3", "APP"}})), kConvertDone);
  const auto names = fy.outputs();
  EXPECT_EQ(names.size(), 3u);
  for (const std::string& n : names) EXPECT_EQ(std::filesystem::path(n).extension(), ".HL7") << n;
}

// With dont_overwrite the old output survives untouched; without it the output is replaced. Either
// way there is exactly one file.
TEST(PublishTest, DontOverwriteKeepsTheOldOutput) {
  for (bool dontOverwrite : {true, false}) {
    ConversionFixture fx;
    ASSERT_TRUE(fx.load(simpleMapping(dontOverwrite ? "dont_overwrite = yes\n" : "")));
    fx.temp.write("OUT/OUT.TXT", "old");
    ASSERT_EQ(fx.convert(fx.input({{"MSH_3", "NEW"}, {"PID_3", "1"}})), kConvertDone);
    EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), dontOverwrite ? "old" : "MSH|^~\\&|NEW\rPID|||1\r");
    EXPECT_EQ(fx.outputs(), std::vector<std::string>{"OUT.TXT"});
  }
}

// The folder MISSING does not exist, so the output cannot be created. convert returns
// kConvertNothing, outputPath is cleared and the input is kept.
TEST(PublishTest, OutputThatCannotBeCreatedKeepsTheInput) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(simpleMapping()));
  fx.pass.settings.outputPath = fx.temp.file("MISSING/OUT.TXT");
  const std::string in = fx.input({{"MSH_3", "APP"}});
  EXPECT_EQ(fx.convert(in), kConvertNothing);
  EXPECT_TRUE(fx.pass.output.outputFailed);
  EXPECT_TRUE(fx.pass.output.outputPath.empty());
  EXPECT_TRUE(std::filesystem::exists(in));
}

TEST(PublishTest, OutputThatCannotBePublishedKeepsInputAndOldOutput) {
  // In the way of the final name: a folder, or a read-only previous output
  // (which must survive unchanged: publishing never ends with neither file).
  for (bool readOnlyOld : {false, true}) {
    ConversionFixture fx;
    ASSERT_TRUE(fx.load(simpleMapping()));
    if (readOnlyOld) {
      fx.temp.write("OUT/OUT.TXT", "old");
      ASSERT_TRUE(platform::setReadOnly(fx.outputPath("OUT.TXT")));
    } else {
      // A file inside OUT/OUT.TXT makes that name a folder, which blocks the final name.
      fx.temp.write("OUT/OUT.TXT/blocker", "x");
    }
    const std::string in = fx.input({{"MSH_3", "APP"}});
    EXPECT_EQ(fx.convert(in), kConvertNothing);
    EXPECT_TRUE(fx.pass.output.outputFailed);
    EXPECT_TRUE(fx.pass.output.outputPath.empty());
    EXPECT_TRUE(std::filesystem::exists(in));
    EXPECT_EQ(fx.outputs(), std::vector<std::string>{"OUT.TXT"});
    if (readOnlyOld) {
      EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), "old");
    }
    // The log names the final path that could not be published.
    EXPECT_NE(logText(fx).find("Output not published: " + fx.outputPath("OUT.TXT")),
              std::string::npos)
        << logText(fx);
  }
}

// The counter already stands at 46655 ("zzz") and RES.zzz exists, so the conversion fails with
// kConvertNothing, logs the pattern path and leaves no in-progress file. After RES.zzz is removed,
// the same kept input converts into it.
TEST(PublishTest, NoFreeOutputNameKeepsTheInput) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(simpleMapping(), "RES.HL7", kNamingExtension));
  // The counter stands at the last value and that name is taken: no name
  // is left for this output.
  fx.temp.write("OUT/RES$.$#$", "46655 ");
  fx.temp.write("OUT/RES.zzz", "taken");
  const std::string in = fx.input({{"MSH_3", "APP"}});
  EXPECT_EQ(fx.convert(in), kConvertNothing);
  EXPECT_TRUE(fx.pass.output.outputFailed);
  EXPECT_TRUE(std::filesystem::exists(in));
  EXPECT_NE(logText(fx).find("No free output name for: " + fx.outputPath("RES.HL7")),
            std::string::npos);
  EXPECT_FALSE(anyInProgress(fx.outputs()));
  // Once the name is free again the kept input converts.
  std::filesystem::remove(fx.outputPath("RES.zzz"));
  ASSERT_EQ(fx.convert(in), kConvertDone);
  EXPECT_EQ(fx.pass.output.outputPath, fx.outputPath("RES.zzz"));
}

TEST(PublishTest, TemplateAndDicomOutputsThatCannotBeMadeKeepTheInput) {
  // Under this fixture, formats 5 and 6 produce no output: kConvertNothing, the input is kept, and
  // the log names the input. With kNamingNone the same input then converts and outputFailed is
  // cleared.
  for (int format : {5, 6}) {
    ConversionFixture fx;
    ASSERT_TRUE(fx.load(mappingHeader(format) + fieldSection("MSH_3", 20)));
    const std::string in = fx.input({{"MSH_3", "APP"}});
    EXPECT_EQ(fx.convert(in), kConvertNothing) << format;
    EXPECT_TRUE(fx.pass.output.outputFailed);
    EXPECT_TRUE(std::filesystem::exists(in));
    EXPECT_TRUE(fx.outputs().empty());
    EXPECT_NE(logText(fx).find("cannot be produced, no output for: " + in), std::string::npos)
        << logText(fx);
    // Without an output to make (no output naming) the conversion runs.
    fx.pass.settings.outputNaming = kNamingNone;
    EXPECT_EQ(fx.convert(in), kConvertDone);
    EXPECT_FALSE(fx.pass.output.outputFailed);
  }
}

// An empty input is deleted and returns kConvertNothing, but it does not count as an output
// failure.
TEST(ConversionTest, EmptyInputIsDeletedAndNothingWritten) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(simpleMapping(), "RES.HL7", kNamingExtension));
  fx.temp.write("EMPTY.TXT", "");
  EXPECT_EQ(fx.convert(fx.temp.file("EMPTY.TXT")), kConvertNothing);
  EXPECT_FALSE(fx.temp.exists("EMPTY.TXT"));
  EXPECT_TRUE(fx.outputs().empty());
  EXPECT_FALSE(fx.pass.output.outputFailed);
}

// The exclusion rule on PID_3 matches "demo-1". The whole conversion is dropped with
// kConvertConditionDrop even though MSH_3 was already walked, and "LIVE" converts normally.
TEST(ConversionTest, ExcludedRecordLeavesNoOutputEvenAfterEarlierFields) {
  ConversionFixture fx;
  std::string text = mappingHeader(0) + fieldSection("MSH_3", 20) +
                     fieldSection("PID_3", 20, "IFNEWRECORDEXCLUDE=TEST{?DEMO");
  ASSERT_TRUE(fx.load(text));
  EXPECT_EQ(fx.convert(fx.input({{"MSH_3", "APP"}, {"PID_3", "demo-1"}})), kConvertConditionDrop);
  EXPECT_TRUE(fx.outputs().empty());
  EXPECT_NE(fx.pass.log.path().empty(), true);
  std::string log;
  (void)platform::readWholeFile(fx.pass.log.path(), &log);
  EXPECT_NE(log.find("New Record, Excluded"), std::string::npos);
  // A value that does not match converts.
  EXPECT_EQ(fx.convert(fx.input({{"MSH_3", "APP"}, {"PID_3", "LIVE"}})), kConvertDone);
  EXPECT_EQ(fx.outputs(), std::vector<std::string>{"OUT.TXT"});
}

// "TESTAPP" triggers the rule, yet the result is kConvertDone, unlike an exclusion; no file is
// written and outputPath stays empty.
TEST(ConversionTest, RuleThatDropsTheOutputWritesNothing) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(simpleMapping("", "DONTWRITEOUTIFQUALTO=TEST")));
  EXPECT_EQ(fx.convert(fx.input({{"MSH_3", "TESTAPP"}, {"PID_3", "1"}})), kConvertDone);
  EXPECT_TRUE(fx.outputs().empty());
  EXPECT_TRUE(fx.pass.output.outputPath.empty());
}

// SHORT is 10 + 20 = 30 characters, cut to its width of 20, so 10 'a' then 10 'z'. LONG is 200 +
// 20 = 220, written at width 200, so the 200 'b' only. TRIM loses its trailing blank, tab and CR
// LF to leave "x". CR becomes empty.
TEST(ConversionTest, ValuesAreCutBelow150AndTrimmed) {
  ConversionFixture fx;
  // The rules lengthen both values by 20 characters.
  const std::string add = "ADDINBOTTOM=" + std::string(20, 'z');
  std::string text = mappingHeader(1, "output_separator = =\n") +
                     fieldSection("SHORT", 20, "OUTNAME=S\n" + add) +
                     fieldSection("LONG", 200, "OUTNAME=L\n" + add) +
                     fieldSection("TRIM", 20, "OUTNAME=T") + fieldSection("CR", 20, "OUTNAME=C");
  ASSERT_TRUE(fx.load(text));
  const std::string ten(10, 'a'), two00(200, 'b');
  ASSERT_EQ(fx.convert(fx.input({{"SHORT", ten}, {"LONG", two00}, {"TRIM", "x \t\r\n"}, {"CR", "\r\n"}})),
            kConvertDone);
  // The long field is not cut by the cutting step but written with its
  // width of 200.
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"),
            "S=" + ten + std::string(10, 'z') + "\r\nL=" + two00 + "\r\nT=x\r\nC=\r\n\r\n");
}

// The expected bytes are a two-byte little-endian byte order mark plus 20 characters at two bytes
// each: 2 + 40 = 42. 0xE9 becomes E9 00. "\0001" is an octal zero followed by '1'.
TEST(ConversionTest, UnicodeOutputIsUtf16WithByteOrderMark) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(simpleMapping("unicode_output = yes\n")));
  ASSERT_EQ(fx.convert(fx.input({{"MSH_3", "A\xe9"}, {"PID_3", "1"}})), kConvertDone);
  const std::string expected(
      "\xff\xfeM\0S\0H\0|\0^\0~\0\\\0&\0|\0A\0\xe9\0\r\0P\0I\0D\0|\0|\0|\0001\0\r\0", 42);
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), expected);
  EXPECT_EQ(fx.outputs(), std::vector<std::string>{"OUT.TXT"});
}

// The [F] prefix reads the group header from head.txt. Its six-character placeholder "@#{xxx" is
// replaced by the count passed to finishCombinedOutput, left-aligned in six columns as "2     ".
// Nothing reaches OUT.TXT until the finish call.
TEST(ConversionTest, CombinedOutputCollectsInputsBetweenHeaderAndTrailer) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(mappingHeader(1, "output_separator = =\ngroup_output_files = yes\n"
                                       "group_trailer = END\n") +
                      fieldSection("V", 10, "OUTNAME=V")));
  fx.temp.write("head.txt", "COUNT @#{xxx");
  fx.pass.mapping.globalOptions.setText(mpr::global::kGroupHeader.primary, mpr::global::kGroupTextWidth,
                                        "[F]" + fx.temp.file("head.txt"));
  ASSERT_EQ(openCombinedOutput(conversionContext(fx.pass)), 1);
  ASSERT_EQ(fx.convert(fx.input({{"V", "one"}})), kConvertDone);
  ASSERT_EQ(fx.convert(fx.input({{"V", "two"}})), kConvertDone);
  EXPECT_FALSE(fx.temp.exists("OUT/OUT.TXT"));
  ASSERT_EQ(finishCombinedOutput(conversionContext(fx.pass), 2), 1);
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), "COUNT 2     \r\nV=one\r\n\r\nV=two\r\nEND");
  EXPECT_EQ(fx.outputs(), std::vector<std::string>{"OUT.TXT"});
}

TEST(ConversionTest, CombinedOutputLeftByAnEarlierRunIsPublishedNotDeleted) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(mappingHeader(1, "output_separator = =\ngroup_output_files = yes\n") +
                      fieldSection("V", 10, "OUTNAME=V")));
  // A run that ended before finishing: its temporary file holds converted
  // inputs that are gone.  Publishing the finished file fails (a folder is
  // in the way), so this run leaves its own temporary file too.
  fx.temp.write("OUT/OU$.UU$", "V=earlier\r\n");
  fx.temp.write("OUT/OUT.TXT/blocker", "x");
  ASSERT_EQ(openCombinedOutput(conversionContext(fx.pass)), 1);
  ASSERT_EQ(fx.convert(fx.input({{"V", "one"}})), kConvertDone);
  // A failed publish makes finishCombinedOutput return -1 and set outputFailed. OU$.UU$ then holds
  // only this run's record, while the earlier run's content is moved to a single new .TXT file,
  // and both moves are logged.
  EXPECT_EQ(finishCombinedOutput(conversionContext(fx.pass), 1), -1);
  EXPECT_TRUE(fx.pass.output.outputFailed);
  EXPECT_EQ(fx.temp.read("OUT/OU$.UU$"), "V=one\r\n");
  std::vector<std::string> rescued;
  for (const std::string& n : fx.outputs()) {
    if (n != "OU$.UU$" && n != "OUT.TXT") rescued.push_back(n);
  }
  ASSERT_EQ(rescued.size(), 1u);
  EXPECT_EQ(std::filesystem::path(rescued[0]).extension(), ".TXT");
  EXPECT_EQ(fx.temp.read("OUT/" + rescued[0]), "V=earlier\r\n");
  const std::string log = logText(fx);
  EXPECT_NE(log.find("Unfinished combined output of an earlier run published as: " +
                     fx.outputPath(rescued[0])),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Combined output not published, kept as: " + fx.outputPath("OU$.UU$")),
            std::string::npos)
      << log;

  // The next run publishes that one as well and then finishes its own.
  std::filesystem::remove_all(fx.outputPath("OUT.TXT"));
  // The per-pass output state is reset so the next run does not start with the earlier
  // outputFailed flag.
  fx.pass.output = OutputPassState{};
  fx.pass.settings.outputNaming = kNamingFixed;
  ASSERT_EQ(openCombinedOutput(conversionContext(fx.pass)), 1);
  ASSERT_EQ(fx.convert(fx.input({{"V", "two"}})), kConvertDone);
  ASSERT_EQ(finishCombinedOutput(conversionContext(fx.pass), 1), 1);
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), "V=two\r\n");
  EXPECT_EQ(fx.outputs().size(), 3u);  // both rescued files and the output
  EXPECT_FALSE(fx.temp.exists("OUT/OU$.UU$"));
}

// There are 40 fields of 3000 characters each, so the output exceeds 120000 bytes. Each must
// arrive as "Fn=" plus its 3000 letters (cycling a to z) plus CR LF, in field order.
TEST(ConversionTest, BufferedOutputsLargerThanTheBufferArriveWhole) {
  ConversionFixture fx;
  std::string text = mappingHeader(1, "output_separator = =\n");
  std::vector<std::pair<std::string, std::string>> pieces;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "F" + std::to_string(i);
    text += fieldSection(name, 3000, "OUTNAME=" + name);
    pieces.push_back({name, std::string(3000, static_cast<char>('a' + i % 26))});
  }
  ASSERT_TRUE(fx.load(text));
  ASSERT_EQ(fx.convert(fx.input(pieces)), kConvertDone);
  std::string expected;
  for (const auto& [n, v] : pieces) expected += n + "=" + v + "\r\n";
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), expected);
}

}  // namespace
}  // namespace morv::test
