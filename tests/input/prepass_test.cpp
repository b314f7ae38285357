// The pre-passes other than HL7, the input rewrites and field reading.
#include "engine/rules/mapping_context.h"
#include "platform/codepage.h"
#include "tests/input/input_fixture.h"

namespace morv::test {
namespace {

// This fixture adds a helper that stores the input separator text in the primary input's format
// block.
class PrepassTest : public InputFixture {
 protected:
  void separator(const std::string& s) {
    pass.mapping.formatBlock.setText(mpr::format::kInputSeparator.of(InputSet::kPrimary), 6, s);
  }
};

// Fields are matched to names by label regardless of case, and the value starts after the first
// separator, so "mixed case=a=b" gives a=b. A blank line, a line with an unknown name or a line
// with no separator locates nothing. Both CR LF and LF end a line.
TEST_F(PrepassTest, NameValueLinesLocateTheirValues) {
  separator("=");
  fields({"NAME", "EMPTY", "ONE", "NOSEP", "LAST", "Mixed Case"}, /*byLabel=*/true);
  const std::string data =
      "NAME=John Smith\r\nEMPTY=\r\n\r\nONE=x\nNOSEP\nunknown=1\nmixed case=a=b\nLAST=end";
  ASSERT_EQ(ReadInputLayout(readerContext(pass), kLayoutNameValue, input("A.NVP", data)), ReadOutcome::kRead);
  EXPECT_EQ(located("NAME", data), "John Smith");
  EXPECT_EQ(located("EMPTY", data), "<none>");  // nothing after the separator
  EXPECT_EQ(located("ONE", data), "x");         // one character locates one byte
  EXPECT_EQ(located("NOSEP", data), "<none>");
  EXPECT_EQ(located("Mixed Case", data), "a=b");
  EXPECT_EQ(located("LAST", data), "end");      // last line without line end
}

// The multiple-OBX layout reads the same name-value lines.
TEST_F(PrepassTest, NameValueLongLinesAndNoiseStayInBounds) {
  separator(":");
  fields({"A", "B"}, true);
  const std::string data = "A:" + std::string(5000, 'v') + "\nB:" + std::string("x\0y", 3) + "\n";
  ASSERT_EQ(ReadInputLayout(readerContext(pass), kLayoutNvpMultipleObx, input("L.NVP", data)), ReadOutcome::kRead);
  const FieldTableEntry* a = field("A");
  // The value starts after "A:", at offset 2. The line is kept to 1000 characters, which leaves
  // 1000 - 2 = 998 value bytes out of 5000.
  EXPECT_EQ(a->inputPosition, 2);
  EXPECT_EQ(a->inputLength, 998);  // a line keeps at most 1000 characters
  // A NUL inside a value does not end it during this pre-pass.
  EXPECT_EQ(located("B", data), std::string("x\0y", 3));
}

// With dicomDump, "PatientName=0 =DOE^JOHN" is expected to give DOE^JOHN, not "0 =DOE^JOHN". The
// STOP line ends the scan, so LAST, which comes after it, is never located.
TEST_F(PrepassTest, DumpedDicomValuesAndTheStopMarker) {
  fields({"PatientName", "Rows", "LAST"}, true);
  pass.input.options.stopMarker = "STOP";
  const std::string data = "PatientName=0 =DOE^JOHN\r\nRows=512\r\nSTOP here\r\nLAST=x\r\n";
  ASSERT_EQ(LocateNameValueFields(readerContext(pass), input("D.TXT", data), /*dicomDump=*/true), ReadOutcome::kRead);
  EXPECT_EQ(located("PatientName", data), "DOE^JOHN");
  EXPECT_EQ(located("Rows", data), "512");
  EXPECT_EQ(located("LAST", data), "<none>");
}

// Only elements that hold text directly are located, with surrounding blanks, CR and LF trimmed,
// so a spans "hello". An attribute does not hinder f, CDATA content is located raw for e, and the
// comment is skipped.
TEST_F(PrepassTest, XmlInnermostElementsCarryTrimmedValues) {
  fields({"a", "b", "c", "d", "e", "f", "g"}, true);
  const std::string data =
      "<?xml version=\"1.0\"?><r><a>  hello \r\n</a><b/><c><d>x</d></c>"
      "<e><![CDATA[<y>]]></e><f attr=\"1\">z</f><!-- note --><g>\t</g></r>";
  ASSERT_EQ(ReadInputLayout(readerContext(pass), kLayoutXml, input("A.XML", data)), ReadOutcome::kRead);
  EXPECT_EQ(located("a", data), "hello");
  EXPECT_EQ(located("b", data), "<none>");
  EXPECT_EQ(located("c", data), "<none>");  // only innermost elements
  EXPECT_EQ(located("d", data), "x");
  EXPECT_EQ(located("e", data), "<y>");
  EXPECT_EQ(located("f", data), "z");
  EXPECT_EQ(located("g", data), "<none>");  // blank text
}

TEST_F(PrepassTest, XmlKeyCaptureAndBrokenDocuments) {
  fields({"id"}, true);
  pass.store.keys().slots[0].fieldIndex = 0;
  // The key name ID matches field id regardless of case, and the captured value is trimmed in the
  // same way as the located one.
  pass.store.keys().slots[0].name = "ID";
  ASSERT_EQ(ReadInputLayout(readerContext(pass), kLayoutXml, input("K.XML", "<r><id> 42 </id></r>")), ReadOutcome::kRead);
  EXPECT_EQ(pass.store.keys().slots[0].value, "42");
  std::string noise;
  // The noise uses a nine-character alphabet of markup bytes, so tags, CDATA openers and line ends
  // run together in many orders.
  for (int i = 0; i < 100000; ++i) noise.push_back(static_cast<char>("<>/![]a \r"[i % 9]));
  for (const std::string& data :
       {std::string("<a>text<b>more"), std::string("</a></b>>>"), std::string("<![CDATA[open"),
        std::string("<a><![x<a>"), std::string(300, '<') + "id>1</id>", noise}) {
    EXPECT_EQ(ReadInputLayout(readerContext(pass), kLayoutXml, input("B.XML", data)), ReadOutcome::kRead);
    const FieldTableEntry* e = field("id");
    if (e->inputPosition >= 0) {
      EXPECT_LE(static_cast<std::size_t>(e->inputPosition) + e->inputLength, data.size());
    }
  }
}

// Mode 1 splits cells by the separator in spec, and mode 2 splits by line, skipping empty ones. In
// mode 1 quotes stay in the cell and protect a separator, CR LF inside a cell is text, and an
// empty spec means TAB. With the BEGIN/END specs, cells come only from the span between the
// markers, and the "[+" form keeps the markers in the outer cells. A start marker missing from the
// source gives no cells.
TEST_F(PrepassTest, DelimitedAndLineTables) {
  CellTable& t = pass.input.table;
  const struct {
    std::string source, spec;
    int mode;
    std::vector<std::string> cells;
  } cases[] = {
      {"a,\"b,c\",d", "{},", 1, {"a", "\"b,c\"", "d"}},   // quotes stay
      {"\"x,y\",z\r\n1,2", "{},", 1, {"\"x,y\"", "z\r\n1", "2"}},
      {"a\tb\t\tc", "", 1, {"a", "b", "", "c"}},           // TAB by default
      {"a<>b<>c", "{}<>", 1, {"a", "b", "c"}},
      {"junk BEGIN a\tb END tail", "BEGIN []END{}\t", 1, {"a", "b "}},
      {"junk BEGIN a\tb END tail", "BEGIN[+[] END[+{}\t", 1, {"BEGIN a", "b END"}},
      {"l1\r\n\r\nl2\nl3\n", "", 2, {"l1", "l2", "l3"}},
      {"none", "MISSING[]{},", 1, {}},
  };
  for (const auto& c : cases) {
    ReadTable(t, c.source, c.spec, c.mode);
    std::vector<std::string> got;
    for (int i = 0; i < t.count; ++i) got.emplace_back(t.cell(i));
    EXPECT_EQ(got, c.cells) << c.source << " / " << c.spec;
  }
  std::string many;
  for (int i = 0; i < 6000; ++i) many += "c,";
  // There are 6000 separators here, but the returned cell count stops at kMaxCells.
  EXPECT_EQ(ReadTable(t, many, "{},", 1), kMaxCells);
}

// The table layouts leave their cells in pass.input.table: "1;2;3" splits on ';' into 3 cells, and
// row-by-column gives one cell per line, 2 here.
TEST_F(PrepassTest, TableLayoutsFillTheCellTable) {
  separator(";");
  ASSERT_EQ(ReadInputLayout(readerContext(pass), kLayoutUserDelimited, input("T.CSV", "1;2;3")), ReadOutcome::kRead);
  EXPECT_EQ(pass.input.table.count, 3);
  EXPECT_EQ(pass.input.table.cell(2), "3");
  ASSERT_EQ(ReadInputLayout(readerContext(pass), kLayoutRowByColumn, input("T.TXT", "r1\nr2\n")), ReadOutcome::kRead);
  EXPECT_EQ(pass.input.table.count, 2);
}

// Layouts that have no reader, layout 11 among them, return kDamaged and log the layout and the
// path. X12 returns kRead, and a path that cannot be opened returns kFailedNow with its own log
// line.
TEST_F(PrepassTest, LayoutsWithoutReaderAreRefusedWithALogLine) {
  const std::string path = input("X.DAT", "data");
  EXPECT_EQ(ReadInputLayout(readerContext(pass), kLayoutCathCor, path), ReadOutcome::kDamaged);
  EXPECT_EQ(ReadInputLayout(readerContext(pass), kLayoutDicom, path), ReadOutcome::kDamaged);
  EXPECT_EQ(ReadInputLayout(readerContext(pass), 11, path), ReadOutcome::kDamaged);
  EXPECT_EQ(ReadInputLayout(readerContext(pass), kLayoutX12, path), ReadOutcome::kRead);
  EXPECT_EQ(ReadInputLayout(readerContext(pass), kLayoutNameValue, dir.file("GONE.NVP")), ReadOutcome::kFailedNow);
  const std::string log = dayLog();
  EXPECT_NE(log.find("No reader for the CathCor layout, input refused: " + path), std::string::npos);
  EXPECT_NE(log.find("No reader for the DICOM layout"), std::string::npos);
  EXPECT_NE(log.find("Input cannot be opened: " + dir.file("GONE.NVP")), std::string::npos);
}

TEST_F(PrepassTest, TextReportFieldsAreLocatedByTheirConditionLists) {
  loadMapping(R"([inbound]
input_layout = 2
[field F1]
length = 10
label = F1
conditions in =
    GotoOffset=100
    SearchFor[2]=X
[field F2]
label = F2
length = 10
conditions in =
    GotoOffset=100
    SearchForInclude[2]=X
[field F3]
label = F3
length = 10
conditions in =
    SearchForWildInclude[1]=ID~??:{?NUMBER:
[field F4]
label = F4
length = 10
conditions in =
    SearchFor[1]=NOT IN THE TEXT
[field F5]
label = F5
length = 10
conditions in =
    NotEmpty
)");
  // The data is 200 dots, with X at 120 and 150 and ID42:7 at offset 10. After GotoOffset=100 the
  // second X is the one at 150. SearchFor therefore puts F1 just past it at 151, SearchForInclude
  // puts F2 on it at 150, and the wildcard include puts F3 at the match start, 10.
  std::string data(200, '.');
  data[120] = 'X';
  data[150] = 'X';
  data.replace(10, 6, "ID42:7");
  const std::string path = input("R.TXT", data);
  ASSERT_EQ(ReadInputLayout(readerContext(pass), kLayoutTextReport, path), ReadOutcome::kRead);
  EXPECT_EQ(field("F1")->inputPosition, 151);
  EXPECT_EQ(field("F1")->inputLength, 10);
  EXPECT_EQ(field("F2")->inputPosition, 150);
  EXPECT_EQ(field("F3")->inputPosition, 10);
  EXPECT_EQ(field("F4")->inputPosition, -1);
  EXPECT_EQ(field("F5")->inputPosition, -1);  // a list without positioning entries

  // Text reports read at least 150 bytes.
  platform::File in;
  ASSERT_TRUE(platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                                   platform::Disposition::kOpenExisting, &in)
                  .isOk());
  // F3's length is only 10, yet with a limit of 4000 the read returns 150 bytes. A limit of 20
  // returns 19, one less than the limit, and the unlocated F4 returns an empty value.
  EXPECT_EQ(ReadFieldValue(readerContext(pass), in, *field("F3"), 4000), data.substr(10, 150));
  EXPECT_EQ(ReadFieldValue(readerContext(pass), in, *field("F3"), 20), data.substr(10, 19));
  EXPECT_EQ(ReadFieldValue(readerContext(pass), in, *field("F4"), 4000), "");
}

TEST_F(PrepassTest, FieldValueRulesOutsideTextReports) {
  const std::string data = std::string("abc\0def", 7) + std::string(400, 'z');
  const std::string path = input("F.TXT", data);
  platform::File in;
  ASSERT_TRUE(platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                                   platform::Disposition::kOpenExisting, &in)
                  .isOk());
  FieldTableEntry e;
  e.length = 30;
  e.inputPosition = 4;
  e.inputLength = 5;
  // Offset 4 lies past the NUL at 3, so the range gives "def" plus two z bytes.
  EXPECT_EQ(ReadFieldValue(readerContext(pass), in, e, 4000), "defzz");
  e.inputPosition = 0;
  EXPECT_EQ(ReadFieldValue(readerContext(pass), in, e, 4000), "abc");  // the text ends at a NUL
  e.inputPosition = 8;
  e.inputLength = 300;
  e.length = 200;  // a maximum length above 150 and below the input length wins
  EXPECT_EQ(ReadFieldValue(readerContext(pass), in, e, 4000).size(), 200u);
  e.length = 100;
  // A maximum length of 100 is below 150, so the 300 located bytes come back whole.
  EXPECT_EQ(ReadFieldValue(readerContext(pass), in, e, 4000).size(), 300u);
  e.inputPosition = 100000;
  // Offset 100000 lies past the 407-byte input and reads as empty.
  EXPECT_EQ(ReadFieldValue(readerContext(pass), in, e, 4000), "");
  EXPECT_EQ(dayLog().find("Cannot read field"), std::string::npos) << "reading past the end is no error";

