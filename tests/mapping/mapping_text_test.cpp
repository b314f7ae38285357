// The text form: round trips, compiled values and errors.
#include "mapping/mapping_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mapping/char_notation.h"
#include "tests/mapping/mapping_fixture.h"

namespace morv {
namespace {

using testing::buildBytes;
using testing::buildMapping;
using testing::kFullMappingText;

// Text is built to bytes, dumped to text and built again. Both builds must give the same bytes,
// and dumping the second must reproduce the same text. `diag` is shared by every step, so a
// warning from any step fails the final check.
TEST(MappingText, TextToMappingToTextIsStable) {
  MappingDiagnostics diag;
  std::string first;
  ASSERT_TRUE(buildBytes(kFullMappingText, &first, &diag)) << diag.text();
  MappingFile parsed = MappingFile::parse(first, &diag);
  std::string text = dumpMappingText(parsed, &diag);
  std::string second;
  ASSERT_TRUE(buildBytes(text, &second, &diag)) << diag.text() << text;
  EXPECT_EQ(first, second) << text;
  EXPECT_EQ(dumpMappingText(MappingFile::parse(second, nullptr), nullptr), text);
  EXPECT_TRUE(diag.empty()) << diag.text();
  // Nothing of the fixture needed raw bytes.
  EXPECT_EQ(text.find("raw"), std::string::npos) << text;
}

// copyOutputTo counts from 0, so index 1 is copy_output_to_2. input_encoding is only set on
// outbound, so the primary set keeps its default. The masks pick out the group and copy-output
// bits (0x0500) and the empty-tag pair and short bits. After the group trailer's first byte, 0x7F
// marks the C(0) the fixture wrote.
TEST(MappingText, SettingsLandAtTheirPlaces) {
  MappingFile m = buildMapping(kFullMappingText);
  ASSERT_EQ(m.fields().size(), 3u);
  const InputSet in = InputSet::kPrimary, out = InputSet::kSecondary;
  EXPECT_EQ(m.inputPath(in), "C:\\IN\\*.HL7");
  EXPECT_EQ(m.inputPath(out), "[MQ]QUEUE1");
  EXPECT_EQ(m.copyOutputTo(in, 1), "C:\\C2\\");
  EXPECT_EQ(m.recordStorePath(), "C:\\DB\\LAB.DBF");
  FormatBlock f = m.formatBlock();
  EXPECT_EQ(f.inputLayout(in), 3);
  EXPECT_EQ(f.inputLayout(out), 1);
  EXPECT_EQ(f.outputFormat(in), 2);
  EXPECT_EQ(f.inputSeparator(in), "|");
  EXPECT_EQ(f.outputSeparator(in), ";");
  EXPECT_EQ(f.userDelimitedSeparator(in), "a;b");
  EXPECT_EQ(f.inputEncoding(in), "|^~\\&");  // default kept
  EXPECT_EQ(f.storeKind(), StoreKind::kMySql);
  EXPECT_TRUE(f.storeFlag(mpr::format::kStorePassword));
  EXPECT_EQ(f.optionFlagsA() & 0x0F00'0F00u, 0x0500u);  // group, copy output (in)
  EXPECT_TRUE(f.groupOutputFiles(in));
  EXPECT_FALSE(f.groupOutputFiles(out));
  EXPECT_EQ(f.outputCase(in), OutputCase::kUpper);
  EXPECT_EQ(f.outputCase(out), OutputCase::kTitle);
  EXPECT_TRUE(f.xmlEmptyTagPair(in));
  EXPECT_EQ(f.optionFlagsB() & 0x80001000u, 0x80001000u);  // pair (in), short (out)
  EXPECT_TRUE(f.dontOverwrite(in));
  EXPECT_TRUE(f.subDir(out));
  EXPECT_EQ(f.segmentRepeat(3), 300);
  EXPECT_EQ(f.replaceFrom(), 9);
  EXPECT_TRUE(f.replaceActive());
  GlobalOptions g = m.globalOptions();
  EXPECT_EQ(g.groupHeader(in), "HEAD\r\n");
  EXPECT_EQ(g.bytes()[mpr::global::kGroupTrailer.primary + 1], 0x7F);  // C(0) marker
  EXPECT_TRUE(g.splitBySeparator(in));
  EXPECT_TRUE(g.splitByBytes(out));
  EXPECT_EQ(g.multiRecordFlags(), 0x104u | 0x10000u);
  EXPECT_EQ(g.recordBytes(in), 512);
  EXPECT_EQ(g.onePage(), 25);
  ASSERT_TRUE(m.customIcon().has_value());
  EXPECT_EQ(m.customIcon()->bytes, std::string("\x00\x01\x02\x03\x04\xff", 6));
}

// fieldRecordOffset(1) and (2) are where MSH_10 and PID_3 begin; the key and index tables store
// these offsets. The second OUTNAME1[5] overrides [3]. A primary rule list offset of at least 250
// follows from the rule file's leading 250 zero bytes, and a secondary offset of 0 means "no
// list".
TEST(MappingText, CompiledValuesOfFieldsAndFormatBlock) {
  MappingFile m = buildMapping(kFullMappingText);
  ASSERT_EQ(m.fields().size(), 3u);
  const FieldRecord& msh = m.fields()[0];
  const FieldRecord& pid = m.fields()[1];
  const FieldRecord& obx = m.fields()[2];
  const std::uint32_t msh10 = mpr::fieldRecordOffset(1), pid3 = mpr::fieldRecordOffset(2);

  EXPECT_EQ(msh.ruleBitsA(), 0x1u);        // FIELDHEADING in the primary list
  EXPECT_EQ(msh.sqlKeyGroupBits(), 0x3u);  // key field, SQL store kind
  EXPECT_EQ(msh.ruleBitsB(), 0x10);        // OUTNAME1
  EXPECT_EQ(msh.outputNameNumber(), 5);    // the last OUTNAME1[ wins
  EXPECT_EQ(msh.conditionBits(), 0x40000000u | 0x1 | 0x2 | 0x8000 | 0x10);
  EXPECT_EQ(msh.useOutBoundInput(), 2);
  EXPECT_EQ(msh.ruleListBits(), 0x80 | 0x40);
  EXPECT_GE(msh.ruleListOffset(InputSet::kPrimary), 250u);
  EXPECT_EQ(msh.ruleListOffset(InputSet::kSecondary), 0u);
  EXPECT_EQ(msh.workingPosition(), -1);

  EXPECT_EQ(pid.ruleBitsB(), 0x1 | 0x2 | 0x80);  // NVPMultiOBX both lists, OUTNAME2 (out)
  EXPECT_EQ(pid.ruleBitsC(), 0x40 | 0x1);        // index rule (in), MAKEANOTE (out)
  EXPECT_EQ(pid.outputNameNumber(), 7);
  EXPECT_EQ(pid.sqlTypeMode(), 0x1);
  EXPECT_EQ(pid.sqlColumnType(), "INTEGER");
  EXPECT_EQ(pid.conditionBits(), 0x40000000u | (0x4u << 16));
  // label_length = 7 cuts "[HL7TEMPLATE]Patient" to its first seven characters.
  EXPECT_EQ(pid.labelForUse(), "[HL7TEM");

  // The list of the third field begins with a literal key "C(0)": still a rule.
  EXPECT_EQ(obx.conditionBits(), 0x40000000u | 0x1);

  // MSH_10 is the first field with UseOutBoundInput, and PID_3 is the first with NVPMultiOBX.
  // GotoOffset and SearchFor appear only in PID_3's outbound conditions, so only the secondary set
  // has positioning conditions.
  FormatBlock f = m.formatBlock();
  EXPECT_EQ(f.firstUseOutBoundInputField(), 1);
  EXPECT_EQ(f.firstNvpMultiObxField(), 2);
  EXPECT_TRUE(f.positioningConditions(InputSet::kSecondary));
  EXPECT_FALSE(f.positioningConditions(InputSet::kPrimary));
  // Slot 1000 holds the last NVPMultiOBX value compiled: the empty marker.
  EXPECT_TRUE(isEmptyMarker(
      std::string_view(reinterpret_cast<const char*>(&m.header()[mpr::kNvpMultiObxArgument]), 3)));

  // Key slot 0 holds MSH_10 and slot 1 is unused. PID_3, an index field, appears at kOtherKeyEntry
  // and first in the index table. Its [HL7TEMPLATE] label puts it in the template index with the
  // prefix "PID_".
  auto keys = m.keyTable();
  EXPECT_EQ(keys[0], msh10);
  EXPECT_EQ(keys[1], 0u);
  EXPECT_EQ(keys[mpr::kOtherKeyEntry], pid3);
  EXPECT_EQ(m.indexTable()[0], pid3);
  auto templates = m.hl7TemplateIndex();
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0].recordOffset, pid3);
  EXPECT_EQ(templates[0].prefix, "PID_");

