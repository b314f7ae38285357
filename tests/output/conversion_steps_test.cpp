// Steps of the conversion run around the field walk: copies of the output,
// count fields, headings, the memory-shortage paths, and field conditions
// checked by the real condition lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/input/cell_keywords.h"
#include "platform/file.h"
#include "tests/support/conversion_fixture.h"

namespace morv::test {
namespace {

// Builds a format-1 mapping header whose output separator is '=', so each written field comes out
// as NAME=value followed by CR LF; any extra header lines go after the separator line.
std::string nvpHeader(std::string_view extra = "") {
  return mappingHeader(1, "output_separator = =\n" + std::string(extra));
}

// Returns a field section that also carries a "conditions in =" block, with the condition list on
// the next line indented by four spaces.
std::string conditionSection(std::string_view name, int length, std::string_view conditions,
                             std::string_view rules = "") {
  std::string s = fieldSection(name, length, rules);
  // The block goes in before the section's final character, so whatever fieldSection ends with
  // stays last.
  s.insert(s.size() - 1, "conditions in =\n    " + std::string(conditions) + "\n");
  return s;
}

// Reads the pass log into a string. A failed read is ignored and leaves the string empty, so the
// find checks that follow fail instead of crashing.
std::string logText(const ConversionFixture& fx) {
  std::string log;
  (void)platform::readWholeFile(fx.pass.log.path(), &log);
  return log;
}

// The DONTWRITEOUTIFQUALTO rule drops the output for "DROPME" and keeps it for "keep". The copy in
// COPY/ must appear exactly when OUT/OUT.TXT does.
TEST(OutputCopiesTest, PublishedOutputIsCopiedUnlessDropped) {
  for (bool dropped : {false, true}) {
    ConversionFixture fx;
    // The placeholder file makes sure the COPY folder exists before the conversion tries to copy
    // into it.
    fx.temp.write("COPY/.keep", "");
    const std::string extra = "copy_output_file = yes\ncopy_output_to_1 = " +
                              fx.temp.file("COPY/[SameName]") + "\n";
    ASSERT_TRUE(fx.load(nvpHeader(extra) + fieldSection("V", 10, "OUTNAME=V\nDONTWRITEOUTIFQUALTO=DROP")));
    ASSERT_EQ(fx.convert(fx.input({{"V", dropped ? "DROPME" : "keep"}})), kConvertDone);
    if (dropped) {
      EXPECT_TRUE(fx.outputs().empty());
      EXPECT_FALSE(fx.temp.exists("COPY/OUT.TXT"));
    } else {
      EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), "V=keep\r\n");
      EXPECT_EQ(fx.temp.read("COPY/OUT.TXT"), "V=keep\r\n");
    }
  }
}

// The token in S reserves a field of the given width, which is filled with the total output size,
// zero-padded. For width 6 that is "S=" (2) + 6 + CR LF (2) = 10, plus "V=abc\r\n" (7), giving 17.
// Width 12 gives 16 + 7 = 23 and width 2 gives 6 + 7 = 13. The lower-case "len" form is accepted
// too.
TEST(CountFieldTest, ReservedWidthReceivesTheOutputSize) {
  struct Case {
    const char* token;
    const char* expected;
  };
  // "S=" + width + CR LF, then "V=abc" CR LF.
  for (const Case& c : {Case{"<LEN:6>", "S=000017\r\nV=abc\r\n"},
                        Case{"<len:12>", "S=000000000023\r\nV=abc\r\n"},
                        Case{"<LEN:2>", "S=13\r\nV=abc\r\n"}}) {
    ConversionFixture fx;
    ASSERT_TRUE(fx.load(nvpHeader() + fieldSection("S", 4, "OUTNAME=S") + fieldSection("V", 10, "OUTNAME=V")));
    ASSERT_EQ(fx.convert(fx.input({{"S", c.token}, {"V", "abc"}})), kConvertDone);
    EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), c.expected) << c.token;
  }
}