  // A read that fails (here the input was closed under the reader) gives an
  // empty value and a log line naming the field.
  platform::File closed;
  ASSERT_TRUE(platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                                   platform::Disposition::kOpenExisting, &closed)
                  .isOk());
  // Closing the handle before the read makes the read fail while the file stays in place.
  ASSERT_TRUE(closed.close().isOk());
  e.name = "PID_3";
  e.inputPosition = 4;
  e.inputLength = 5;
  EXPECT_EQ(ReadFieldValue(readerContext(pass), closed, e, 4000), "");
  EXPECT_NE(dayLog().find("Cannot read field PID_3"), std::string::npos) << dayLog();
}

// Field values come from one read of the input around them: every range,
// across the read's edges and at the end of the input, gives the bytes on
// disk, and the next input at the same name is read afresh.
TEST_F(PrepassTest, FieldValuesMatchTheInputAcrossReads) {
  fields({"F"}, true);
  // Each byte is the letter at (i*7 + salt) mod 26. Salts 0 and 5 differ at every offset, so a
  // value left over from the first input could not pass for the second.
  auto content = [](int size, char salt) {
    std::string d(static_cast<std::size_t>(size), ' ');
    for (int i = 0; i < size; ++i) {
      d[static_cast<std::size_t>(i)] = static_cast<char>('a' + (i * 7 + salt) % 26);
    }
    return d;
  };
  for (char salt : {'\0', '\5'}) {
    const std::string data = content(40000, salt);
    const std::string path = input("W.TXT", data);
    ASSERT_EQ(ReadInputLayout(readerContext(pass), kLayoutUserDelimited, path), ReadOutcome::kRead);
    platform::File in;
    ASSERT_TRUE(platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                                     platform::Disposition::kOpenExisting, &in)
                    .isOk());
    FieldTableEntry e;
    e.length = 20000;
    // Some ranges start just before 4096, 8192, 16384 and 20480, others span thousands of bytes,
    // and some reach the end. {39995, 20} runs 15 bytes past the 40000-byte input and expects only
    // the 5 that exist, while {40000, 5} expects nothing.
    const std::pair<std::int32_t, std::int32_t> ranges[] = {
        {0, 10},     {5, 30},     {4090, 12},    {16380, 10},  {20470, 40}, {100, 9000},
        {39990, 10}, {39995, 20}, {36860, 3140}, {8190, 8200}, {40000, 5},  {12, 3}};
    for (const auto& [at, length] : ranges) {
      e.inputPosition = at;
      e.inputLength = length;
      const std::string want =
          at >= 40000 ? std::string() : data.substr(static_cast<std::size_t>(at),
                                                    static_cast<std::size_t>(length));
      EXPECT_EQ(ReadFieldValue(readerContext(pass), in, e, 20000), want) << "salt " << int(salt) << " at " << at;
    }
  }
}

