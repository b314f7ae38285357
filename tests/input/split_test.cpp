// Record splitting: every mode on small inputs whose records are known, the
// unusable settings, and inputs that give the splitter nothing to hold on to.
#include <functional>

#include "tests/input/input_fixture.h"

namespace morv::test {
namespace {

using mpr::global::kIgnoreFirstLines;
using mpr::global::kRecordBytes;
using mpr::global::kRecordLines;
using mpr::global::kRecordSeparator;
using mpr::global::kSeparatorLength;

// All helpers below set options for the primary input set only, so each test describes a single
// input's splitting.
constexpr InputSet kIn = InputSet::kPrimary;

// Each helper switches on one split mode in the global options. split() then calls SplitNextRecord
// until it stops producing records. The options live in `pass`, so readerContext(pass) sees every
// change made before the call.
class SplitTest : public InputFixture {
 protected:
  // Returns a reference, so the setters change the options the splitter reads rather than a copy.
  GlobalOptions& g() { return pass.mapping.globalOptions; }
  // Sets the bytes-mode flag and the record size together. The next test shows that a size below
  // ten is rejected at the first call.
  void bytesMode(int count) {
    g().setFlag(mpr::global::kSplitByBytes, kIn, true);
    g().setU32(kRecordBytes.of(kIn), static_cast<std::uint32_t>(count));
  }
  void linesMode(int count) {
    g().setFlag(mpr::global::kSplitByLines, kIn, true);
    g().setU32(kRecordLines.of(kIn), static_cast<std::uint32_t>(count));
  }
  // The separator text and its length are stored separately. The length is taken from sep.size()
  // so the two agree; the text is written with the fixed width kRecordSeparatorWidth.
  void separatorMode(const std::string& sep) {
    g().setFlag(mpr::global::kSplitBySeparator, kIn, true);
    g().setText(kRecordSeparator.of(kIn), mpr::global::kRecordSeparatorWidth, sep);
    g().setU16(kSeparatorLength.of(kIn), static_cast<std::uint16_t>(sep.size()));
  }