TEST(HeadingTest, HeadingGoesBeforeTheValueOnItsOwnLine) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(mappingHeader(2, "delimited_separator = ,\n") + fieldSection("A", 10) +
                      fieldSection("B", 10, "HEADING=[Results]")));
  ASSERT_EQ(fx.convert(fx.input({{"A", "x"}, {"B", "y"}})), kConvertDone);
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), "x\r\n[Results],y");
}

TEST(MemoryTest, NoValueBufferKeepsTheInputAndLogsTheSize) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(nvpHeader() + fieldSection("V", 10, "OUTNAME=V")));
  int attempts = 0;
  // The allocator hook counts its calls and always returns a null pointer, so every value-buffer
  // request fails.
  fx.pass.output.allocate = [&](std::size_t) {
    ++attempts;
    return std::unique_ptr<char[]>();
  };
  // A large input: the retry halves the size while it stays above 60000.
  const std::string in = fx.input({{"V", std::string(300000, 'v')}});
  // A failed buffer returns kConvertNothing, sets outputFailed and leaves the input file in place
  // for a later run. After 75075 the next halving would be 37537, below 60000, so no fourth
  // attempt is made and the log shows 75075 as the last size tried.
  EXPECT_EQ(fx.convert(in), kConvertNothing);
  EXPECT_TRUE(fx.pass.output.outputFailed);
  EXPECT_TRUE(std::filesystem::exists(in));
  EXPECT_TRUE(fx.outputs().empty());
  EXPECT_EQ(attempts, 1 + 2);  // 300301 fails, then 150150 and 75075
  const std::string log = logText(fx);
  EXPECT_NE(log.find("Mem Error, Bytes: 75075"), std::string::npos) << log;
  EXPECT_NE(log.find("MemError InFile: 300001"), std::string::npos) << log;
}

// Requests above 4000 bytes fail, so the 5000-wide BIG field gets no buffer. The walk stops there:
// A=a stays in the output, C is never written, the size is logged, and the result is still
// kConvertDone.
TEST(MemoryTest, BufferThatCannotGrowEndsTheWalkWithWhatWasWritten) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(nvpHeader() + fieldSection("A", 10, "OUTNAME=A") +
                      fieldSection("BIG", 5000, "OUTNAME=BIG") + fieldSection("C", 10, "OUTNAME=C")));
  fx.pass.output.allocate = [](std::size_t n) {
    return n > 4000 ? std::unique_ptr<char[]>() : std::unique_ptr<char[]>(new char[n]);
  };
  ASSERT_EQ(fx.convert(fx.input({{"A", "a"}, {"BIG", "b"}, {"C", "c"}})), kConvertDone);
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), "A=a\r\n");
  EXPECT_NE(logText(fx).find("MemError Field: 5000"), std::string::npos);
}

// NotEmpty on the third field fails for an empty PID_5. Without a prefix the result is
// kConvertConditionDrop; with [K] it is kConvertConditionKeep and keepOnce is set. Either way
// nothing is written, even though MSH_3 and PID_3 were already walked, and the log names field 3
// and the input path.
TEST(ConditionTest, FailedConditionLeavesNoOutputEvenAfterEarlierFields) {
  struct Case {
    const char* conditions;
    int result;
    bool keepOnce;
  };
  for (const Case& c : {Case{"NotEmpty", kConvertConditionDrop, false},
                        Case{"[K]NotEmpty", kConvertConditionKeep, true}}) {
    ConversionFixture fx;
    ASSERT_TRUE(fx.load(mappingHeader(0) + fieldSection("MSH_3", 20) + fieldSection("PID_3", 20) +
                        conditionSection("PID_5", 20, c.conditions)));
    const std::string in = fx.input({{"MSH_3", "APP"}, {"PID_3", "1"}, {"PID_5", ""}});
    EXPECT_EQ(fx.convert(in), c.result) << c.conditions;
    EXPECT_TRUE(fx.outputs().empty()) << c.conditions;
    EXPECT_EQ(fx.pass.disposition.keepOnce, c.keepOnce);
    EXPECT_NE(logText(fx).find("!!! Condition not met, field# 3, " + in), std::string::npos);
  }
}

