// The encoding keywords: ENCRYPTFIELD, DECODEB64 / DECODE into a file beside
// the output, and the related files of the OUTPUTRELATEDINPUTFILE family
// (which file, refusals, embedding, backup and release).
#include "engine/transform/encoding_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/log.h"
#include "engine/transform/base64.h"
#include "engine/transform/related_file.h"
#include "platform/file.h"
#include "tests/support/temp_folder.h"
#include "tests/transform/transform_fixture.h"

namespace morv {
namespace {

// Each case gets a 100-character buffer, so room never limits it. The result is always one
// character longer than the text because a check character goes in front: the three characters
// "abc" become the four characters "[CZa".
TEST(ScrambleField, PutsACheckCharacterInFrontAndShiftsLettersAndDigits) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"abc", "[CZa"},
      {"12345", "D?>E7I"},
      {"Hello World", "E?:GkL LJKI["},  // blank kept; first ten upper-cased
      {"zzzzzzzzzzzz", "?=;AWC=;A?C]["},  // results of 123 and more lose 75
      {"AJ", "$Fe"},                       // a "^" is written as "$"
      {"A", "K3"},
      {"\xe9\xe9\xe9" "a", "\xe9,\xe9\xe9" "F"},  // bytes above 0x7F count as negative
      {"\xe9\xe9\xe9\xe9\xe9\xe9" "0", "\xe9\xe9\xe9\xe9\x14\xe9\xe9\x19"},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    // ScrambleField rewrites the string in place and returns whether it did, so the text is
    // checked after the call.
    EXPECT_TRUE(ScrambleField(&t, 100)) << c.text;
    EXPECT_EQ(t, c.expected) << c.text;
  }
}

// A text of n characters needs a buffer of at least n + 1 to take the check character. An empty
// text is refused whatever the buffer, and a refused text must come back unchanged.
TEST(ScrambleField, LeavesTextsThatCannotGrowAlone) {
  const struct {
    std::string text;
    std::size_t buffer;
  } cases[] = {{"", 100}, {"a", 1}, {"abc", 3}, {"abcd", 3}};
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_FALSE(ScrambleField(&t, c.buffer)) << c.text;
    EXPECT_EQ(t, c.text);
  }
  std::string t = "abc";
  // With a buffer of 4, "abc" plus its check character fills every place, which is the smallest
  // size that succeeds for three characters.
  EXPECT_TRUE(ScrambleField(&t, 4));  // the text grows into the last place
  EXPECT_EQ(t, "[CZa");
}

// TransformRun builds one field whose rule is the given text, and applied() runs that rule on a
// value and returns what the field then holds.
TEST(EncryptFieldRule, ScramblesThePendingResultOrTheText) {
  test::TransformRun r("ENCRYPTFIELD\r\n");
  EXPECT_EQ(r.applied("abc"), "[CZa");
  // With valueCapacity equal to the text's own length the scramble refuses, and the rule leaves
  // the value as it was rather than failing the field.
  r.call.valueCapacity = 3;  // no room for the check character
  EXPECT_EQ(r.applied("abc"), "abc");
}

