// Arithmetic, number formatting, the comparisons, the counter arithmetic
// and the path checks of the file keywords, on their own.
#include "engine/transform/expression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/transform/rule_files.h"
#include "engine/transform/variables.h"

namespace morv {
namespace {

TEST(EvaluateExpression, TermsProductsQuotientsAndParentheses) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"2+3*4", 14},
      {"7/2", 3.5},
      {"10/0", 10},          // a division by zero leaves the term
      {"10/0*2", 20},
      {"-4+1", -3},          // a leading "-" negates the first term
      {"abc 5+3", 8},        // text before the first digit is skipped
      {"3x4", 12}, {"3X4", 12}, {"9\\3", 3},
      {"(2-5)*3", -9},       // the inner value is put back with its sign
      {"4*(2-5)", -12},      // a sign right after an operator belongs to the number
      {"4-(1-3)", 6},
      {"((1+1)*(2+2))/4", 2},
      {"1+2+3+4+5+6+7", 28},  // more than five terms are summed too
      {"(1+2", 3}, {"1+2)", 3},  // a bracket without its partner is dropped
      {"", 0}, {"none", 0},
      {"0.5*4", 2}, {".5+.25", 0.75},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(EvaluateExpression(c.text), c.expected) << c.text;
}

TEST(EvaluateExpression, NumbersTooLargeForADoubleGiveZero) {
  const std::string huge(400, '9');
  EXPECT_EQ(EvaluateExpression(huge), 0.0);
  EXPECT_EQ(EvaluateExpression(huge + "*0"), 0.0);          // inf * 0 would be NaN
  EXPECT_EQ(EvaluateExpression("1" + std::string(200, '0') + "*1" + std::string(200, '0')), 0.0);
  EXPECT_EQ(FormatDecimals(EvaluateExpression(huge), 2), "0.00");
}

TEST(EvaluateExpression, DeepAndLongExpressionsCostTheirLength) {
  // 200,000 nested brackets and 100,000 terms: each character is handled
  // once, so this runs in a blink rather than quadratic time.
  const std::string deep = std::string(200000, '(') + "2*3" + std::string(200000, ')') + "+1";
  EXPECT_DOUBLE_EQ(EvaluateExpression(deep), 7);
  std::string terms;
  for (int i = 0; i < 100000; ++i) terms += "(1)+";
  EXPECT_DOUBLE_EQ(EvaluateExpression(terms + "0"), 100000);
}

