// Telling a mapping file from its text form and from any other file, before
// anything reads it as a mapping.
#include "mapping/mapping_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "mapping/layout.h"
#include "mapping/mapping_file.h"

namespace morv {
namespace {

// Classification sees only the first kHeaderSize bytes plus the total size. Text form is accepted
// after ";" or "#" comments, blank lines or leading spaces. A "#" heading followed by prose is not
// accepted. Cut headers, long text without NUL, an ELF program, a control byte at 500 in the
// second input path and all-0xFF data are all rejected.
TEST(MappingKind, ClassifiesByContent) {
  const std::string mapping = MappingFile::makeNew().serialize();
  std::string elf = mapping;
  elf.replace(0, 8, std::string("\x7F" "ELF\x02\x01\x01\x00", 8));
  std::string damagedSecond = mapping;
  damagedSecond[500] = '\x03';
  struct Case {
    const char* what;
    std::string bytes;
    MappingFileKind kind;
  } cases[] = {
      {"a new mapping", mapping, MappingFileKind::kMapping},
      {"empty", "", MappingFileKind::kEmpty},
      {"text form", "; lab\r\n\r\n[mapping]\r\nno_db = yes\r\n", MappingFileKind::kText},
      {"text form, field first", "  [field PID_3]\nlength = 5\n", MappingFileKind::kText},
      {"text form after # comments", "# made by hand\n[inbound]\n", MappingFileKind::kText},
      {"markdown mentioning a section", "# Notes\nSee:\n[mapping]\n", MappingFileKind::kNotMapping},
      {"header cut short", mapping.substr(0, 5000), MappingFileKind::kNotMapping},
      {"a long text without NUL", std::string(20000, 'a'), MappingFileKind::kNotMapping},
      {"a program", elf, MappingFileKind::kNotMapping},
      {"control bytes in the second input path", damagedSecond, MappingFileKind::kNotMapping},
      {"all 0xFF", std::string(mpr::kHeaderSize + 500, '\xFF'), MappingFileKind::kNotMapping},
  };
  for (const Case& c : cases) {
    // substr stops at the end of the string, so inputs shorter than the header are passed whole.
    const std::string head = c.bytes.substr(0, mpr::kHeaderSize);
    EXPECT_EQ(classifyMappingBytes(head, static_cast<std::int64_t>(c.bytes.size())), c.kind)
        << c.what;
  }
}

// A real mapping gets an empty message. The text form's message must show the build command for
// that path.
TEST(MappingKind, MessagesNameThePathAndTheRemedy) {
  EXPECT_EQ(mappingKindMessage(MappingFileKind::kMapping, "A.MPR"), "");
  EXPECT_EQ(mappingKindMessage(MappingFileKind::kMissing, "A.MPR"), "mapping file not found: A.MPR");
  const std::string text = mappingKindMessage(MappingFileKind::kText, "a.txt");
  EXPECT_NE(text.find("run morvmap build a.txt -o"), std::string::npos) << text;
  EXPECT_EQ(mappingKindMessage(MappingFileKind::kNotMapping, "X"), "not a mapping file: X");
}

}  // namespace
}  // namespace morv
