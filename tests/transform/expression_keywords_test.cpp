// The expressions family inside the interpreter: rule text, input value and
// variables in, value (and variables, switches, files) out.
#include "engine/transform/expression_keywords.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/rules/field_rules.h"
#include "engine/rules/mapping_context.h"
#include "engine/transform/rule_files.h"
#include "platform/file.h"
#include "tests/rules/rules_fixture.h"

namespace morv {
namespace {

using test::RulesFixture;

// A conversion with a stored row and an output whose offset and cuts are
// recorded.
class FakeConversion : public ConversionHandle {
 public:
  // found answers recordFound and stored is returned for any field entry. columns serves lookups
  // by name, and an unknown name gives an empty string.
  bool found = false;
  std::string stored;
  std::map<std::string, std::string> columns;
  // Stays -1 until a test sets it, and is returned as the output's current write offset.
  std::int64_t offset = -1;
  // Each cutOutputTo request is appended in order and reported as successful, so tests can check
  // which offsets the rules asked for.
  std::vector<std::int64_t> cuts;

  bool recordFound() const override { return found; }
  std::string storedValue(const FieldTableEntry&) const override { return stored; }
  std::string storedValueByName(std::string_view name, std::size_t) const override {
    auto it = columns.find(std::string(name));
    return it == columns.end() ? std::string() : it->second;
  }
  std::int64_t outputWriteOffset() const override { return offset; }
  bool cutOutputTo(std::int64_t to) override {
    cuts.push_back(to);
    return true;
  }
};

// One field whose rule is `source`, the expressions family bound.
struct RuleRun {
  // Builds a table of exactly one field named FLD, 20 characters long, with `source` as its rule.
  // It registers the expression keywords and points the call at that field's rules, the input
  // path, the fake conversion and the outcome.
  explicit RuleRun(const std::string& source, const std::string& inputPath = "IN.TXT")
      : fx({{"FLD", "FLD", 20, source}}) {
    EXPECT_EQ(BuildFieldTable(fx.ctx), 1);
    RegisterExpressionKeywords(fx.ctx.keywords);
    input = inputPath;
    call.listOffset = fx.ruleOffset(1);
    call.fieldLength = 20;
    call.entry = fx.ctx.fieldTable.entry(2);
    call.inputPath = input;
    call.conversion = &conv;
    call.outcome = &outcome;
  }
  // The value is taken by copy and rewritten in place; ApplyFieldRules' return goes into `result`.
  std::string applied(std::string value) {
    result = ApplyFieldRules(fx.ctx, call, &value);
    return value;
  }
  RuleVariables& vars() { return fx.ctx.variables; }

  RulesFixture fx;
  std::string input;
  FieldRuleCall call;
  FakeConversion conv;
  FieldRuleOutcome outcome;
  int result = 0;
};

struct Case {
  const char* rules;
  const char* value;
  const char* expected;
  const char* vv1 = "";  // VV_1 before the rule
};

// Each case gets a fresh RuleRun, so variables from one case never reach the next. vv[0] is the
// variable that rule text calls VV_1.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    RuleRun run(c.rules);
    run.vars().vv[0] = c.vv1;
    EXPECT_EQ(run.applied(c.value), c.expected) << "rules:\n" << c.rules << "\nvalue: " << c.value;
  }
}

// IFSTRGREATER compares "10" and "9" as text, where "1" sorts before "9", so ELSE runs; the
// numeric form answers YES. The unknown IFNUMFOO leaves the value unchanged.
TEST(ExpressionKeywords, ComparisonsAndTheirElse) {
  runCases({
      {"IFNUMGREATER[10,9]=YES\nELSE=NO", "x", "YES"},
      {"IFSTRGREATER[10,9]=YES\nELSE=NO", "x", "NO"},
      {"IFNUMEQUAL[,9]=YES", "keep", "keep"},  // an empty operand is false and leaves the value
      {"IFNUMEQUAL[VV_1,5]=five\nELSE=other", "x", "five", "5"},
      {"IFNUMEQUAL[VV_1,5]=five\nELSE=other", "x", "other", "6"},
      {"IFSTREQUAL[abc,ABC]=same VV_1", "x", "same 1", "1"},  // the argument is expanded
      {"IFNUMFOO[1,1]=X", "v", "v"},
  });
}