TEST_F(PrepassTest, RepeatPiecesEndBeforeTheSeparator) {
  const std::string data = "OBX|1|a\rOBX|2|b\rOBX|3|c\r";
  const std::string path = input("P.TXT", data);
  platform::File in;
  ASSERT_TRUE(platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                                   platform::Disposition::kOpenExisting, &in)
                  .isOk());
  // Each piece starts at OBX and ends before the next OBX, dropping the CR in between, while the
  // last piece keeps its CR. Once no piece is left, offset becomes -1.
  pass.input.options.repeatSeparator = "OBX";
  std::vector<std::string> pieces;
  std::int64_t offset = 0;
  std::string piece;
  for (int i = 0; i < kMaxRepeats && ReadRepeatPiece(readerContext(pass), in, 0, &offset, &piece); ++i) {
    pieces.push_back(piece);
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"OBX|1|a", "OBX|2|b", "OBX|3|c\r"}));
  EXPECT_EQ(offset, -1);
}

TEST_F(PrepassTest, AstmInputGetsSegmentNamesAndReadsAsHl7) {
  const std::string data = "H|\\^&|||\rP|1|PAT1\r\nO|1|ORD\rcomment\rL|1\r";
  const std::string path = input("A.ASTM", data);
  // The rewrite returns 1 and puts YY before each line that starts with a letter and '|'. It
  // leaves the "comment" line alone and no A_.$$$ file behind.
  ASSERT_EQ(RewriteAstmInput(readerContext(pass), path), 1);
  const std::string rewritten = dir.read("A.ASTM");
  EXPECT_EQ(rewritten, "YYH|\\^&|||\rYYP|1|PAT1\r\nYYO|1|ORD\rcomment\rYYL|1\r");
  EXPECT_FALSE(dir.exists("A_.$$$"));
  fields({"YYP_2", "YYO_2"}, false);
  ASSERT_EQ(ReadInputLayout(readerContext(pass), kLayoutAstm, path), ReadOutcome::kRead);
  // The rewritten input is read as HL7: in "YYP|1|PAT1", field 1 is 1 and field 2 is PAT1.
  EXPECT_EQ(located("YYP_2", rewritten), "PAT1");
  EXPECT_EQ(located("YYO_2", rewritten), "ORD");
  // A missing input makes the rewrite return 0.
  EXPECT_EQ(RewriteAstmInput(readerContext(pass), dir.file("NONE.ASTM")), 0);
}

TEST_F(PrepassTest, UnicodeInputBecomesAnsi) {
  std::string wide;
  // The ANSI text is first written as UTF-16LE, which is the form the conversion reads.
  ASSERT_TRUE(platform::ansiToUtf16le("NAME=Jos\xe9\r\n", true, &wide).isOk());
  const std::string path = input("U.NVP", wide);
  // The file is rewritten in place, so reading it back gives the starting ANSI bytes.
  ASSERT_EQ(ConvertUnicodeInput(readerContext(pass), path), ReadOutcome::kRead);
  EXPECT_EQ(dir.read("U.NVP"), "NAME=Jos\xe9\r\n");
  EXPECT_EQ(ConvertUnicodeInput(readerContext(pass), dir.file("NONE.NVP")), ReadOutcome::kFailedNow);
}

}  // namespace
}  // namespace morv::test