// Each case sets the output to OUT.HL7 in a temporary folder. The decoded bytes go to a file with
// the output's name and the rule's extension, and the field value becomes empty once the file is
// written.
TEST(DecodeRule, WritesTheDecodedBytesBesideTheOutputAndEmptiesTheValue) {
  test::TempFolder dir;
  // The explicit length of 12 keeps the embedded zero byte in the data, and the control and high
  // bytes check that the file holds the raw bytes.
  const std::string bytes("%PDF\0\x01\xff tail", 12);
  const struct {
    const char* rule;
    std::string value;
    const char* file;
  } cases[] = {
      {"DECODEB64=PDF", Base64Encode(bytes), "OUT.PDF"},
      // Names are compared without regard to case: this replaces OUT.PDF.
      {"DECODEB64=.pdf", Base64Encode(bytes).insert(8, "\r\n"), "OUT.PDF"},
      {"DECODEHEX=BIN", "2550444600" "01ff207461696c", "OUT.BIN"},
      {"DECODE=.BIN", "2550444600" "01FF207461696C", "OUT.BIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    test::TransformRun r(std::string(c.rule) + "\r\n");
    r.conv.finalPath = dir.file("OUT.HL7");
    EXPECT_EQ(r.applied(c.value), "");
    EXPECT_EQ(dir.read(c.file), bytes);
  }
  {
    // Ten characters is the longest extension accepted; the eleven-character one is refused in the
    // next test.
    test::TransformRun r("DECODEB64=ABCDEFGHIJ\r\n");  // the longest extension
    r.conv.finalPath = dir.file("OUT.HL7");
    EXPECT_EQ(r.applied("YWJj"), "");
    EXPECT_EQ(dir.read("OUT.ABCDEFGHIJ"), "abc");
  }
  // An existing target is replaced.
  test::TransformRun r("DECODEB64=TXT\r\n");
  r.conv.finalPath = dir.file("OUT.HL7");
  // The old content is longer than the new, so reading back exactly "new" shows the file was
  // truncated and not just overwritten from the start.
  dir.write("OUT.TXT", "old and longer");
  EXPECT_EQ(r.applied("bmV3"), "");
  EXPECT_EQ(dir.read("OUT.TXT"), "new");
}

TEST(DecodeRule, AValueThatCannotBeDecodedIsKeptAndNamedInTheLog) {
  test::TempFolder dir;
  const struct {
    const char* rule;
    const char* value;
    const char* logLine;
  } cases[] = {
      {"DECODEB64=PDF", "YWJj*ZA==", "Not correct character to decode for Base64"},
      {"DECODEB64=PDF", "YWJjZ", "Not correct character to decode for Base64"},
      {"DECODEHEX=PDF", "41x", "Not correct character to decode for hexadecimal"},
  };
  // A failed decode must keep the original value, must leave no file, and must log both the cause
  // and that the value was kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.value);
    test::TransformRun r(std::string(c.rule) + "\r\n");
    r.conv.finalPath = dir.file("OUT.HL7");
    EXPECT_EQ(r.applied(c.value), c.value);  // nothing is lost: the value goes on
    EXPECT_FALSE(dir.exists("OUT.PDF"));     // and no partial file stands for it
    EXPECT_NE(r.log().find(c.logLine), std::string::npos) << r.log();
    EXPECT_NE(r.log().find("Value kept, not decoded into: "), std::string::npos);
  }
  {
    // Without finalPath there is no output to place the file beside, so the value is kept and the
    // log names the field, here FLD.
    test::TransformRun r("DECODEB64=PDF\r\n");  // no output: nothing to put it beside
    EXPECT_EQ(r.applied("YWJj"), "YWJj");
    EXPECT_NE(r.log().find("the conversion has no output: field FLD"), std::string::npos) << r.log();
  }
  // An empty extension, extensions with path separators or "..", and an eleven-character extension
  // are all refused before decoding, so the value stays.
  for (const char* ext : {"", "..\\X", "A/B", "ABCDEFGHIJK"}) {
    test::TransformRun r(std::string("DECODEB64=") + ext + "\r\n");
    r.conv.finalPath = dir.file("OUT.HL7");
    EXPECT_EQ(r.applied("YWJj"), "YWJj") << ext;
    EXPECT_NE(r.log().find("Decode extension not usable, value kept"), std::string::npos) << ext;
  }
}

// Keys are matched without regard to case, as the lower-case row shows. 2B64 sets base64, 2HEX
// leaves it false, and BACKUP and IFEXIST are separate suffixes that can be combined.
TEST(RelatedFile, KeysSayEncodingBackupAndIfExist) {
  const struct {
    const char* key;
    bool base64, backup, ifExist;
  } cases[] = {
      {"OUTPUTRELATEDINPUTFILE", false, false, false},
      {"OUTPUTRELATEDINPUTFILE2B64", true, false, false},
      {"OUTPUTRELATEDINPUTFILE2B64BACKUP", true, true, false},
      {"OUTPUTRELATEDINPUTFILE2HEXBACKUP", false, true, false},
      {"OUTPUTRELATEDINPUTFILE2B64BACKUPIFEXIST", true, true, true},
      {"outputrelatedinputfile2b64ifexist", true, false, true},
      {"OUTPUTRELATEDINPUTFILEIFEXIST", false, false, true},
      {"OUTPUTRELATEDINPUTFILE2HEX", false, false, false},
  };
  for (const auto& c : cases) {
    const RelatedFileKey k = ParseRelatedFileKey(c.key);
    EXPECT_EQ(k.base64, c.base64) << c.key;
    EXPECT_EQ(k.backup, c.backup) << c.key;
    EXPECT_EQ(k.ifExist, c.ifExist) << c.key;
  }
}