// IFEMPTY and IFNOTEMPTY assign only when the value is empty or not empty. IFEQUALTHEN ignores
// case, since "m" matches M. TESTFLAG writes only after a matching TESTCONTAIN, and TESTFLAGRESET
// cancels that match.
TEST(ExpressionKeywords, ConditionalValues) {
  runCases({
      {"IFEMPTY=DEF", "", "DEF"},
      {"IFEMPTY=DEF", "v", "v"},
      {"IFEMPTY=VV_1", "", "from var", "from var"},
      {"IFEMPTY=A\nIFEMPTY=B", "", "A"},          // assigned: the second does nothing
      {"IFNOTEMPTY=SET VV_1", "v", "SET VV_1", "x"},  // literal
      {"IFNOTEMPTY=SET", "", ""},
      {"IFEMPTY=E\nIFNOTEMPTY=N", "", "E"},
      {"IFINPUTEMPTY=none", "", "none"},
      {"IFINPUTEMPTY=none", "v", "v"},
      {"IFEQUALTHEN[M]=Male\nELSE=Other", "m", "Male"},
      {"IFEQUALTHEN[M]=Male\nELSE=Other", "F", "Other"},
      {"IFEQUALTHEN[]=blank", "", "blank"},
      {"IFEQUALTHEN=nothing", "", ""},             // no compare text
      {"ELSE=E", "v", "E"},
      {"IFNUMEQUAL[1,1]=T\nELSE=E", "v", "T"},      // ELSE after a true comparison leaves it
      {"IFNUMEQUAL[1,2]=T\nELSE=E", "v", "E"},
      {"TESTCONTAIN=stat\nTESTFLAG=urgent", "a STAT order", "urgent"},
      {"TESTCONTAIN=stat\nTESTFLAGRESET\nTESTFLAG=urgent", "a STAT order", "a STAT order"},
      {"DONTTAKEIFFIRSTCHARS=ZZ\nGETVV=never", "zztop", ""},
      {"DONTTAKEIFFIRSTCHARS=\nGETVV=taken", "zztop", "taken"},  // an empty argument takes nothing
      {"RETURNIFSTARTWITH=A{?B\nGETVV=never", "Bob", "Bob"},
      {"RETURNIFSTARTWITH=A{?B\nGETVV=next", "Carl", "next"},
  });
}

// Without a bracket ARITHMETIC gives an integer (7/2 is 3), while [2 gives two decimals (3.50).
// For durations, 90061 = 86400 + 3600 + 60 + 1, which is one day, hour, minute and second; 0-61 is
// -61 and gets a minus sign.
TEST(ExpressionKeywords, ArithmeticAndNumbers) {
  runCases({
      {"ARITHMETIC=7/2", "x", "3"},
      {"ARITHMETIC[2=7/2", "x", "3.50"},
      {"ARITHMETIC[9=1/3", "x", "0.333333"},
      {"ARITHMETIC=2+3*4", "x", "14"},
      {"ARITHMETIC=10/0", "x", "10"},
      {"ARITHMETIC=VV_1*2", "x", "42", "21"},
      {"ARITHMETIC", "6/4", "1"},                  // no argument: the value is the expression
      {"ABSOLUTEVALUE", "-12.5", "12.5"},
      {"ABSOLUTEVALUE", "12.5-", "12.5"},
      {"ABSOLUTEVALUE", "-abc", "-abc"},
      {"CONVERTNUMBER=16", "255", "ff"},
      {"CONVERTNUMBER=16", "-255", "-ff"},
      {"CONVERTNUMBER=16", "-9223372036854775808", "-8000000000000000"},
      {"CONVERTNUMBER=36", "99999999999999999999999", "99999999999999999999999"},  // past 64 bits
      {"CONVERTNUMBER=2", "12345678901", "12345678901"},  // small bases: long texts stay
      {"CONVERTNUMBER=2", "10", "1010"},
      {"CONVERTNUMBER=37", "10", "10"},
      {"?1_ROUNDNUMBER", "2.5", "3"},
      {"?1_ROUNDNUMBER", "2.4", "2"},
      {"?1_ROUNDNUMBER", "-2.7", "-3"},
      {"?1_ROUNDNUMBER", "17", "17"},
      {"TIMEDURATIONFROMSECOND=90061", "x", "+1d01h01m01s"},
      {"TIMEDURATIONFROMSECOND=0-61", "x", "-0d00h01m01s"},
      {"TIMEDURATIONFROMSECOND", "3600*2", "+0d02h00m00s"},
  });
}