// [R] copies the input into the MAP!U folder and leaves keepOnce false. When that copy cannot be
// made, keepOnce is set instead and the log says so.
TEST(ConditionTest, ActionRSetsTheInputAsideOrKeepsIt) {
  for (bool folderUsable : {true, false}) {
    ConversionFixture fx;
    ASSERT_TRUE(fx.load(mappingHeader(0) + fieldSection("MSH_3", 20) +
                        conditionSection("PID_5", 20, "[R]NotEmpty")));
    // A dangling link where the set-aside folder belongs: no copy can be made.
    if (!folderUsable) {
      // The link's target is never created, so MAP!U names a path that cannot be used as a folder.
      std::filesystem::create_symlink(fx.temp.file("nowhere"), fx.temp.file("MAP!U"));
    }
    const std::string in = fx.input({{"MSH_3", "APP"}, {"PID_5", ""}});
    EXPECT_EQ(fx.convert(in), kConvertConditionDrop);
    EXPECT_TRUE(fx.outputs().empty());
    if (folderUsable) {
      EXPECT_EQ(fx.temp.read("MAP!U/IN1.TXT"), fx.temp.read("IN1.TXT"));
      EXPECT_FALSE(fx.pass.disposition.keepOnce);
    } else {
      // The run loop's disposal then keeps the input.
      EXPECT_TRUE(fx.pass.disposition.keepOnce);
      EXPECT_NE(logText(fx).find("Cannot set aside, input kept: " + in), std::string::npos);
    }
  }
}

// With the SEG_ prefix, a failed condition removes only the PID segment: MSH and PV1 are still
// written and the result is kConvertDone. The same fixture is then reused for the passing case.
TEST(ConditionTest, SegEntryFailureDropsOnlyItsSegment) {
  ConversionFixture fx;
  ASSERT_TRUE(fx.load(mappingHeader(0) + fieldSection("MSH_3", 20) + fieldSection("PID_3", 20) +
                      conditionSection("PID_5", 20, "SEG_NotEmpty") + fieldSection("PV1_2", 5)));
  ASSERT_EQ(fx.convert(fx.input({{"MSH_3", "APP"}, {"PID_3", "1"}, {"PID_5", ""}, {"PV1_2", "I"}})),
            kConvertDone);
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), "MSH|^~\\&|APP\rPV1||I\r");
  // With the value present the segment stays.
  ASSERT_EQ(fx.convert(fx.input({{"MSH_3", "APP"}, {"PID_3", "1"}, {"PID_5", "DOE"}, {"PV1_2", "I"}})),
            kConvertDone);
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), "MSH|^~\\&|APP\rPID|||1||DOE\rPV1||I\r");
}

// For each of the three keywords, a value equal to "CA" raises conditionFlag and leaves no output,
// yet convert still returns kConvertDone. A value that does not match writes exactly one output.
TEST(DeleteRequestTest, EveryFormRaisesTheConditionFlagAndLeavesNoOutput) {
  for (const char* keyword : {"IFEQUALDELETERECORD", "IFEQUALDELETERECORDONLY", "IFEQUALDELETERECORDNOW"}) {
    for (bool matches : {true, false}) {
      ConversionFixture fx;
      ASSERT_TRUE(fx.load(nvpHeader() + fieldSection("S", 4, std::string("OUTNAME=S\n") + keyword + "=CA")));
      ASSERT_EQ(fx.convert(fx.input({{"S", matches ? "CA" : "OK"}})), kConvertDone) << keyword;
      EXPECT_EQ(fx.pass.output.conditionFlag, matches) << keyword;
      EXPECT_EQ(fx.outputs().size(), matches ? 0u : 1u) << keyword;
    }
  }
}

}  // namespace
}  // namespace morv::test