TEST(FormatDecimals, CutsAfterTheCountWithoutRounding) {
  const struct {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {3.5, 0, "3"}, {3.5, 2, "3.50"}, {3.999, 1, "3.9"}, {1.0 / 3, 6, "0.333333"},
      {1.0 / 3, 9, "0.333333"}, {-3.5, 0, "-3"}, {-0.4, 0, "0"}, {14, -1, "14"},
      {1e20, 0, "100000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDecimals(c.value, c.decimals), c.expected) << c.value;
}

TEST(LeadingInteger, ReadsLikeAtollButHoldsAtTheLimits) {
  bool digits = false, overflow = false;
  EXPECT_EQ(LeadingInteger("  -42abc", &digits, &overflow), -42);
  EXPECT_TRUE(digits);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(LeadingInteger("abc", &digits), 0);
  EXPECT_FALSE(digits);
  EXPECT_EQ(LeadingInteger("9223372036854775807", &digits, &overflow), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(overflow);
  EXPECT_EQ(LeadingInteger("-9223372036854775808", &digits, &overflow), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(overflow);
  EXPECT_EQ(LeadingInteger("99999999999999999999999", &digits, &overflow), std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(overflow);
  EXPECT_EQ(LeadingInteger("-99999999999999999999999", &digits, &overflow), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(overflow);
}

TEST(CompareKeyword, NumericAndTextFormsWithTheirOperands) {
  RuleVariables vars;
  vars.vv[0] = "10";
  vars.vv[1] = "";
  const struct {
    const char* key;
    bool expected;
  } cases[] = {
      {"IFNUMGREATER[10,9]", true},  {"IFSTRGREATER[10,9]", false},  // "1" sorts before "9"
      {"IFNUMLESS[10,9]", false},    {"IFSTRLESS[10,9]", true},
      {"IFNUMEQUAL[VV_1,10]", true}, {"IFNUMNOTEQUAL[VV_1,10]", false},
      {"IFNUMEQUAL[,9]", false},     {"IFNUMEQUAL[9,]", false},  // an empty operand is false
      {"IFNUMEQUAL[VV_2,0]", false},                               // empty after expansion
      {"IFSTREQUAL[abc,ABC]", true}, {"IFSTRLESS[ABC,abd]", true},
      {"ifnumgreater[-1,-2]", true}, {"IFNUMEQUAL[007x,7]", true},  // leading digits count
      {"IFNUMGREATER[99999999999999999999,1]", true},               // held at the limit
      {"IFNUMBIGGER[2,1]", false},   {"IFSTR", false}, {"IFNUMEQUAL[1,1", false},
      {"IFNUMEQUAL[1;1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareKeyword(c.key, vars), c.expected) << c.key;
}

TEST(FormatDuration, DaysHoursMinutesSecondsWithSign) {
  EXPECT_EQ(FormatDuration(90061), "+1d01h01m01s");
  EXPECT_EQ(FormatDuration(-61.9), "-0d00h01m01s");
  EXPECT_EQ(FormatDuration(0), "+0d00h00m00s");
  EXPECT_EQ(FormatDuration(1e300), "+46296296296296d07h06m40s");  // held at 4e18 seconds
}

TEST(UniqueCounterNumbers, StartEndAndWrap) {
  const struct {
    const char* argument;
    const char* last;
    std::int64_t expected;
  } cases[] = {
      {"1,3", "", 1}, {"1,3", "1", 2}, {"1,3", "3", 1},  // back to the start after the end
      {"5", "", 5},   {"5", "2", 5},   {"5", "9", 10},   // at least the start
      {"", "41", 42},  {"x,3", "2", 3},  {"x,3", "3", 1},  // the start is read only from a digit or blank
      {"3,2", "7", 8},                                    // an end below the start does not count
      {" 7", "", 7},   {"1,3", "garbage", 1},
      {"1", "4294967290", 1},                             // the default end
      {"1", "99999999999999999999", 1},                   // a number past 64 bits passes the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextCounterValue(c.last, ParseCounterRange(c.argument)), c.expected) << c.argument << " / " << c.last;
  }
}

TEST(RulePaths, VariablesMayNotClimbOutOrNameADrive) {
  RuleVariables vars;
  const struct {
    const char* argument;
    const char* vv1;
    bool accepted;
  } cases[] = {
      {"C:\\OUT\\VV_1.TXT", "A123", true},
      {"C:\\OUT\\VV_1.TXT", "..\\..\\etc\\passwd", false},
      {"C:\\OUT\\VV_1\\X.TXT", "..", false},
      {"C:\\OUT\\.VV_1\\X.TXT", ".", false},            // ".." made of rule text and data
      {"C:\\OUT\\VV_1", "D:\\ELSEWHERE", false},          // a drive inside the path
      {"C:VV_1", "\\etc\\passwd", false},                  // the root of the drive
      {"C:\\OUT\\VV_1", "SUB/FILE", true},                 // a sub-folder is inside
      {"VV_1\\X.TXT", "C:\\SHARE", true},                  // a value that begins the path names its folder
      {"VV_1\\X.TXT", "C:\\SHARE\\..\\..", false},
      {"C:\\OUT\\..\\LOG\\VV_1", "A", true},               // the rule's own steps are its business
      {"C:\\OUT\\VV_1", "A\tB", false},                    // control characters
      {"", "", false},
  };
  for (const auto& c : cases) {
    vars.vv[0] = c.vv1;
    std::string path, why;
    EXPECT_EQ(ExpandRulePath(vars, c.argument, &path, &why), c.accepted) << c.argument << " with " << c.vv1 << ": " << why;
  }
  // A variable's value too long for a path refuses the path instead of
  // being dropped from it (which would name another file).
  vars.ww[0] = std::string(240, 'a');
  std::string path, why;
  EXPECT_FALSE(ExpandRulePath(vars, "C:\\OUT\\WW_1WW_1", &path, &why));
  // The field's own text (CREATEDIRECTORY) is data as a whole.
  EXPECT_FALSE(CheckRulePath("C:\\IN\\..\\..\\X", ExpansionTrace{}, true, &why));
  EXPECT_TRUE(CheckRulePath("C:\\IN\\..\\..\\X", ExpansionTrace{}, false, &why));
}

TEST(RuleFiles, NamedBesideTheMapping) {
  EXPECT_EQ(BesideMapping("C:\\MAP\\LAB.MPR", "UCT"), "C:\\MAP\\LAB.UCT");
  EXPECT_EQ(BesideMapping("C:\\MAP.D\\LAB", "UCT"), "C:\\MAP.D\\LAB.UCT");
  EXPECT_EQ(FileVariablePath("/m/LAB.MPR", 7), "/m/LAB.FF7");
}

}  // namespace
}  // namespace morv
