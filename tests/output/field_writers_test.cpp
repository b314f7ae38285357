// The per-field writers through the whole conversion: an input in, the
// output file's exact bytes out.
#include <gtest/gtest.h>

#include "engine/output/field_writers.h"
#include "tests/support/conversion_fixture.h"

namespace morv::test {
namespace {

using Pieces = std::vector<std::pair<std::string, std::string>>;

// One row of the table: the format number and extra header settings go to mappingHeader, each
// field becomes its own section, and expected holds the output file's exact bytes.
struct WriterCase {
  const char* what;
  int format;
  const char* extraHeader;
  // An empty rules string gives the field no rule.
  std::vector<std::tuple<std::string, int, std::string>> fields;  // name, length, rules
  Pieces input;
  std::string expected;
};

// Builds the mapping from the header plus one section per field, loads it, writes the input,
// converts it and returns what landed in OUT/OUT.TXT.
std::string run(const WriterCase& c) {
  ConversionFixture fx;
  std::string text = mappingHeader(c.format, c.extraHeader);
  for (const auto& [name, length, rules] : c.fields) text += fieldSection(name, length, rules);
  // A mapping that fails to load yields "<mapping>", which matches no expected text, so the case
  // fails under its own description and the loop goes on.
  if (!fx.load(text)) return "<mapping>";
  const std::string in = fx.input(c.input);
  // EXPECT rather than ASSERT, so one failed conversion does not stop the remaining cases; the
  // file is still read and compared.
  EXPECT_EQ(fx.convert(in), kConvertDone) << c.what;
  return fx.temp.read("OUT/OUT.TXT");
}

// Worked example: "PID|||||^B|^C" puts PID_5_2 after five bars, where field 5 begins, and a caret
// for component 2; one more bar and caret place PID_6_2. In the [LEN:4] case, NAME=ABC plus CR LF
// is 10 bytes, and the 4-digit prefix makes 14. Fixed length pads AB to 5 and cuts ABCDEFG to
// ABCDE.
TEST(FieldWritersTest, Hl7PrefixPlacesEachValueAtItsAddress) {
  const std::vector<WriterCase> cases = {
      {"separators up to each position", 0, "",
       {{"PID_3", 20, ""}, {"PID_5_1", 20, ""}, {"PID_5_2", 20, ""}, {"PID_7", 20, ""}},
       {{"PID_3", "A"}, {"PID_5_1", "B"}, {"PID_5_2", "C"}, {"PID_7", "D"}},
       "PID|||A||B^C||D\r"},
      {"MSH_3 alone lands in MSH-3", 0, "", {{"MSH_3", 20, ""}}, {{"MSH_3", "APP"}},
       "MSH|^~\\&|APP\r"},
      {"mapped MSH_1 and MSH_2 get no separators", 0, "",
       {{"MSH_1", 1, ""}, {"MSH_2", 4, ""}, {"MSH_3", 20, ""}},
       {{"MSH_1", "|"}, {"MSH_2", "^~\\&"}, {"MSH_3", "APP"}},
       "MSH|^~\\&|APP\r"},
      {"second component of the next field", 0, "", {{"PID_5_2", 20, ""}, {"PID_6_2", 20, ""}},
       {{"PID_5_2", "B"}, {"PID_6_2", "C"}}, "PID|||||^B|^C\r"},
      {"sub-components with the default encoding", 0, "",
       {{"PID_5_1_1", 20, ""}, {"PID_5_1_2", 20, ""}}, {{"PID_5_1_1", "X"}, {"PID_5_1_2", "Y"}},
       "PID|||||X~Y\r"},
      {"segments end with CR, a later field of a lower number stays in place", 0, "",
       {{"MSH_9", 20, ""}, {"PID_7", 20, ""}, {"PID_3", 20, ""}},
       {{"MSH_9", "ADT^A01"}, {"PID_7", "D"}, {"PID_3", "A"}},
       "MSH|^~\\&|||||||ADT^A01\rPID|||||||DA\r"},
      {"empty OBX_1 gets the set-ID counter", 0, "",
       {{"OBX_1", 4, ""}, {"OBX_3", 20, ""}, {"002_1", 4, ""}, {"002_3", 20, ""}},
       {{"OBX_1", ""}, {"OBX_3", "GLU"}, {"002_1", ""}, {"002_3", "NA"}},
       "OBX|1||GLU\rOBX|2||NA\r"},
      {"COUNTERFORHL7SEGMENT_1 NO leaves the set-ID empty", 0, "",
       {{"OBX_1", 4, "COUNTERFORHL7SEGMENT_1=NO"}, {"OBX_3", 20, ""}},
       {{"OBX_1", ""}, {"OBX_3", "GLU"}}, "OBX|||GLU\r"},
      {"REPLACEHL7SEGMENT renames only the next segment", 0, "",
       {{"MSH_3", 20, ""}, {"MSH_4", 20, "REPLACEHL7SEGMENT=ZXY"}, {"PID_3", 20, ""}, {"PV1_2", 20, ""}},
       {{"MSH_3", "APP"}, {"MSH_4", "FAC"}, {"PID_3", "A"}, {"PV1_2", "I"}},
       "MSH|^~\\&|APP|FAC\rZXY|||A\rPV1||I\r"},
      {"HL7LINESEPARATECRLF ends segments with CR LF", 0, "",
       {{"MSH_3", 20, "HL7LINESEPARATECRLF"}, {"PID_3", 20, ""}},
       {{"MSH_3", "APP"}, {"PID_3", "A"}}, "MSH|^~\\&|APP\r\nPID|||A\r\n"},
      {"name-value with [LEN:4] counts the whole line", 1, "output_separator = =\n",
       {{"NAME", 20, "OUTNAME=[LEN:4]NAME"}}, {{"NAME", "ABC"}}, "0014NAME=ABC\r\n"},
      {"name-value lines", 1, "output_separator = =\n",
       {{"PID_3", 20, "OUTNAME=MRN"}, {"PID_5", 20, "OUTNAME=NAME"}},
       {{"PID_3", "123"}, {"PID_5", "DOE"}}, "MRN=123\r\nNAME=DOE\r\n"},
      {"user-delimited with an open delimiter only", 2,
       "delimited_open = \"\ndelimited_separator = ,\n", {{"F1", 10, ""}, {"F2", 10, ""}},
       {{"F1", "A"}, {"F2", "B"}}, "\"A\",\"B\""},
      {"user-delimited without delimiters", 2, "delimited_separator = C(59)\n",
       {{"F1", 10, ""}, {"F2", 10, ""}}, {{"F1", "A"}, {"F2", "B"}}, "A;B"},
      {"fixed length pads and cuts", 4, "", {{"F1", 5, ""}, {"F2", 5, ""}},
       {{"F1", "AB"}, {"F2", "ABCDEFG"}}, "AB   ABCDE"},
  };
  for (const WriterCase& c : cases) {
    EXPECT_EQ(run(c), c.expected) << c.what;
  }
}

// Drives the writers directly, with no conversion run. PV1_3 drops the PV1 segment, and PV1_2,
// already written, goes with it.
TEST(FieldWritersTest, FieldFailingOnSegEntryRemovesItsSegment) {
  // The conversion run raises the drop request after the prefix of a field
  // whose condition failed on a "SEG_" entry; the writers cut that segment
  // away once the next one begins, and at the end of the record.
  TempFolder temp;
  // The drop is tried in both places: cut when the next segment begins, and cut at the end of the
  // record.
  for (bool lastDropped : {false, true}) {
    OutputFile out;
    ASSERT_TRUE(out.create(temp.file("seg.txt")));
    WriterSettings st;
    OutputPosition pos;
    int obx = 0;
    // Writes one field of length 20, raising the drop request between prefix and value, the order
    // the conversion run uses.
    auto field = [&](std::string_view name, std::string_view value, bool drop) {
      FieldOutput f;
      f.name = name;
      f.length = 20;
      writeFieldPrefix(out, st, pos, &obx, f, value);
      if (drop) pos.dropSegment = true;
      writeFieldValue(out, st, pos, f, value, 20, nullptr);
    };
    field("MSH_3", "APP", false);
    field("PV1_2", "I", false);
    field("PV1_3", "W1", true);
    field("PID_3", "A", lastDropped);
    // The expected text with lastDropped shows the final segment's drop taking effect at this
    // call.
    finishHl7Record(out, st, pos);
    ASSERT_TRUE(out.close());
    EXPECT_EQ(temp.read("seg.txt"), lastDropped ? "MSH|^~\\&|APP\r" : "MSH|^~\\&|APP\rPID|||A\r");
  }
}

// The file's 1200 bytes are copied whole even though the field's length is 200.
TEST(FieldWritersTest, GcffValueCopiesAFileIntoTheOutput) {
  ConversionFixture fx;
  std::string text = mappingHeader(1, "output_separator = =\n");
  text += fieldSection("DOC", 200, "OUTNAME=DOC");
  ASSERT_TRUE(fx.load(text));
  fx.temp.write("embed.txt", std::string(1200, 'z'));
  const std::string in = fx.input({{"DOC", "[GCFF]" + fx.temp.file("embed.txt")}});
  ASSERT_EQ(fx.convert(in), kConvertDone);
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"), "DOC=" + std::string(1200, 'z') + "\r\n");
}

// Expected: elements are grouped under a PID and a PV1 element, PV1_3 with its empty value writes
// no element, and A&B is written as it is.
TEST(FieldWritersTest, XmlGroupsElementsBySegment) {
  ConversionFixture fx;
  std::string text = mappingHeader(3);
  text += fieldSection("PID_3", 20, "", "MRN") + fieldSection("PID_5", 20, "", "Name") +
          fieldSection("PV1_2", 20, "", "Class") + fieldSection("PV1_3", 20, "", "Empty");
  ASSERT_TRUE(fx.load(text));
  // The HL7 segment tag switch has no named setting: option flags A 0x1.
  fx.pass.mapping.formatBlock.setU32(mpr::format::kOptionFlagsA,
                                     fx.pass.mapping.formatBlock.optionFlagsA() | 0x1);
  const std::string in = fx.input({{"PID_3", "1"}, {"PID_5", "A&B"}, {"PV1_2", "I"}, {"PV1_3", ""}});
  ASSERT_EQ(fx.convert(in), kConvertDone);
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"),
            "<?xml version=\"1.0\"?>\r\n<HL7Message>\r\n   <PID>\r\n      <MRN>1</MRN>\r\n"
            "      <Name>A&B</Name>\r\n</PID>\r\n   <PV1>\r\n      <Class>I</Class>\r\n"
            "</PV1>\r\n</HL7Message>\r\n");
}

}  // namespace
}  // namespace morv::test