// COUNTINPUTFIELDLINES counts "\r\n", "\r" and "\n" each as one break, so "a\r\nb\rc\n" gives 3
// and "a\nb" gives 2. VV_16 stores nothing.
TEST(ExpressionKeywords, VariablesAndKeptInput) {
  runCases({
      {"VV_3\nGETVV=<VV_3>", "abc", "<abc>"},
      {"VV_3=x VV_1\nGETVV_INPUT=VV_3", "abc", "x one", "one"},
      {"VV_16=x\nGETVV=VV_16", "abc", "V_16"},      // out of range: nothing stored
      {"WW_30\nGETVV=WW_30!", "w", "w!"},
      {"KEEPINPUTFORLATERUSE\nGETVV=GETKEEP", "kept", "kept"},
      {"KEEPINPUTFORLATERUSE\nIFKEEPINPUT[AB]=yes", "ABC", "yes"},
      {"KEEPINPUTFORLATERUSE\nIFKEEPINPUT[X]=yes", "ABC", "ABC"},
      {"KEEPINPUTFORLATERUSE\nIFKEEPINPUT[]=yes", "ABC", "ABC"},
      {"KEEPINPUTFORLATERUSE\nGETVV=\nIFEMPTYGETKEEPINPUT", "ABC", "ABC"},
      {"COUNTINPUTFIELDLINES", "a\r\nb\rc\n", "3"},
      {"COUNTINPUTFIELDLINES", "a\nb", "2"},
      {"COUNTINPUTFIELDCHARS", "abcd", "4"},
      {"COUNTINPUTFIELDCHARS=VV_2\nGETVV=n=VV_2", "abcd", "n=4"},
      {"INSERTFF", "abc", "abc\f"},
      {"INSERTFF=P", "apb", "a\fpb"},
  });
}

// Sixty characters go in and each slot keeps the first 50; GETFROMSLASH_I then replaces the value
// with the /I text.
TEST(ExpressionKeywords, KeepSlotsAndSlashIText) {
  RuleRun run("KEEPCURRENTINPUT_7\nKEEPCURRENTINPUT_0\nGETFROMSLASH_I");
  run.vars().slashIText = "from /I";
  EXPECT_EQ(run.applied(std::string(60, 'k')), "from /I");
  EXPECT_EQ(run.vars().keepSlots[1], std::string(50, 'k'));  // 7 is clamped to 1; 50 characters
  EXPECT_EQ(run.vars().keepSlots[0], std::string(50, 'k'));
}

// DBFIELD values are trimmed of blanks. A found record's stored value keeps IFEMPTY from firing.
// The last run is applied twice, first with the record found and then without.
TEST(ExpressionKeywords, StoredValuesAndTheRecordStore) {
  RuleRun run("IFEMPTY=DBFIELD:NAME");
  run.conv.columns["NAME"] = "  Smith  ";
  EXPECT_EQ(run.applied(""), "Smith");

  RuleRun stored("IFEMPTY=DEF");
  stored.conv.found = true;
  stored.conv.stored = "old";
  EXPECT_EQ(stored.applied(""), "");  // the stored value counts as a value

  RuleRun found("IFRECORDFOUND=again\nMERGEPRIORSQLKEY");
  found.conv.found = true;
  found.conv.stored = "K1";
  EXPECT_EQ(found.applied("-2"), "K1again");
  found.conv.found = false;
  EXPECT_EQ(found.applied("-2"), "-2");
}

