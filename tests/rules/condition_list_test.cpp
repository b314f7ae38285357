// Condition lists: the record tests, their combination rules, the
// positioning entries and the two matchers.
#include "engine/rules/condition_list.h"

#include <gtest/gtest.h>

#include "engine/rules/mapping_context.h"
#include "engine/run/pass_state.h"
#include "mapping/mapping_text.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/support/temp_folder.h"

namespace morv::test {
namespace {

struct Case {
  const char* source;  // condition source, one entry per line
  const char* value;
  int expected;
  const char* store = "";
};

int evaluate(const Case& c, std::string* value, char* mark = nullptr) {
  *value = c.value;
  return EvaluateConditions(compileRuleSource(c.source), value, c.store, mark);
}

TEST(ConditionListTest, TestsAndTheirComparisons) {
  const Case cases[] = {
      {"NotEmpty", "", 0},
      {"SEG_NotEmpty", "", -1},
      {"NotEmpty", "x", 1},
      {"Empty", "", 1},
      {"EqualTo=12", "12.9", 1},           // whole numbers
      {"GreaterThan=12", "12.9", 1},       // fractions
      {"LessThan=12", "12.9", 0},
      {"GreaterThan=Smith", "Turner", 1},  // text over the argument's length
      {"GreaterThan=Smith", "Smith", 0},
      {"GreaterThan=Smith", "SMITHSON", 0},
      {"EqualTo=Smith", "smithers", 1},
      {"EqualTo", "", 1},                  // both empty
      {"NotEqualTo=A", "B", 1},
      {"NotEqualTo=A", "a", 0},
      {"GreaterOrEqualTo=5", "5", 1},
      {"LessThanOrEqualTo=5", "6", 0},
      {"Range=10|20", "10", 1},
      {"Range=10|20", "15", 1},
      {"Range=10|20", "20", 1},
      {"Range=10|20", "9", 0},
      {"Range=10|20", "21", 0},
      {"Range!=10|20", "15", 0},
      {"Range!=10|20", "21", 1},
      {"Range1=B~D", "C", 1},               // any key beginning "Range"; last split char
      {"MUSTBENUMERIC", "1A", 1},          // only the first character
      {"MUSTBEALPHA", "A1", 1},
      {"MUSTBEEXACTSTRING=A#?-", "a7x-", 1},
      {"MUSTBELENGTH=5", "12345", 1},
      {"MUSTBELENGTH=5", "1234", 0},
      {"GreaterThan=VALUE_IN_DB", "anything", 1, ""},
      {"GreaterThan=VALUE_IN_DB", "B", 1, "A"},
      {"GreaterThan=VALUE_IN_DB", "A", 0, "B"},
      {"UseOutBoundInput=2\nGotoOffset=5\nSomethingElse", "", 1},  // not tests
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(evaluate(c, &value), c.expected) << c.source << " on \"" << c.value << "\"";
  }
}

TEST(ConditionListTest, FailedPatternTestsClearTheValue) {
  const Case cases[] = {
      {"MUSTBENUMERIC", "A1", 0},
      {"MUSTBEALPHA", "1A", 0},
      {"MUSTBEEXACTSTRING=##", "1", 0},  // shorter than the pattern
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(evaluate(c, &value), 0) << c.source;
    EXPECT_EQ(value, "") << c.source;
  }
  std::string value;
  evaluate({"MUSTBENUMERIC", "1A", 1}, &value);
  EXPECT_EQ(value, "1A");
}

TEST(ConditionListTest, CombinationRules) {
  const Case cases[] = {
      // Either-or entries: one that holds makes the list hold.
      {"OR_EqualTo=A\nOR_EqualTo=B", "Bravo", 1},
      {"OR_EqualTo=A\nOR_EqualTo=B", "Charlie", 0},
      {"OR_NotEmpty\nOR_Empty", "", 1},
      // A false either-or result lets a following either-or entry decide...
      {"OR_Empty\nOR_EqualTo=x", "x", 1},
      // ...but a following plain entry ends the list with false.
      {"OR_Empty\nNotEmpty", "x", 0},
      // Plain entries must all hold.
      {"NotEmpty\nMUSTBELENGTH=2", "ab", 1},
      {"NotEmpty\nMUSTBELENGTH=2", "abc", 0},
      // The first EqualTo that holds ends the list at once.
      {"EqualTo=a\nEmpty", "a", 1},
      // A failed plain EqualTo alone does not stop the list, but with no
      // EqualTo holding the list fails at the end.
      {"EqualTo=a\nEqualTo=b", "b", 1},
      {"EqualTo=a\nNotEmpty", "b", 0},
      // TakeFalseBelow inverts what follows.
      {"TakeFalseBelow\nEmpty", "x", 1},
      {"TakeFalseBelow\nEmpty", "", 0},
      {"NotEmpty\nTakeFalseBelow\nEqualTo=q", "x", 1},
      // The SEG_ result depends on the last entry tested.
      {"NotEmpty\nSEG_Empty", "x", -1},
      {"SEG_Empty\nNotEmpty", "", 0},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(evaluate(c, &value), c.expected) << c.source << " on \"" << c.value << "\"";
  }
}

TEST(ConditionListTest, ConditionMarkIsHandedOver) {
  std::string value;
  char mark = 'x';
  EXPECT_EQ(evaluate({"[k]NotEmpty", "", 0}, &value, &mark), 0);
  EXPECT_EQ(mark, 'K');
  EXPECT_EQ(evaluate({"[R]OR_Empty\nOR_NotEmpty", "v", 1}, &value, &mark), 1);
  EXPECT_EQ(mark, 'R');
  EXPECT_EQ(evaluate({"NotEmpty", "v", 1}, &value, &mark), 1);
  EXPECT_EQ(mark, 0);
}

TEST(ConditionListTest, PositioningEntries) {
  std::string text(200, '.');
  text[120] = 'X';
  text[150] = 'x';
  text.replace(20, 5, "Alpha");
  const struct {
    const char* source;
    std::int64_t expected;
  } cases[] = {
      {"GotoOffset=100\nSearchFor[2]=X", 151},
      {"GotoOffset=100\nSearchForInclude[2]=X", 150},
      {"GotoOffset=100\nSearchFor[3]=X", -1},
      {"SearchFor[0]=alpha", 25},                   // n below 1 counts as 1
      {"SearchFor[1]=Beta{?ALPHA", 25},              // alternatives
      {"SearchForInclude[1]=zz{?ph", 22},
      {"SearchForWild[1]=Al~??a", 25},               // wild card of two characters
      {"SearchForWildInclude[1]=Q~?{?lph", 21},      // an alternative of a wild pattern
      {"SearchForWild[1]=Alpha", -1},               // no marker never matches
      {"GotoOffset=30\nSearchFor[1]=Alpha", -1},
      {"GotoOffset=7", 7},
      {"NotEmpty", -1},
      {"SearchFor[1]=\nGotoOffset=9", -1},           // an empty argument ends the list
      {"GotoOffset=500\nSearchFor[1]=X", -1},
  };
  for (const auto& c : cases) {
    std::int64_t position = 0;
    EXPECT_EQ(LocateInText(compileRuleSource(c.source), &position, text), c.expected) << c.source;
  }
}

TEST(ConditionListTest, Matchers) {
  EXPECT_EQ(MatchAlternatives("ab{?abc", "abcd"), 2);  // the first that matches
  EXPECT_EQ(MatchAlternatives("x{?ABC", "abcd"), 3);
  EXPECT_EQ(MatchAlternatives("x{?y", "abcd"), -1);
  EXPECT_EQ(MatchAlternatives("x{?", "abcd"), 0);       // an empty alternative
  EXPECT_EQ(MatchWild("a~?c", "abc"), 3);
  EXPECT_EQ(MatchWild("a~???e", "abcde"), 5);
  EXPECT_EQ(MatchWild("a~?c", "ab"), -1);               // the text ends first
  EXPECT_EQ(MatchWild("a~?c{?zz", "zz"), 2);
  EXPECT_EQ(MatchWild("plain", "plain"), -1);
}

TEST(ConditionListTest, FieldCheckReadsTheConditionFileOfTheMapping) {
  TempFolder dir;
  PassState pass;
  pass.log = EngineLog(dir.path());
  const std::string path = dir.file("C.MPR");
  MappingDiagnostics diag;
  ASSERT_TRUE(buildMappingFromText(R"([inbound]
input_layout = 1
[field A]
conditions in =
    [K]NotEmpty
[field B]
length = 5
[field C]
conditions in =
    MUSTBENUMERIC
)",
                                   path, &diag))
      << diag.text();
  ASSERT_GE(UnpackCompanions(path), 1);
  LoadMappingHeader(pass.mapping, path);
  ASSERT_EQ(BuildFieldTable(pass.mapping), 3);
  const FieldTableEntry* a = pass.mapping.fieldTable.entry(2);
  const FieldTableEntry* b = pass.mapping.fieldTable.entry(3);
  const ConditionContext conditions{pass.mapping, pass.log};
  char action = 0;
  EXPECT_EQ(CheckFieldConditions(conditions, *a, std::string_view(""), &action), 0);
  EXPECT_EQ(action, 'K');
  EXPECT_EQ(CheckFieldConditions(conditions, *a, std::string_view("v"), &action), 1);
  EXPECT_EQ(CheckFieldConditions(conditions, *b, std::string_view(""), &action), 1);  // no list
  // A value held in a string is cleared in place by a failed pattern test.
  const FieldTableEntry* c = pass.mapping.fieldTable.entry(4);
  std::string value = "x1";
  EXPECT_EQ(CheckFieldConditions(conditions, *c, value, &action), 0);
  EXPECT_EQ(value, "");

  // A condition file that went away: the check holds and says so in the log.
  ASSERT_TRUE(platform::deleteFile(pass.mapping.conditionPath()).isOk());
  RevalidateConditionFile(conditions);
  EXPECT_EQ(CheckFieldConditions(conditions, *a, std::string_view(""), &action), 1);
  std::string log;
  ASSERT_TRUE(platform::readWholeFile(dir.file("MORV.log"), &log).isOk());
  EXPECT_NE(log.find("Please check condition file:\r\n" + pass.mapping.conditionPath()),
            std::string::npos);
}

}  // namespace
}  // namespace morv::test