  // Splits `data` to the end; returns the records written and the results.
  std::vector<std::string> split(const std::string& data, std::vector<int>* results = nullptr) {
    // The input is always MULTI.TXT, so RecordPathOf gives MULTI.!MR, the file read back below
    // after each record.
    const std::string in = input("MULTI.TXT", data);
    const std::string record = RecordPathOf(in);
    std::vector<std::string> records;
    // `offset` and `header` carry the splitter's position and any captured first header from one
    // call to the next. Each record depends on the calls before it.
    std::int64_t offset = 0;
    std::string header;
    // The cap of 1000 calls turns a splitter that never reports the end into a failing test
    // instead of a hang.
    for (int guard = 0; guard < 1000; ++guard) {
      int r = SplitNextRecord(readerContext(pass), in, record, &offset, &header);
      if (results != nullptr) results->push_back(r);
      // As the tests use them: 1 means a record file was written, 2 means a record too short was
      // dropped and its file removed, and 0 means the end. -1 means a setting or the input was
      // unusable. Anything other than 1 or 2 stops the loop.
      if (r == 1) {
        records.push_back(dir.read("MULTI.!MR"));
      } else if (r == 2) {
        EXPECT_FALSE(dir.exists("MULTI.!MR")) << "short record file kept";
      } else {
        break;
      }
    }
    return records;
  }
};

// Only the extension of the last path part is replaced. "C:\IN.D\NOEXT" has no extension of its
// own and gains ".!MR". "/x/a.b.c" loses only ".c".
TEST_F(SplitTest, RecordPathReplacesTheExtension) {
  EXPECT_EQ(RecordPathOf("C:\\IN\\A.HL7"), "C:\\IN\\A.!MR");
  EXPECT_EQ(RecordPathOf("C:\\IN.D\\NOEXT"), "C:\\IN.D\\NOEXT.!MR");
  EXPECT_EQ(RecordPathOf("/x/a.b.c"), "/x/a.b.!MR");
}

// Bytes mode below ten fails at once with -1 and writes no record. With a size of ten, the 23
// bytes give two full records. The trailing "KLM" is too short and is followed by the end code 0.
TEST_F(SplitTest, ByteModeNeedsTenBytesAndCutsFixedRecords) {
  bytesMode(9);
  std::vector<int> results;
  EXPECT_TRUE(split("0123456789ABCDEFGHIJKLM", &results).empty());
  EXPECT_EQ(results, std::vector<int>{-1});

  bytesMode(10);
  results.clear();
  // The last three bytes are too few to form a record.
  EXPECT_EQ(split("0123456789ABCDEFGHIJKLM", &results),
            (std::vector<std::string>{"0123456789", "ABCDEFGHIJ"}));
  EXPECT_EQ(results, (std::vector<int>{1, 1, 0}));
}

// With two lines per record, CR LF counts as a single line end. The first record is "one 1\n" plus
// "two 2\r\n", and the second is "three\r" plus "four\f". The remaining "all done\n" becomes a
// shorter last record. A line count of zero is rejected with -1.
TEST_F(SplitTest, LineModeCountsEveryKindOfLineEnd) {
  linesMode(2);
  // LF, CR LF, a lone CR and a form feed all end a line.
  EXPECT_EQ(split("one 1\ntwo 2\r\nthree\rfour\fall done\n"),
            (std::vector<std::string>{"one 1\ntwo 2\r\n", "three\rfour\f", "all done\n"}));
  linesMode(0);
  std::vector<int> results;
  split("a line\n", &results);
  EXPECT_EQ(results, std::vector<int>{-1});
}

// Separator mode is set and then switched off, which leaves only the separator length behind. That
// length is what makes the ignore-first-lines skip take effect. The two leading lines are dropped
// once, not once per record, and each row becomes its own one-line record.
TEST_F(SplitTest, LineModeSkipsTheIgnoredLinesOnce) {
  linesMode(1);
  g().setFlag(mpr::global::kIgnoreFirstLinesOn, kIn, true);
  g().setU32(kIgnoreFirstLines.of(kIn), 2);
  separatorMode("\r");  // the skip applies when a separator length is set
  g().setFlag(mpr::global::kSplitBySeparator, kIn, false);
  EXPECT_EQ(split("Title\r\nColumns\r\nrow one\r\nrow two\r\n"),
            (std::vector<std::string>{"row one\r\n", "row two\r\n"}));
}

// Two lines per record, but a2 repeats a1's quoted identifier. It therefore stays in the first
// record, making that record three lines long, and "1,HEADER B" starts the next one.
TEST_F(SplitTest, LineModeKeepsMatchingContinuationLinesTogether) {
  linesMode(2);
  const std::string a1 = "2,\"PATIENT-0001-ABCDEFGHIJK\",first\n";
  const std::string a2 = "2,\"PATIENT-0001-ABCDEFGHIJK\",second\n";
  const std::string b1 = "2,\"PATIENT-0002-ABCDEFGHIJK\",first\n";
  EXPECT_EQ(split("1,HEADER A\n" + a1 + a2 + "1,HEADER B\n" + b1),
            (std::vector<std::string>{"1,HEADER A\n" + a1 + a2, "1,HEADER B\n" + b1}));
}

// Lines that do not start a quoted item stay with the line before them. In the second input, the
// leading 2 makes the first record take two lines ("2,\"A\"" and "1,\"B\""), so "1,\"C\"" is left
// alone.
TEST_F(SplitTest, ImugenLinesEndOnlyBeforeAQuotedLine) {
  linesMode(1);
  g().setFlag(mpr::global::kForImugen, kIn, true);
  EXPECT_EQ(split("1,\"A\"\nmore of A\n1,\"B\"\nmore of B\n"),
            (std::vector<std::string>{"1,\"A\"\nmore of A\n", "1,\"B\"\nmore of B\n"}));
  // The leading number raises the line count.
  EXPECT_EQ(split("2,\"A\"\n1,\"B\"\n1,\"C\"\n"),
            (std::vector<std::string>{"2,\"A\"\n1,\"B\"\n", "1,\"C\"\n"}));
}

// The separator "?#" selects grouping by the digits that begin each line. Both "0001" lines share
// a record, and "0002" starts the next one.
TEST_F(SplitTest, LineNumberGroupingStartsARecordWhereTheNumberChanges) {
  separatorMode("?#");
  EXPECT_EQ(split("0001 first\r\n0001 second\r\n0002 third\r\n"),
            (std::vector<std::string>{"0001 first\r\n0001 second\r\n", "0002 third\r\n"}));
  // Lines that do not begin with a digit stay with their record.
  EXPECT_EQ(split("0001 a\nnote\n0002 b\n0002 c\n0003 d\n"),
            (std::vector<std::string>{"0001 a\nnote\n", "0002 b\n0002 c\n", "0003 d\n"}));
}

// Lowercase "msh" still ends the first record, so the match here ignores case. Without the include
// flag, the separator that starts a later record is left out, while the one at offset 0 stays in.
// With the flag, the separator is kept as it appears in the input.
TEST_F(SplitTest, CustomSeparatorWithAndWithoutIncludeRecordSeparate) {
  const std::string data = "MSH|a\rPID|1\rmsh|b\rPID|2\r";
  separatorMode("MSH");
  EXPECT_EQ(split(data), (std::vector<std::string>{"MSH|a\rPID|1\r", "|b\rPID|2\r"}));
  g().setFlag(mpr::global::kIncludeRecordSeparator, kIn, true);
  EXPECT_EQ(split(data), (std::vector<std::string>{"MSH|a\rPID|1\r", "msh|b\rPID|2\r"}));
}

// "BATCH 7\n", before the first separator, is the header. Ignoring it drops it from the records.
// Adding it copies it to the front of every record, which depends on the header being kept across
// calls.
TEST_F(SplitTest, CustomSeparatorHeaderIsSkippedOrAddedToEachRecord) {
  const std::string data = "BATCH 7\nMSH|1 one\nMSH|2 two\n";
  separatorMode("MSH");
  g().setFlag(mpr::global::kIncludeRecordSeparator, kIn, true);
  g().setFlag(mpr::global::kIgnoreFirstHeader, kIn, true);
  EXPECT_EQ(split(data), (std::vector<std::string>{"MSH|1 one\n", "MSH|2 two\n"}));
  g().setFlag(mpr::global::kIgnoreFirstHeader, kIn, false);
  g().setFlag(mpr::global::kAddFirstHeaderToEachRecord, kIn, true);
  EXPECT_EQ(split(data), (std::vector<std::string>{"BATCH 7\nMSH|1 one\n", "BATCH 7\nMSH|2 two\n"}));
}

// "ab\r\n" between the two separators is too short. It yields code 2 and its file is deleted, and
// the next call still reaches "BBBBBB", giving the codes 1, 2, 1, 0.
TEST_F(SplitTest, ShortRecordsAreDeletedAndSplittingGoesOn) {
  separatorMode("$$");
  std::vector<int> results;
  EXPECT_EQ(split("AAAAAA$$ab\r\n$$BBBBBB", &results),
            (std::vector<std::string>{"AAAAAA", "BBBBBB"}));
  EXPECT_EQ(results, (std::vector<int>{1, 2, 1, 0}));
}

TEST_F(SplitTest, InputsWithoutStructureGiveOneRecordAndNoOverrun) {
  // A separator that never occurs, a megabyte without line ends, NUL bytes
  // and binary noise: each becomes one bounded record, then the end.
  std::string noise;
  // (i * 7919) % 251 + 1 always lies between 1 and 251, so the noise contains no NUL byte. The
  // largest product, about 554 million, fits in an int.
  for (int i = 0; i < 70000; ++i) noise.push_back(static_cast<char>((i * 7919) % 251 + 1));
  // The explicit length 9 keeps the embedded NULs, which a plain C string would cut off at "abc".
  std::string nuls = std::string("abc\0\0\0def", 9) + std::string(1000, '\0');
  const std::string longLine(1 << 20, 'x');
  struct Case {
    std::function<void()> mode;
    std::string data;
  } cases[] = {
      {[&] { separatorMode("NEVER-THERE"); }, noise},
      {[&] { linesMode(3); }, longLine},
      {[&] { separatorMode("\n"); }, nuls},
      {[&] { bytesMode(100000); }, noise},
  };
  // Each case must give exactly one record equal to the whole input, followed by the end code. For
  // bytes mode, the 100000-byte record size is larger than the 70000 noise bytes.
  for (auto& c : cases) {
    // Resetting the options keeps one case's mode from combining with the next one's.
    pass.mapping.globalOptions = GlobalOptions();
    c.mode();
    std::vector<int> results;
    auto records = split(c.data, &results);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], c.data);
    EXPECT_EQ(results.back(), 0);
  }
}

// A missing input must return -1 and write a line to the day log. It must not return 0, which a
// caller would take as "no more records".
TEST_F(SplitTest, AnInputThatCannotBeOpenedIsNotReportedAsFinished) {
  separatorMode("MSH");
  std::int64_t offset = 0;
  std::string header;
  EXPECT_EQ(SplitNextRecord(readerContext(pass), dir.file("MISSING.TXT"), dir.file("MISSING.!MR"), &offset, &header),
            -1);
  EXPECT_NE(dayLog().find("Input cannot be opened for splitting"), std::string::npos);
}

// Both are needed: the multiple-records flag in the format block and a split mode in the global
// options. The flag alone is not enough.
TEST_F(SplitTest, SplittingIsActiveOnlyWithTheSwitchAndAMode) {
  EXPECT_FALSE(SplittingActive(pass.mapping));
  pass.mapping.formatBlock.setFlag(mpr::format::kInputIsMultipleRecords, kIn, true);
  EXPECT_FALSE(SplittingActive(pass.mapping));
  linesMode(1);
  EXPECT_TRUE(SplittingActive(pass.mapping));
}

}  // namespace
}  // namespace morv::test