namespace morv::test {
namespace {

// A name/value input converted to HL7 through the real pre-pass.
std::string convertNameValue(ConversionFixture& fx, const std::string& fields, const std::string& input) {
  // input_layout 1 with '=' as separator reads NAME=value lines. output_format 0 yields the HL7
  // segments the callers expect.
  const std::string text = "[mapping]\n[inbound]\ninput_path = C:\\NOWHERE\\*.TXT\ninput_layout = 1\n"
                           "input_separator = =\nwrite_out = yes\noutput_format = 0\n\n" + fields;
  // A mapping that fails to load returns "<mapping>", so the caller's EXPECT_EQ fails with a value
  // that is easy to recognize.
  if (!fx.load(text)) return "<mapping>";
  fx.temp.write("IN.TXT", input);
  // The field table is built and the input layout read before convert runs, since this is the
  // pre-pass the conversion works from.
  EXPECT_GT(BuildFieldTable(fx.pass.mapping), 0);
  EXPECT_EQ(ReadInputLayout(readerContext(fx.pass), fx.pass.mapping.inputLayout(), fx.temp.file("IN.TXT")),
            ReadOutcome::kRead);
  EXPECT_EQ(fx.convert(fx.temp.file("IN.TXT")), kConvertDone);
  return fx.temp.read("OUT/OUT.TXT");
}

TEST(FieldWalkTest, ARepeatedLabelIsNotWrittenTwice) {
  // Only the first field labelled L is in the table by label; the second is
  // never located and adds nothing to the segment.
  ConversionFixture fx;
  EXPECT_EQ(convertNameValue(fx, fieldSection("PID_3", 20, "", "L") + fieldSection("PID_4", 20, "", "L"),
                             "L=abc\r\n"),
            "PID|||abc\r");
}

// A word starts only after a blank, a tab or a double quote. "o'BRIEN-SMITH" becomes
// "O'brien-smith" because neither the apostrophe nor the hyphen starts a word. "\"jr\"" becomes
// "\"Jr\"", the tab makes "x" into "X", and "2ND" becomes "2nd" because only the first letter of a
// word is raised.
TEST(FieldWalkTest, TitleCaseStartsWordsOnlyAfterBlankTabOrQuote) {
  ConversionFixture fx;
  EXPECT_EQ(convertNameValue(fx, fieldSection("PID_5", 60, "FIELDTITLECASE", "NAME"),
                             "NAME=o'BRIEN-SMITH \"jr\" mc donald\tx 2ND\r\n"),
            "PID|||||O'brien-smith \"Jr\" Mc Donald\tX 2nd\r");
}

}  // namespace
}  // namespace morv::test

namespace morv::test {
namespace {

TEST(FieldWalkTest, FileKeywordsActOnlyInTheConversionThatWritesTheRecord) {
  for (const bool convertFirst : {true, false}) {
    SCOPED_TRACE(convertFirst ? "convert first" : "record written");
    ConversionFixture fx;
    fx.temp.write("GONE.TXT", "x");
    ASSERT_TRUE(fx.load(mappingHeader(1, "output_separator = =\n") +
                        fieldSection("PID_3", 20, "KM_FILEDELETE=" + fx.temp.file("GONE.TXT"))));
    // The cell-table keywords are added to the mapping's keyword list before converting, as the
    // test needs them present.
    RegisterCellTableKeywords(fx.pass.mapping.keywords);
    ConvertRequest request;
    request.convertFirst = convertFirst;
    convertInput(conversionContext(fx.pass), fx.input({{"PID_3", "1"}}), request);
    EXPECT_EQ(fx.temp.exists("GONE.TXT"), convertFirst);
  }
}

}  // namespace
}  // namespace morv::test
