// Rule-source compiling, character notation and bounded rule-list reading.
#include "mapping/rule_list.h"

#include <gtest/gtest.h>

#include <string>

#include "mapping/char_notation.h"
#include "mapping/layout.h"

namespace morv {
namespace {

using namespace std::string_literals;

TEST(RuleSource, CompilesLinesIntoEntries) {
  struct Case {
    std::string source, key, value;
  };
  const std::string key45(45, 'K');
  const Case cases[] = {
      {"CUTFROM=5\r\n", "CUTFROM", "5"},
      {"NOVALUE\r\n", "NOVALUE", ""},
      {"TRAILING=\r\n", "TRAILING", ""},
      {"A=b=c\n", "A", "b=c"},  // cut at the first "="
      {"SEP=C(13)C(10)\r\n", "SEP", "\r\n"},
      {"MARK=C(0)\r\n", "MARK", std::string(kEmptyMarker)},  // stored as 00 7F 21
      {"MARK=C(0)C(0)tail\r\n", "MARK", std::string(kEmptyMarker)},
      {"AB=AC(0)B\r\n", "AB", "AB"},  // a NUL inside drops out
      {"V=" + std::string(120, 'x') + "\r\n", "V", std::string(99, 'x')},
      {key45 + "=v\r\n", std::string(39, 'K'), "v"},
      {key45 + "\r\n", std::string(40, 'K'), ""},
      {"KC(65)=C(999)\r\n", "KA", "C(999)"},  // not notation: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    RuleList list = compileRuleSource(c.source);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].key, c.key);
    EXPECT_EQ(list.entries[0].value, c.value);
    EXPECT_FALSE(list.endsWithEmptyKey);
  }
}

TEST(RuleSource, EmptyMarkerBytesAndRestoredText) {
  RuleList list = compileRuleSource("MARK=C(0)\r\n");
  std::string bytes = encodeRuleEntry(list.entries[0]);
  ASSERT_EQ(bytes.size(), 140u);
  EXPECT_EQ(bytes.substr(40, 4), "\0\x7f!\0"s);
  EXPECT_EQ(list.entries[0].text(), "");  // readers that take a string see it empty
  EXPECT_EQ(ruleListToSource(list), "MARK=C(0)\r\n");
}

TEST(RuleSource, KeyOfFortyBytesWithoutValueHasNoTerminator) {
  RuleList list = compileRuleSource(std::string(45, 'K') + "\r\n");
  std::string bytes = encodeRuleEntry(list.entries[0]);
  EXPECT_EQ(bytes.substr(0, 40), std::string(40, 'K'));
  // Read back, the key is bounded by its width.
  RuleList back = readRuleList(std::string(250, '\0') + encodeRuleList(list), 250, nullptr);
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].key, std::string(40, 'K'));
}

TEST(RuleSource, EightySixLinesGiveEightyFiveEntries) {
  std::string source;
  for (int i = 1; i <= 86; ++i) source += "K" + std::to_string(i) + "=v\r\n";
  RuleList list = compileRuleSource(source);
  ASSERT_EQ(list.entries.size(), 85u);
  EXPECT_EQ(list.entries.back().key, "K85");
  std::string block = encodeRuleList(list);
  EXPECT_EQ(block.size(), 4u + 85 * 140);
}

TEST(RuleSource, EmptyLineEndsTheList) {
  RuleList first = compileRuleSource("\r\nCUTFROM=5\r\n");
  EXPECT_TRUE(first.entries.empty());
  EXPECT_TRUE(first.endsWithEmptyKey);
  // The terminator is stored: one entry with an empty key.
  std::string block = encodeRuleList(first);
  ASSERT_EQ(block.size(), 4u + 140);
  EXPECT_EQ(block.substr(4), std::string(140, '\0'));

  RuleList middle = compileRuleSource("A=1\r\n\r\nB=2\r\n");
  ASSERT_EQ(middle.entries.size(), 1u);
  EXPECT_TRUE(middle.endsWithEmptyKey);
  EXPECT_EQ(ruleListToSource(middle), "A=1\r\n\r\n");
}

TEST(RuleSource, SourceTextRoundTripsThroughTheList) {
  const std::string sources[] = {
      "A=1\r\nB\r\nC=C(9)x C(13)C(10)\r\n",
      "LIT=C(C(52))\r\n",          // stored as the literal text "C(4)"
      "KC(61)Y=v\r\n",             // an "=" inside a key
      "M=C(0)\r\nNOVAL C(5)\r\n",  // a key without value is kept literally
      "  SPACED = v \r\n",
  };
  for (const std::string& s : sources) {
    SCOPED_TRACE(s);
    RuleList once = compileRuleSource(s);
    RuleList twice = compileRuleSource(ruleListToSource(once));
    EXPECT_EQ(encodeRuleList(twice), encodeRuleList(once));
  }
}

TEST(CharNotation, BothWays) {
  EXPECT_EQ(resolveCharNotation("C(124)C(94)"), "|^");
  EXPECT_EQ(resolveCharNotation("C(0)"), std::string(kEmptyMarker));
  EXPECT_EQ(resolveCharNotation("C(12"), "C(12");
  EXPECT_EQ(resolveCharNotation("c(65)"), "c(65)");
  EXPECT_EQ(toCharNotation("\t|\x7f"), "C(9)|C(127)");
  EXPECT_EQ(toCharNotation(kEmptyMarker), "C(0)");
  EXPECT_EQ(resolveCharNotation(toCharNotation("C(65)")), "C(65)");
}

// A rule file with one list of two entries at offset 250.
std::string sampleRuleFile() {
  return std::string(250, '\0') + encodeRuleList(compileRuleSource("A=1\r\nB=2\r\n"));
}

TEST(RuleListReader, ReadsWithinTheFileOnly) {
  std::string file = sampleRuleFile();
  MappingDiagnostics diag;
  RuleList ok = readRuleList(file, 250, &diag);
  ASSERT_EQ(ok.entries.size(), 2u);
  EXPECT_TRUE(diag.empty());

  // Offset 0 is "no list"; offsets past the end read as empty with a note.
  EXPECT_TRUE(readRuleList(file, 0, nullptr).empty());
  for (std::uint32_t off : {static_cast<std::uint32_t>(file.size()), 0xFFFFFFF0u,
                            static_cast<std::uint32_t>(file.size() - 2)}) {
    MappingDiagnostics d;
    EXPECT_TRUE(readRuleList(file, off, &d).empty());
    EXPECT_FALSE(d.empty());
  }

  // A length word larger than the file: the whole entries that exist are read.
  std::string big = file;
  big[250] = '\xff';
  big[251] = '\xff';
  big[252] = '\xff';
  MappingDiagnostics d;
  EXPECT_EQ(readRuleList(big, 250, &d).entries.size(), 2u);
  EXPECT_FALSE(d.empty());

  // Every prefix of the file reads without reaching past it.
  for (std::size_t n = 0; n <= file.size(); ++n) {
    RuleList part = readRuleList(std::string_view(file).substr(0, n), 250, nullptr);
    EXPECT_LE(part.entries.size(), 2u);
  }
}

}  // namespace
}  // namespace morv