// A match empties the value, skips the remaining rules and sets both stop and drop switches; a
// non-match lets the walk go on.
TEST(ExpressionKeywords, StopEmptiesTheValueAndStopsTheWalk) {
  RuleRun run("IFEQUALTHENSTOP=END\nGETVV=never");
  EXPECT_EQ(run.applied("end"), "");
  EXPECT_TRUE(run.conv.switches.stopWalk);
  EXPECT_TRUE(run.conv.switches.dropOutput);

  RuleRun other("IFEQUALTHENSTOP=END\nGETVV=next");
  EXPECT_EQ(other.applied("more"), "next");
  EXPECT_FALSE(other.conv.switches.stopWalk);

  // IFEQUALTHENSTOP-FILE compares with the first line of a file.
  test::TempFolder dir;
  dir.write("STOP.TXT", "BLOCKED\r\nsecond line\r\n");
  RuleRun fileAbs("IFEQUALTHENSTOP-FILE=" + dir.file("STOP.TXT"));
  EXPECT_EQ(fileAbs.applied("blocked"), "");
  EXPECT_TRUE(fileAbs.conv.switches.stopWalk);
  EXPECT_EQ(fileAbs.applied("open"), "open");
}

// CURRENTWRITEOUTOFFSET remembers 40. After the true comparison, IFTRUE cuts the output back to
// 40, lowers VV_4 from 3 to 2 and clears the remembered offset to -1.
TEST(ExpressionKeywords, OutputOffsetAndLength) {
  RuleRun run("CURRENTWRITEOUTOFFSET\nIFNUMEQUAL[1,1]=x\nIFTRUE=DELETECURRENTWRITEOUTOFFSETVV_4");
  run.conv.offset = 40;
  run.vars().vv[3] = "3";
  EXPECT_EQ(run.applied("v"), "x");
  EXPECT_EQ(run.conv.cuts, (std::vector<std::int64_t>{40}));
  EXPECT_EQ(run.vars().vv[3], "2");  // the named count goes down with the cut
  EXPECT_EQ(run.conv.switches.rememberedWriteOffset, -1);

  // No comparison comes before IFTRUE, so nothing is cut and 40 stays remembered.
  RuleRun notFired("CURRENTWRITEOUTOFFSET\nIFTRUE=DELETECURRENTWRITEOUTOFFSET");
  notFired.conv.offset = 40;
  notFired.applied("v");
  EXPECT_TRUE(notFired.conv.cuts.empty());
  EXPECT_EQ(notFired.conv.switches.rememberedWriteOffset, 40);

  // Twelve zeros hold the place of the length, and the outcome flag marks it as reserved.
  RuleRun length("GETOUTPUTFILELENGTH");
  EXPECT_EQ(length.applied("v"), "000000000000");
  EXPECT_TRUE(length.outcome.reservesOutputLength);
}

TEST(ExpressionKeywords, InputFacts) {
  test::TempFolder dir;
  dir.write("IN.TXT", "line 1\r\nline 2\nSEARCH me\r\nend");
  RuleRun run("GETINPUTFILELENGTH\nVV_1\nCOUNTINPUTFILELINES=VV_2\nCOUNTINPUTFILECHARS\nGETVV=VV_1/VV_2/", dir.file("IN.TXT"));
  EXPECT_EQ(run.applied("x"), "29/4/");
  // "search ME" finds "SEARCH me", so the input search ignores case.
  RuleRun search("TESTINPUTSEARCH=search ME\nTESTFLAG=found", dir.file("IN.TXT"));
  EXPECT_EQ(search.applied("x"), "found");
  RuleRun missing("TESTINPUTSEARCH=absent\nTESTFLAG=found", dir.file("IN.TXT"));
  EXPECT_EQ(missing.applied("x"), "x");

  // A match across two read chunks of a large input is found.
  std::string big(64 * 1024 - 3, 'x');
  // The 64 KiB less three x's places NEEDLE across the 64 KiB mark, three letters before it and
  // three after.
  big += "NEEDLE";
  dir.write("BIG.TXT", big);
  RuleRun across("TESTINPUTSEARCH=NEEDLE\nTESTFLAG=found", dir.file("BIG.TXT"));
  EXPECT_EQ(across.applied("x"), "found");
}

}  // namespace
}  // namespace morv
