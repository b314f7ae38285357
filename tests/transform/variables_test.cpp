/*
 * Tests the substitution of VV_, WW_, FF_ and GETKEEP references in text, how the size limit drops
 * whole references but cuts plain text, and the exact-name lookup of one variable.
 */
#include "engine/transform/variables.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

// Indexes are zero-based: vv[0] is VV_1, vv[14] is VV_15, ww[29] is WW_30. FF_ expands only where
// its present flag is set.
TEST(ExpandVariables, ReplacesReferencesAndKeepsOtherText) {
  RuleVariables vars;
  vars.vv[0] = "ONE";
  vars.vv[14] = "FIFTEEN";
  vars.ww[29] = "W30";
  vars.ff[1] = "F2";
  vars.ffPresent[1] = true;
  vars.ff[2] = "F3-absent";
  vars.keptInput = "KEPT";
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a VV_1 b", "a ONE b"},
      {"VV_15x", "FIFTEENx"},
      {"VV_16", "V_16"},  // out of range: the first character goes
      {"VV_0", "V_0"},
      {"WW_30/FF_2/FF_3", "W30/F2/FF_3"},  // FF_3 is not present: copied as text
      {"<GETKEEP>", "<KEPT>"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandVariables(vars, c.text, 100), c.expected) << c.text;
}

// VV_1 would add 6 characters after "ab" and pass the size of 6, so it is dropped and "cd" still
// fits. Plain text is cut at the size.
TEST(ExpandVariables, DropsAReferenceThatWouldOverflowAndStopsPlainTextAtTheSize) {
  RuleVariables vars;
  vars.vv[0] = "123456";
  EXPECT_EQ(ExpandVariables(vars, "abVV_1cd", 6), "abcd");
  EXPECT_EQ(ExpandVariables(vars, "abcdefgh", 5), "abcde");
}

// The lookup ignores case, rejects trailing text and stops at VV_15 and WW_30.
TEST(ExpandVariables, NamedVariablesNeedAnExactName) {
  RuleVariables vars;
  vars.vv[2] = "three";
  ASSERT_NE(namedVariable(vars, "VV_3"), nullptr);
  EXPECT_EQ(*namedVariable(vars, "vv_3"), "three");
  EXPECT_EQ(namedVariable(vars, "VV_3x"), nullptr);
  EXPECT_EQ(namedVariable(vars, "VV_16"), nullptr);
  EXPECT_NE(namedVariable(vars, "WW_30"), nullptr);
  EXPECT_EQ(namedVariable(vars, "WW_31"), nullptr);
}

}  // namespace
}  // namespace morv