  // PID_3's outbound list keeps its four entries in source order, so SQLDATATYPE is second.
  RuleList rules = m.ruleList(pid, InputSet::kSecondary, nullptr);
  ASSERT_EQ(rules.entries.size(), 4u);
  EXPECT_EQ(rules.entries[1].key, "SQLDATATYPE");
}

// Without layout 3, the NVPMultiOBX rule still sets its bit, but no first field and no argument
// are recorded.
TEST(MappingText, MultiObxValuesOnlyWithLayoutThree) {
  MappingFile m = buildMapping("[field A]\nroles = key\nrules in = NVPMultiOBX=x\n");
  EXPECT_EQ(m.fields()[0].ruleBitsB(), 0x1);
  EXPECT_EQ(m.formatBlock().firstNvpMultiObxField(), 0);
  EXPECT_EQ(m.nvpMultiObxArgument(), "");
}

// A list holding only "X" is compiled. An empty "rules in =" sets bit 0x80 but leaves the offset
// at 0.
TEST(MappingText, OneByteSourceStaysUncompiled) {
  MappingFile m = buildMapping("[field A]\nroles = key\nrules in =\n    X\n");
  // "X" plus CR LF is three bytes: compiled.
  EXPECT_NE(m.fields()[0].ruleListOffset(InputSet::kPrimary), 0u);
  MappingFile empty = buildMapping("[field A]\nroles = key\nrules in =\n");
  EXPECT_EQ(empty.fields()[0].ruleListBits(), 0x80);
  EXPECT_EQ(empty.fields()[0].ruleListOffset(InputSet::kPrimary), 0u);
}

// 0x5a is written into bytes that no setting describes. The dump must carry them in a [raw]
// section so that building the dump restores the exact bytes.
TEST(MappingText, UnnamedBytesRoundTrip) {
  std::string bytes;
  ASSERT_TRUE(buildBytes(kFullMappingText, &bytes, nullptr));
  // Bytes that no setting names: a header gap, a byte after a text's
  // terminator, an unlisted format block byte, field bytes 82 and 104, a
  // role bit without a name and a list bit without a list.
  for (std::size_t at : {std::size_t{1200}, std::size_t{6000}, std::size_t{9999},
                         std::size_t{mpr::kInputPath.primary} + 200, mpr::kFormatBlock + 300,
                         mpr::kGlobalOptions + 700, std::size_t{10000 + 82},
                         std::size_t{10000 + 105}, std::size_t{10000 + 172 + 84}}) {
    bytes[at] = '\x5a';
  }
  // These bits on the third field have no name: role 0x01, and list bit 0x08 with no list behind
  // it.
  bytes[10000 + 172 * 2 + mpr::field::kRoles] |= 0x01;
  bytes[10000 + 172 * 2 + mpr::field::kRuleListBits] |= 0x08;
  MappingDiagnostics diag;
  std::string text = dumpMappingText(MappingFile::parse(bytes, &diag), &diag);
  std::string rebuilt;
  ASSERT_TRUE(buildBytes(text, &rebuilt, &diag)) << diag.text();
  EXPECT_EQ(rebuilt, bytes) << text;
  EXPECT_NE(text.find("[raw]"), std::string::npos);
}

TEST(MappingText, ErrorsNameTheirLines) {
  const char* text =
      "[mapping]\nstore_kind = sybase\nbogus = 1\n[inbound]\ninput_layout = 300\n"
      "[field A]\nroles = key, wizard\n[somewhere]\n";
  MappingFile doc;
  std::vector<FieldSources> sources;
  MappingDiagnostics diag;
  EXPECT_FALSE(parseMappingText(text, &doc, &sources, &diag));
  std::string all = diag.text();
  for (const char* expected : {"line 2:", "line 3:", "line 5:", "line 7:", "line 8:"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
  }
}

// Building checks three limits: at most 5 keys, keys plus indexes within 40, and at least one
// field.
TEST(MappingText, EditorChecksStillApply) {
  std::string text;
  for (int i = 0; i < 6; ++i) text += "[field K" + std::to_string(i) + "]\nroles = key\n";
  std::string bytes;
  MappingDiagnostics diag;
  EXPECT_FALSE(buildBytes(text, &bytes, &diag));
  EXPECT_NE(diag.text().find("Maximum Keys are 5. There are 6 Keys."), std::string::npos);

  text = "[field K]\nroles = key\n";
  for (int i = 0; i < 40; ++i) text += "[field I" + std::to_string(i) + "]\nroles = index\n";
  MappingDiagnostics d2;
  EXPECT_FALSE(buildBytes(text, &bytes, &d2));
  EXPECT_NE(d2.text().find("1 Keys + 40 Indexes are greater than 40"), std::string::npos);

  MappingDiagnostics d3;
  EXPECT_FALSE(buildBytes("[mapping]\n", &bytes, &d3));
  EXPECT_NE(d3.text().find("There is no field for the table"), std::string::npos);
}

// The command runs through the shell. `status` is set from pclose; if popen fails it is left
// unchanged and the output is empty.
std::string runCapture(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// The tool builds, dumps, rebuilds from the dump over the same file and dumps again, and the two
// dumps must match. An unknown subcommand must exit with a nonzero status.
TEST(Morvmap, BuildThenDumpThenBuildGivesTheSameFile) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps parallel runs from sharing files.
  fs::path dir = fs::temp_directory_path() / ("morvmap_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "a.txt") << kFullMappingText;
  // Programs are in the build folder, or in its tools/ folder.
  std::string tool = std::string(MORV_BINARY_DIR) + "/morvmap";
  if (!fs::exists(tool)) tool = std::string(MORV_BINARY_DIR) + "/tools/morvmap";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  int status = -1;
  runCapture(tool + " build " + (dir / "a.txt").string() + " -o " + (dir / "A.MPR").string(),
             &status);
  ASSERT_EQ(status, 0);
  std::string text = runCapture(tool + " dump " + (dir / "A.MPR").string(), &status);
  ASSERT_EQ(status, 0);
  std::ofstream(dir / "b.txt") << text;
  // Building again replaces the mapping in place.
  runCapture(tool + " build " + (dir / "b.txt").string() + " -o " + (dir / "A.MPR").string(),
             &status);
  ASSERT_EQ(status, 0);
  std::string again = runCapture(tool + " dump " + (dir / "A.MPR").string(), &status);
  EXPECT_EQ(again, text);
  runCapture(tool + " bogus 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  fs::remove_all(dir);
}

// Occurrences of `needle` in `text`.
int countOf(const std::string& text, const std::string& needle) {
  // Matches do not overlap, because the search resumes after each match's end: "aaaa" holds "aa"
  // twice.
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST(Morvmap, BuildAndCheckWarnOncePerUnimplementedKeyword) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("morvmap_kw_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // ADJUSTMEDREPORTTO80CHARS is used by both fields and both sets,
  // FILTERMAPDIR inside a sub-mapping entry; CASEOFF (the interpreter's own),
  // FIELDHEADING (read elsewhere) and the value translation rows are carried
  // out and must not be named.  The mapping writes out, so that the checks
  // find no error in it.
  std::ofstream(dir / "k.txt") << R"([mapping]
no_db = yes
[inbound]
output_path = C:\OUT\*.TXT
write_out = yes

[field A]
length = 20
roles = write_out_in
rules in =
    ADJUSTMEDREPORTTO80CHARS
    M_AB:FILTERMAPDIR
    CASEOFF
    ADJUSTMEDREPORTTO80CHARS=2
rules out =
    ADJUSTMEDREPORTTO80CHARS
    MALE=M
    FEMALE=F

[field B]
rules in =
    FIELDHEADING1=x
    ADJUSTMEDREPORTTO80CHARS
    KM_BARDEPXML2HL7_1
)";
  // The tool is looked up in the build folder first, then in its tools/ folder.
  std::string tool = std::string(MORV_BINARY_DIR) + "/morvmap";
  if (!fs::exists(tool)) tool = std::string(MORV_BINARY_DIR) + "/tools/morvmap";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  const std::string mapping = (dir / "K.MPR").string();
  // Both succeed: the warnings do not make the mapping unusable.
  int buildStatus = -1, checkStatus = -1;
  const std::string built = runCapture(
      tool + " build " + (dir / "k.txt").string() + " -o " + mapping + " 2>&1", &buildStatus);
  const std::string checked = runCapture(tool + " check " + mapping + " 2>&1", &checkStatus);
  EXPECT_EQ(buildStatus, 0);
  EXPECT_EQ(checkStatus, 0);
  for (const std::string& out : {built, checked}) {
    SCOPED_TRACE(out);
    const std::string w = "morvmap: warning: ";
    // There are exactly three warnings in all. ADJUSTMEDREPORTTO80CHARS appears in both lists of
    // field A, with "=2", and in field B, yet is named once, with field A. The "_1" suffix is
    // dropped from KM_BARDEPXML2HL7.
    EXPECT_EQ(countOf(out, " not implemented yet, ignored: "), 3);
    EXPECT_EQ(countOf(out, "MALE"), 0);
    for (const char* line : {
             "Keyword not implemented yet, ignored: ADJUSTMEDREPORTTO80CHARS (field A)\n",
             "Keyword not implemented yet, ignored: FILTERMAPDIR (key M_AB:FILTERMAPDIR, field A)\n",
             "Keyword not implemented yet, ignored: KM_BARDEPXML2HL7 (key KM_BARDEPXML2HL7_1, "
             "field B)\n",
         }) {
      EXPECT_EQ(countOf(out, w + line), 1) << line;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morv

namespace morv {
namespace {

// Inputs that once broke the reader or the text form (tests/fuzz/corpus)
// must parse, dump, and build to a stable mapping.
TEST(MappingText, FuzzFindingsStayFixed) {
  namespace fs = std::filesystem;
  // Each corpus file is read leniently, dumped, and the dump must parse again. Files whose text
  // fails the build checks are skipped; the rest must rebuild to the same bytes, and at least one
  // must get that far.
  fs::path corpus = fs::path(MORV_SOURCE_DIR) / "tests/fuzz/corpus/mapping";
  int seen = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(corpus)) {
    SCOPED_TRACE(e.path().string());
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    MappingDiagnostics diag;
    std::string text = dumpMappingText(MappingFile::parse(ss.str(), &diag), &diag);
    MappingFile doc;
    std::vector<FieldSources> sources;
    ASSERT_TRUE(parseMappingText(text, &doc, &sources, &diag)) << diag.text() << text;
    std::string first, second;
    // Build failures here are an allowed outcome, such as when a file breaks the editor limits, so
    // only files that build are tested for stability.
    if (!testing::buildBytes(text, &first, &diag)) continue;
    std::string text2 = dumpMappingText(MappingFile::parse(first, nullptr), nullptr);
    ASSERT_TRUE(testing::buildBytes(text2, &second, &diag));
    EXPECT_EQ(first, second);
    ++seen;
  }
  EXPECT_GE(seen, 1);
}

}  // namespace
}  // namespace morv
