// HL7 input: the element names of the scan, the segment-driven reader and
// the element lookup, which must name the same text as the scan.
#include "engine/rules/mapping_context.h"
#include "tests/input/input_fixture.h"

namespace morv::test {
namespace {

// The message mixes CR and CR LF line ends and repeats PID, NTE and OBX, which exercises the
// segment numbering. The file holds exactly these bytes, so located offsets index straight into
// this string.
const std::string kMessage =
    "MSH|^~\\&|SENDAPP|FAC|||20240101||ADT^A01|CTRL1|P|2.3\r"
    "PID|1||12345||DOE^JOHN~ALIAS^X&Y||19700101|M|||||555~666\r"
    "PID|2||67890\r\n"
    "NTE|1||first note\r"
    "NTE|2||second note\r"
    "OBX|1|NM|A||v1\r"
    "OBX|2|NM|B||v2\r"
    "OBX|3|NM|C||v3";  // the last segment has no line end

class Hl7Test : public InputFixture {};

// MSH counts its fields one higher than other segments, because the field separator is itself
// MSH_1. In "MSH|^~\\&|SENDAPP" the separator is MSH_1, the encoding characters are MSH_2 and
// SENDAPP is MSH_3. In "PID|1||12345", by contrast, 12345 is PID_3.
TEST_F(Hl7Test, ScanNamesEveryElement) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"MSH_1", "|"},
      {"MSH_2", "^~\\&"},
      {"MSH_3", "SENDAPP"},           // the field after the encoding characters
      {"MSH_9", "ADT^A01"},
      {"MSH_9_2", "A01"},
      {"MSH_10", "CTRL1"},
      {"PID_3", "12345"},
      {"PID_3_1", "12345"},           // a field without components is component 1
      {"PID_3_1_1", "12345"},
      {"PID23", "67890"},             // the second PID: base-36 suffix
      {"PID_5_1", "DOE"},
      {"PID_5_2", "JOHN~ALIAS"},      // third-level parts inside a component
      {"PID_5_2_1", "JOHN"},
      {"PID_5_2_2", "ALIAS"},
      {"PID_5_3_2", "Y"},             // "&" reads as the third-level separator
      {"PID_13", "555~666"},          // repetition character in a plain field is text
      {"NTE_3", "first note"},
      {"NTE23", "second note"},
      {"OBX_5", "v1"},
      {"002_5", "v2"},                // repeated OBX segments are numbered
      {"003_5", "v3"},
      {"003_3", "C"},
      {"PID_99", "<none>"},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  fields(names, /*byLabel=*/false);
  const std::string path = input("A.HL7", kMessage);
  // The scan writes inputPosition and inputLength into each table entry. It still returns kRead
  // when some names, such as PID_99, are never found.
  ASSERT_EQ(LocateHl7Fields(readerContext(pass), path), ReadOutcome::kRead);
  for (const auto& c : cases) EXPECT_EQ(located(c.name, kMessage), c.text) << c.name;
  // The second PID did not overwrite the first.
  EXPECT_EQ(located("PID_3", kMessage), "12345");
}

// LookupHl7Element reads a single segment line held in memory rather than the file. The same name
// on the same line must give the text the scan locates.
TEST_F(Hl7Test, LookupGivesTheSameTextAsTheScan) {
  const struct {
    const char* line;
    const char* name;
    const char* text;
  } cases[] = {
      {"MSH|^~\\&|SENDAPP|FAC", "MSH_1", "|"},
      {"MSH|^~\\&|SENDAPP|FAC", "MSH_2", "^~\\&"},
      {"MSH|^~\\&|SENDAPP|FAC", "MSH_2_1", ""},
      {"MSH|^~\\&|SENDAPP|FAC", "MSH_3", "SENDAPP"},
      {"MSH|^~\\&|SENDAPP|FAC", "MSH_4", "FAC"},
      {"PID|1||DOE^JOHN~ALIAS^X&Y", "PID_3", "DOE^JOHN~ALIAS^X&Y"},
      {"PID|1||DOE^JOHN~ALIAS^X&Y", "PID_3_2", "JOHN~ALIAS"},
      {"PID|1||DOE^JOHN~ALIAS^X&Y", "PID_3_2_2", "ALIAS"},
      {"PID|1||DOE^JOHN~ALIAS^X&Y", "PID_3_3_1", "X"},
      {"PID|1||A~B", "PID_3", "A~B"},
      {"PID|1||A~B", "PID_3_1_1", "A~B"},
      {"PID|1||A~B", "PID_3_1_2", ""},
      {"OBX|3|NM|C||v3", "003_5", "v3"},
      {"OBX|3|NM|C||v3", "OBX_9", ""},
      {"PID|1", "PID_0", ""},
  };
  for (const auto& c : cases) {
    // Starting from "stale" shows that an absent element overwrites the value with an empty string
    // instead of leaving the old text.
    std::string value = "stale";
    LookupHl7Element(readerContext(pass), c.line, c.name, &value);
    EXPECT_EQ(value, c.text) << c.line << " " << c.name;
  }
  std::string value;
  // Field 0 is not an element, so besides emptying the value the call returns false.
  EXPECT_FALSE(LookupHl7Element(readerContext(pass), "PID|1", "PID_0", &value));
  // The trailing argument caps the copied text: field 2 of "PID|1|ABCDEF" is ABCDEF, cut to its
  // first 3 characters.
  EXPECT_TRUE(LookupHl7Element(readerContext(pass), "PID|1|ABCDEF", "PID_2", &value, 3));
  EXPECT_EQ(value, "ABC");
}