// An argument is an extension put on the input's own name, and the value is then ignored. Without
// an argument, the value names a file that must resolve into the input's folder. A refusal empties
// the result and fills the refusal text, while an empty value yields no file and no message.
TEST(RelatedFile, PathsFromTheArgumentOrFromAValueInTheInputsFolder) {
  const std::string input = "C:\\IN\\A0001.HL7";
  const struct {
    const char* argument;
    const char* value;
    const char* expected;  // "" with a refusal when `refused`
    bool refused;
  } cases[] = {
      {"PDF", "", "C:\\IN\\A0001.PDF", false},
      {".pdf", "ignored", "C:\\IN\\A0001.pdf", false},
      {"", "IMG1.TIF", "C:\\IN\\IMG1.TIF", false},
      {"", "  C:\\IN\\IMG1.TIF \r\n", "C:\\IN\\IMG1.TIF", false},
      {"", "c:/in/IMG1.TIF", "C:\\IN\\IMG1.TIF", false},  // same folder, other spelling
      {"", "", "", false},                                 // nothing named: no file, no message
      {"", "C:\\SECRET\\KEY.PEM", "", true},
      {"", "..\\OUT\\X.HL7", "", true},
      {"", "C:\\IN\\..\\IN\\X", "", true},
      {"", "/etc/passwd", "", true},
      {"", "C:\\IN\\", "", true},
      {"", "..", "", true},
      {"..\\X", "", "", true},
      {"ABCDEFGHIJ", "", "C:\\IN\\A0001.ABCDEFGHIJ", false},  // 10 characters: the longest
      {"ABCDEFGHIJK", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.argument) + "|" + c.value);
    std::string refusal;
    // The refusal string is reused across calls, so only the cases where it is expected non-empty
    // prove that a message was written.
    EXPECT_EQ(RelatedFilePath(input, c.argument, c.value, &refusal), c.expected);
    EXPECT_EQ(!refusal.empty(), c.refused) << refusal;
  }
  // "C:\IN\" is six characters, so a 249-character name makes a 255-character path that is
  // accepted, while 250 characters is refused as too long.
  std::string refusal;
  EXPECT_EQ(RelatedFilePath(input, "", std::string(250, 'x'), &refusal), "");
  EXPECT_NE(refusal.find("too long"), std::string::npos);
  EXPECT_EQ(RelatedFilePath(input, "", std::string(249, 'x'), &refusal), "C:\\IN\\" + std::string(249, 'x'));
}

