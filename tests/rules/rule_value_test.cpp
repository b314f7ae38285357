// GetRuleValue: match modes, line ends, heading numbers, counter tokens.
#include "engine/rules/rule_file.h"

#include <gtest/gtest.h>

#include "engine/rules/mapping_context.h"
#include "platform/file.h"
#include "tests/rules/rules_fixture.h"

namespace morv {
namespace {

using test::RulesFixture;

// Order matters: in index mode the first key that begins with the keyword wins, so FIELDHEADING_3
// comes before FIELDHEADING and INDEXFILTER_10 before INDEXFILTER_1.
const char kRules[] =
    "THISINDEXISDESCENDING\r\n"
    "INDEXFILTER_10=ten\r\n"
    "INDEXFILTER_1=one\r\n"
    "FIELDHEADING_3=Heading three\r\n"
    "FIELDHEADING=plain heading\r\n"
    "OUTNAME1[2=name\r\n"
    "MESSAGEQUEUELABEL=ID<Counter_1>\r\n"
    "SEQ=<counter_7>-<Counter_0>\r\n"
    "CATHCOR_HL7GROUP2=group\r\n";

class RuleValueTest : public ::testing::Test {
 protected:
  // One field whose primary rules are kRules; `list` is that rule list's offset in the saved
  // mapping.
  RulesFixture fx{{{"A", "A", 20, kRules}}};
  std::uint32_t list = fx.ruleOffset(1);
};

TEST_F(RuleValueTest, PlainModeMatchesWholeKeysIndexModeMatchesPrefixes) {
  struct Case {
    const char* keyword;
    int mode;
    bool withKey;
    const char* value;
    const char* key;
  };
  // INDEXFILTER_1 yields "one", not "ten", because filter keys must match whole, so INDEXFILTER_10
  // is passed over.
  const Case cases[] = {
      {"fieldheading", 0, false, "plain heading", ""},            // whole key, case ignored
      {"FIELDHEADING", kIndexMode, false, "Heading three", ""},   // first key that begins so
      {"FIELDHEADING", 0, true, "Heading three", "FIELDHEADING_3"},  // a key buffer means index mode
      {"INDEXFILTER_1", kIndexMode, true, "one", "INDEXFILTER_1"},   // filters need the whole key
      {"OUTNAME1", 0, false, "", ""},                             // plain mode: no prefix match
      {"OUTNAME1", kIndexMode, false, "name", ""},
      {"NONE", kIndexMode, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    std::string value = "junk", key;
    // Mode 0 matches whole keys and kIndexMode matches prefixes; passing a key buffer also
    // switches to index mode and receives the key that matched.
    const int found = GetRuleValue(fx.ctx, list, &value, c.mode, c.keyword,
                                   c.withKey ? &key : nullptr);
    // On a miss the value is emptied rather than left as "junk".
    EXPECT_EQ(found, *c.value ? 1 : 0);
    EXPECT_EQ(value, c.value);
    if (c.withKey) {
      EXPECT_EQ(key, c.key);
    }
  }
}

TEST_F(RuleValueTest, DescendingIsOnlyTheExactKeyword) {
  std::string value;
  RuleValueInfo info;
  // The descending entry is reported through info.descending and returns an empty value.
  EXPECT_EQ(GetRuleValue(fx.ctx, list, &value, kIndexMode, "THISINDEXISDESCENDING", nullptr, &info), 1);
  EXPECT_TRUE(info.descending);
  EXPECT_EQ(value, "");
  // Another spelling does not take the entry; the lookup goes on past it.
  EXPECT_EQ(GetRuleValue(fx.ctx, list, &value, kIndexMode, "thisindexisdescending", nullptr, &info), 0);
  // info is cleared on each call, so a miss leaves descending false.
  EXPECT_FALSE(info.descending);
  EXPECT_EQ(GetRuleValue(fx.ctx, list, &value, kIndexMode, "THISINDEX", nullptr, &info), 0);
}

TEST_F(RuleValueTest, ModesAddTheirLineEnds) {
  struct Case {
    int mode;
    const char* value;
  };
  for (const Case& c : {Case{0, "name"}, Case{1, "name\r\n"}, Case{5, "name\r"},
                        Case{kIndexMode, "name"}}) {
    // Mode 1 appends CR LF, mode 5 appends CR alone, and modes 0 and kIndexMode append nothing.
    std::string value;
    ASSERT_EQ(GetRuleValue(fx.ctx, list, &value, c.mode, "OUTNAME1[2"), 1);
    EXPECT_EQ(value, c.value) << c.mode;
  }
}

TEST_F(RuleValueTest, HeadingNumbers) {
  struct Case {
    const char* keyword;
    int number;
  };
  // The trailing number of a heading or group key becomes headingNumber; a plain FIELDHEADING
  // counts as 1 and a non-heading key as 0.
  for (const Case& c : {Case{"FIELDHEADING_3", 3}, Case{"FIELDHEADING", 1},
                        Case{"CATHCOR_HL7GROUP2", 2}, Case{"INDEXFILTER_1", 0}}) {
    std::string value;
    RuleValueInfo info;
    ASSERT_EQ(GetRuleValue(fx.ctx, list, &value, 0, c.keyword, nullptr, &info), 1);
    EXPECT_EQ(info.headingNumber, c.number) << c.keyword;
  }
  std::string grouped;
  // The hook receives the value of a CATHCOR group key as it is read.
  fx.ctx.hooks.cathGroupValue = [&](std::string_view v) { grouped = std::string(v); };
  std::string value;
  GetRuleValue(fx.ctx, list, &value, 0, "CATHCOR_HL7GROUP2");
  EXPECT_EQ(grouped, "group");
}

TEST_F(RuleValueTest, CounterTokensCountFromTheirCounters) {
  std::string value;
  GetRuleValue(fx.ctx, list, &value, 0, "MESSAGEQUEUELABEL");
  // Each read of a token uses the counter and then advances it, giving ID0 and then ID1.
  EXPECT_EQ(value, "ID0");
  GetRuleValue(fx.ctx, list, &value, 0, "MESSAGEQUEUELABEL");
  EXPECT_EQ(value, "ID1");
  // Counter 7 is counter 0; only the first token of a value is replaced.
  GetRuleValue(fx.ctx, list, &value, 0, "SEQ");
  EXPECT_EQ(value, "0-<Counter_0>");
  fx.ctx.outputCounters[0] = 99;
  GetRuleValue(fx.ctx, list, &value, 0, "SEQ");
  EXPECT_EQ(value, "100-<Counter_0>");
  // Resetting the counters makes the label start again at ID0.
  fx.ctx.resetOutputCounters();
  GetRuleValue(fx.ctx, list, &value, 0, "MESSAGEQUEUELABEL");
  EXPECT_EQ(value, "ID0");
}

TEST_F(RuleValueTest, LongValuesAreCutAtOneHundredBytes) {
  // The key and 99 bytes plus CR LF would make 101 bytes; cutting at 100 keeps the 99 'v' and the
  // CR but drops the LF.
  RulesFixture longFx({{"A", "A", 20, "K=" + std::string(99, 'v') + "\r\n"}});
  std::string value;
  ASSERT_EQ(GetRuleValue(longFx.ctx, longFx.ruleOffset(1), &value, 1, "K"), 1);
  EXPECT_EQ(value, std::string(99, 'v') + "\r");
}

TEST_F(RuleValueTest, OffsetsOutsideTheFileReadAsEmptyLists) {
  std::string value;
  for (std::uint32_t offset : {0u, 100u, 1000000u}) {
    // An offset of 0, one inside the header, or one past the end of the file all read as an empty
    // list and give 0.
    EXPECT_EQ(GetRuleValue(fx.ctx, offset, &value, 0, "OUTNAME1[2"), 0) << offset;
  }
}

TEST_F(RuleValueTest, AMissingRuleFileIsLogged) {
  ASSERT_TRUE(platform::deleteFile(fx.ctx.rulePath()).isOk());
  // Drops what the context holds of the rule file, so this lookup has to find the file on disk.
  fx.ctx.ruleFile.invalidate();
  std::string value = "junk";
  EXPECT_EQ(GetRuleValue(fx.ctx, list, &value, 0, "OUTNAME1[2"), 0);
  EXPECT_EQ(value, "");
  // The failure is written to the early log in the folder, with the rule file's path.
  EXPECT_EQ(fx.earlyLog(), "Please check mapping file:\r\n" + fx.ctx.rulePath() + "\r\n");
}

}  // namespace
}  // namespace morv