// The one-field table has no entry for msh_10, yet slot 1 still receives CTRL1 during the scan,
// and slot 0 receives 12345 from the first PID.
TEST_F(Hl7Test, ScanCapturesKeyValues) {
  fields({"PID_3"}, false);
  KeyTable& keys = pass.store.keys();
  keys.slots[0].fieldIndex = 0;
  keys.slots[0].name = "PID_3";
  keys.slots[1].fieldIndex = 1;
  keys.slots[1].name = "msh_10";  // names compare without regard to case
  ASSERT_EQ(LocateHl7Fields(readerContext(pass), input("K.HL7", kMessage)), ReadOutcome::kRead);
  EXPECT_EQ(keys.slots[0].value, "12345");
  EXPECT_EQ(keys.slots[1].value, "CTRL1");
}

// The encoding characters are stored in the primary input's format block before the scan. Worked
// through: in "PID!1!A@B$C%D", PID_2 is A@B$C%D, its component 2 is B$C%D, and that splits into B,
// C and D.
TEST_F(Hl7Test, DelimitersFourAndFiveAndTheDoubleByteOption) {
  // Custom encoding characters: field '!', component '@', third level '#',
  // with '$' and '%' read as '#'.
  pass.mapping.formatBlock.setText(mpr::format::kInputEncoding.of(InputSet::kPrimary), 10, "!@#$%");
  const std::string data = "PID!1!A@B$C%D\rZZZ!\x81!X@Y\r";
  fields({"PID_2_2_2", "PID_2_2_3", "ZZZ_1", "ZZZ_2_2"}, false);
  ASSERT_EQ(LocateHl7Fields(readerContext(pass), input("D.HL7", data)), ReadOutcome::kRead);
  EXPECT_EQ(located("PID_2_2_2", data), "C");
  EXPECT_EQ(located("PID_2_2_3", data), "D");
  EXPECT_EQ(located("ZZZ_1", data), "\x81");
  // The same file is scanned a second time with the option on, so that 0x81 counts as the lead
  // byte of a two-byte character.
  pass.input.options.doubleByte = true;
  ASSERT_EQ(LocateHl7Fields(readerContext(pass), input("D.HL7", data)), ReadOutcome::kRead);
  // The byte after 0x81 is not a separator: field 1 runs on.
  EXPECT_EQ(located("ZZZ_1", data), "\x81!X@Y");
}

// Only bounds are checked: whatever a damaged input yields, every located range must end inside
// that input's data.
TEST_F(Hl7Test, BrokenInputsLocateWhatTheyHoldWithoutOverrun) {
  fields({"PID_3", "MSH_3", "ABC_1"}, false);
  std::string noise;
  // Stepping by 131, an odd number, modulo 256 reaches every byte value, separators and line ends
  // included.
  for (int i = 0; i < 200000; ++i) noise.push_back(static_cast<char>((i * 131) % 256));
  const std::string cases[] = {
      "PID|1||123",                                  // truncated
      "MS",                                          // a segment name cut short
      std::string("PID|1|\0\0|12\0", 13),            // NUL bytes
      noise,                                         // binary noise
      std::string(1 << 20, 'A'),                     // a megabyte without line ends
      "\r\n\r\n|||^^^&&&\r",                         // separators without segments
  };
  for (const std::string& data : cases) {
    EXPECT_EQ(LocateHl7Fields(readerContext(pass), input("B.HL7", data)), ReadOutcome::kRead);
    for (const char* name : {"PID_3", "MSH_3", "ABC_1"}) {
      const FieldTableEntry* e = field(name);
      ASSERT_NE(e, nullptr);
      if (e->inputPosition >= 0) {
        EXPECT_LE(static_cast<std::size_t>(e->inputPosition) + e->inputLength, data.size());
      }
    }
  }
  EXPECT_EQ(LocateHl7Fields(readerContext(pass), input("T.HL7", "PID|1||123")), ReadOutcome::kRead);
  EXPECT_EQ(located("PID_3", "PID|1||123"), "123");
  // A path with no file behind it returns kFailedNow rather than kRead.
  EXPECT_EQ(LocateHl7Fields(readerContext(pass), dir.file("NONE.HL7")), ReadOutcome::kFailedNow);
}