// The rule never changes the value; it only records a related file in the outcome, with its base64
// and backup flags, for the output to embed later. A missing file is still recorded unless the key
// has IFEXIST, and a value outside the input's folder records nothing and is logged with the field
// name.
TEST(RelatedFile, TheRuleSetsUpTheEmbeddingOrLogsTheRefusal) {
  test::TempFolder dir;
  dir.write("A.TIF", "image");
  const struct {
    const char* rule;
    const char* value;
    std::size_t files;
    bool base64, backup;
    const char* logged;
  } cases[] = {
      {"OUTPUTRELATEDINPUTFILE2B64=TIF", "v", 1, true, false, ""},
      {"OUTPUTRELATEDINPUTFILE2HEXBACKUP=TIF", "v", 1, false, true, ""},
      {"OUTPUTRELATEDINPUTFILE2B64=PDF", "v", 1, true, false, ""},  // missing: the output will say so
      {"OUTPUTRELATEDINPUTFILE2B64IFEXIST=PDF", "v", 0, true, false, ""},
      {"OUTPUTRELATEDINPUTFILE2B64IFEXIST=TIF", "v", 1, true, false, ""},
      {"OUTPUTRELATEDINPUTFILE2B64", "A.TIF", 1, true, false, ""},
      {"OUTPUTRELATEDINPUTFILE2B64", "/etc/passwd", 0, true, false,
       "Related file refused, not in the input's folder: /etc/passwd (field FLD)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    test::TransformRun r(std::string(c.rule) + "\r\n");
    r.setInput(dir.file("A.HL7"));
    EXPECT_EQ(r.applied(c.value), c.value);  // the value itself is left alone
    // ASSERT ends the case before relatedFiles[0] is read when the count differs, so an empty list
    // is never indexed.
    ASSERT_EQ(r.outcome.relatedFiles.size(), c.files);
    if (c.files == 1) {
      EXPECT_EQ(r.outcome.relatedFiles[0].base64, c.base64);
      EXPECT_EQ(r.outcome.relatedFiles[0].backup, c.backup);
    }
    if (*c.logged != '\0') {
      EXPECT_NE(r.log().find(c.logged), std::string::npos) << r.log();
    }
  }
}

// Joins every piece EmbedRelatedFile hands to the callback into one string and reports its result
// through ok; the error text is not used.
std::string embedded(const RelatedFileEmbedding& file, bool* ok) {
  std::string out;
  std::string error;
  *ok = EmbedRelatedFile(file, [&out](std::string_view piece) { out.append(piece); }, &error);
  return out;
}

TEST(RelatedFile, EmbeddingWritesBase64OrHexOfTheWholeFile) {
  test::TempFolder dir;
  std::string data;
  // 500 bytes cycling through 0..250 must give 1000 lower-case hex digits, two per byte, starting
  // 00 01 02 03.
  for (int i = 0; i < 500; ++i) data.push_back(static_cast<char>(i % 251));
  dir.write("R500.BIN", data);
  bool ok = false;
  const std::string hex = embedded({dir.file("R500.BIN"), false, false}, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(hex.size(), 1000u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  // Larger than one read: the pieces join into one continuous text.
  std::string big;
  // 100001 bytes is more than one read, so matching Base64Encode of the whole file shows that the
  // pieces add no padding or breaks where they join.
  for (int i = 0; i < 100001; ++i) big.push_back(static_cast<char>((i * 31) >> 3));
  dir.write("BIG.BIN", big);
  EXPECT_EQ(embedded({dir.file("BIG.BIN"), true, false}, &ok), Base64Encode(big));
  EXPECT_TRUE(ok);
  // A missing file fails and writes nothing, while an empty file succeeds with empty output.
  EXPECT_EQ(embedded({dir.file("NONE.BIN"), true, false}, &ok), "");
  EXPECT_FALSE(ok);
  dir.write("EMPTY.BIN", "");
  EXPECT_EQ(embedded({dir.file("EMPTY.BIN"), true, false}, &ok), "");
  EXPECT_TRUE(ok);
}

// The second argument is the engine folder that holds the backup folder. With backup set, the file
// moves to BACKUP/KORIMAGE under it; without backup, it is removed and no copy is made.
TEST(RelatedFile, ReleaseBacksUpWhenAskedAndKeepsAFileWhoseBackupFailed) {
  test::TempFolder dir;
  EngineLog log(dir.path() + "/");
  dir.write("IN/A.TIF", "tif bytes");
  EXPECT_TRUE(ReleaseRelatedFile({dir.file("IN/A.TIF"), true, true}, dir.path(), &log));
  EXPECT_FALSE(dir.exists("IN/A.TIF"));
  EXPECT_EQ(dir.read("BACKUP/KORIMAGE/A.TIF"), "tif bytes");

  dir.write("IN/B.TIF", "b");
  EXPECT_TRUE(ReleaseRelatedFile({dir.file("IN/B.TIF"), true, false}, dir.path(), &log));
  EXPECT_FALSE(dir.exists("IN/B.TIF"));
  EXPECT_FALSE(dir.exists("BACKUP/KORIMAGE/B.TIF"));

  // An engine folder where no backup folder can be made: the file stays.
  dir.write("BLOCKED", "a file, not a folder");
  dir.write("IN/C.TIF", "c");
  // A plain file at the engine folder path blocks making the backup folder, so release returns
  // false and the input file stays; a null log is accepted.
  EXPECT_FALSE(ReleaseRelatedFile({dir.file("IN/C.TIF"), true, true}, dir.file("BLOCKED"), nullptr));
  EXPECT_EQ(dir.read("IN/C.TIF"), "c");
}

}  // namespace
}  // namespace morv