// Occurrence 1 keeps the underscore, so the first PID stays PID_3. Later occurrences are written
// in base 36 with digits 0-9 and then A-Z; for example 37 = 1×36 + 1 gives "11".
TEST_F(Hl7Test, SegmentSuffixIsBase36) {
  const std::pair<int, const char*> cases[] = {{1, "_"}, {2, "2"}, {9, "9"}, {10, "A"},
                                               {35, "Z"}, {36, "10"}, {37, "11"}};
  for (const auto& [n, suffix] : cases) EXPECT_EQ(SegmentSuffix(n), suffix) << n;
}

TEST_F(Hl7Test, SegmentLinesFindTheirTemplateAndCountRepeats) {
  // This maps segment names to template numbers. A segment with no entry, such as MSH, comes back
  // with template -1.
  pass.mapping.hl7TemplateIndex = {{10172, "PID"}, {10344, "OBX"}};
  // The trailing CR and CR LF add empty lines, which are skipped, so only the eight segments of
  // kMessage are returned.
  const std::string path = input("S.HL7", kMessage + "\r\r\n");
  platform::File in;
  ASSERT_TRUE(platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                                   platform::Disposition::kOpenExisting, &in)
                  .isOk());
  std::vector<std::pair<std::string, std::int64_t>> lines;
  std::vector<int> repeats;
  std::int64_t offset = 0;
  std::string line;
  std::int64_t tpl = 0;
  // currentRepeat is pass state carried from line to line, so it is reset before the first read.
  ResetSegmentRepeats(readerContext(pass));
  // Each call returns 1 for a line read and moves offset past that line's end. Any other return
  // ends the loop.
  while (ReadSegmentLine(readerContext(pass), in, &offset, &line, &tpl) == 1) {
    lines.emplace_back(line.substr(0, 3), tpl);
    repeats.push_back(pass.input.currentRepeat);
  }
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], std::make_pair(std::string("MSH"), std::int64_t{-1}));
  EXPECT_EQ(lines[2], std::make_pair(std::string("PID"), std::int64_t{10172}));
  EXPECT_EQ(lines[7], std::make_pair(std::string("OBX"), std::int64_t{10344}));
  EXPECT_EQ(repeats[7], 3);  // the third OBX
}

TEST_F(Hl7Test, LongSegmentLinesAreCutAndQuotedLinesClassified) {
  // The first line is a 9000-byte OBX segment. The next two are quoted, comma-separated records
  // with three items and with two items.
  std::string data = "OBX|" + std::string(9000, 'x') + "\r\"1\",\"OBR\",\"A\"\r\"2\",\"B\"\r";
  const std::string path = input("L.HL7", data);
  platform::File in;
  ASSERT_TRUE(platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                                   platform::Disposition::kOpenExisting, &in)
                  .isOk());
  // With quotedSegments on, the three-item line is expected to start with OBR, its second item,
  // and the two-item line to start with OBX.
  pass.input.options.quotedSegments = true;
  std::int64_t offset = 0, tpl = 0;
  std::string line;
  ASSERT_EQ(ReadSegmentLine(readerContext(pass), in, &offset, &line, &tpl), 1);
  // The over-long segment is cut to kMaxSegmentLine, and the next call still begins at the
  // following line.
  EXPECT_EQ(line.size(), kMaxSegmentLine);
  ASSERT_EQ(ReadSegmentLine(readerContext(pass), in, &offset, &line, &tpl), 1);
  EXPECT_EQ(line.substr(0, 3), "OBR");
  ASSERT_EQ(ReadSegmentLine(readerContext(pass), in, &offset, &line, &tpl), 1);
  EXPECT_EQ(line.substr(0, 3), "OBX");
  EXPECT_EQ(ReadSegmentLine(readerContext(pass), in, &offset, &line, &tpl), 0);
}

}  // namespace
}  // namespace morv::test
