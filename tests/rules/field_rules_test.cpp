// The interpreter frame: dispatch, passes, result codes, early ends, the keys
// the frame applies itself and the steps after the list.
#include "engine/rules/field_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/rules/mapping_context.h"
#include "platform/file.h"
#include "tests/rules/rules_fixture.h"

namespace morv {
namespace {

using test::RulesFixture;

// A conversion with a record store row held in a map by field index.
class FakeConversion : public ConversionHandle {
 public:
  // found answers recordFound. row holds stored values keyed by field index, and storedValue
  // returns an empty string for an index with no entry. writeColumn overwrites the entry.
  bool found = false;
  std::map<int, std::string> row;
  std::string finalPath;
  bool output = false;

  bool recordFound() const override { return found; }
  std::string storedValue(const FieldTableEntry& f) const override {
    auto it = row.find(f.fieldIndex);
    return it == row.end() ? std::string() : it->second;
  }
  void writeColumn(const FieldTableEntry& f, std::string_view v) override {
    row[f.fieldIndex] = std::string(v);
  }
  bool hasOutput() const override { return output; }
  std::string outputFinalPath() const override { return finalPath; }
};

// Runs the rule `source` of a one-field mapping on `value`.
struct RuleRun {
  // The one field sits at entry 2 of the field table. call keeps pointers to this object's conv
  // and outcome, so a RuleRun must stay where it was built.
  explicit RuleRun(const std::string& source, int length = 20)
      : fx({{"FLD", "FLD", length, source}}, hl7()) {
    EXPECT_EQ(BuildFieldTable(fx.ctx), 1);
    call.listOffset = fx.ruleOffset(1);
    call.fieldLength = length;
    call.entry = fx.ctx.fieldTable.entry(2);
    call.inputPath = "IN.TXT";
    call.conversion = &conv;
    call.outcome = &outcome;
  }
  static MappingFile hl7() { return MappingFile::makeNew(); }
  int apply(std::string* value) { return ApplyFieldRules(fx.ctx, call, value); }
  // result keeps the code returned by ApplyFieldRules, and the changed value is returned.
  std::string applied(std::string value) {
    result = apply(&value);
    return value;
  }
  // Binds every row of the families outside the frame to a recorder that
  // notes each call as "group:key=value".
  void record() {
    // g always points at a string literal, so the captured pointer stays valid for the life of
    // every handler.
    auto rec = [this](const char* g) {
      return [this, g](const RuleStep& s, FieldRuleState&, RuleEnv&) {
        seen.push_back(std::string(g) + ":" + std::string(s.key) + "=" + std::string(s.value));
      };
    };
    using G = KeywordGroup;
    KeywordRegistry& k = fx.ctx.keywords;
    k.bindGroup(G::kExtraction, rec("extraction"));
    k.bindGroup(G::kDates, rec("dates"));
    k.bindGroup(G::kExpressions, rec("expressions"));
    k.bindGroup(G::kCellTables, rec("cells"));
    k.bindGroup(G::kEncodings, rec("encodings"));
    k.bindGroup(G::kFieldReferences, rec("fieldrefs"));
    k.bindGroup(G::kRecordStore, rec("store"));
    k.bindGroup(G::kOutput, rec("output"));
    k.bindGroup(G::kHl7Input, rec("hl7"));
    k.bindGroup(G::kDeviceConverters, rec("device"));
    k.bindGroup(G::kRunControl, rec("run"));
    k.bindGroup(G::kValueTranslation, rec("translation"));
  }

  RulesFixture fx;
  FakeConversion conv;
  FieldRuleOutcome outcome;
  FieldRuleCall call;
  std::vector<std::string> seen;
  int result = 0;
};

// Twelve of the fourteen lines reach a handler. FIELDHEADING_2 and the M_AB: entry produce no
// call, and the others keep their list order.
TEST(ApplyFieldRules, DispatchesEachEntryToItsGroupInListOrder) {
  RuleRun r(
      "SKIPAFTERCHAR=^\r\n"
      "FIELDHEADING_2=title\r\n"     // read elsewhere: not dispatched
      "DT_YYYYMMDD=x\r\n"
      "IFSTREQUAL[a,b]=y\r\n"
      "RC_DELIMITER_3\r\n"
      "DECODEB64\r\n"
      "OUTREPEATLINES2=<A>\r\n"
      "DONTUPDATE\r\n"
      "XMLTAGSTART&END=<T>\r\n"
      "QUERRY4SENSORHL7ACK\r\n"
      "FILTERMAPDIR\r\n"
      "STOPWRITEOUT\r\n"
      "MALE=M\r\n"
      "M_AB:READINLINE\r\n");        // a sub-mapping entry: skipped in a normal pass
  r.record();
  r.applied("v");
  const std::vector<std::string> expected = {
      "extraction:SKIPAFTERCHAR=^", "dates:DT_YYYYMMDD=x", "expressions:IFSTREQUAL[a,b]=y",
      "cells:RC_DELIMITER_3=",      "encodings:DECODEB64=", "fieldrefs:OUTREPEATLINES2=<A>",
      "store:DONTUPDATE=",          "output:XMLTAGSTART&END=<T>", "hl7:QUERRY4SENSORHL7ACK=",
      "device:FILTERMAPDIR=",       "run:STOPWRITEOUT=",    "translation:MALE=M"};
  EXPECT_EQ(r.seen, expected);
}

// In the normal pass, M_ entries are skipped. A sub-mapping pass named "m_ab" also runs the M_AB:
// entry, case ignored, with its prefix stripped. That pass ends before KM_BARDEPXML2HL7, and a
// second read ends right after READINLINE.
TEST(ApplyFieldRules, PassesSelectTheirEntries) {
  const std::string source =
      "READINLINE=a\r\n"
      "M_AB:SKIPALPHA=b\r\n"
      "M_CD:SKIPNUMERIC=c\r\n"
      "VV_1=d\r\n"
      "KM_BARDEPXML2HL7\r\n"
      "READINLINEALL=e\r\n";
  struct Case {
    RulePass pass;
    const char* name;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {RulePass::kNormal, "",
       {"extraction:READINLINE=a", "expressions:VV_1=d", "device:KM_BARDEPXML2HL7=",
        "extraction:READINLINEALL=e"}},
      {RulePass::kSubMapping, "m_ab",
       {"extraction:READINLINE=a", "extraction:SKIPALPHA=b", "expressions:VV_1=d"}},
      {RulePass::kSecondRead, "", {"extraction:READINLINE=a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pass));
    RuleRun r(source);
    r.record();
    r.call.pass = c.pass;
    r.call.subMappingName = c.name;
    r.applied("v");
    EXPECT_EQ(r.seen, c.seen);
    // Every pass other than the normal one reports an early end.
    EXPECT_EQ(r.outcome.endedEarly, c.pass != RulePass::kNormal);
  }
}

TEST(ApplyFieldRules, ResultCodesAndEarlyEnds) {
  struct Case {
    std::string source;
    bool found;
    int result;
    bool laterEntryRan;
  };
  // With value "ABC", the alternative "ab" matches and excludes a new record, while "XY" does not.
  // An empty alternative always matches. laterEntryRan shows whether SKIPALPHA was dispatched
  // after the entry.
  const Case cases[] = {
      {"IFRECORDNOTFOUNDSTOPWRITEOUT\r\nSKIPALPHA\r\n", false, kRuleStopWriteOut, false},
      {"IFRECORDNOTFOUNDSTOPWRITEOUT\r\nSKIPALPHA\r\n", true, kRuleGoOn, true},
      {"IFNEWRECORDEXCLUDE=ZZ{?ab\r\nSKIPALPHA\r\n", false, kRuleExcludeNewRecord, false},
      {"IFNEWRECORDEXCLUDE=ZZ{?ab\r\nSKIPALPHA\r\n", true, kRuleGoOn, true},
      {"IFNEWRECORDEXCLUDE=ZZ{?XY\r\nSKIPALPHA\r\n", false, kRuleGoOn, true},
      {"IFNEWRECORDEXCLUDE=ZZ{?\r\nSKIPALPHA\r\n", false, kRuleExcludeNewRecord, false},
      {"REPEATWRITEOUT=3\r\nSKIPALPHA\r\n", false, 3, true},
      {"REPEATWRITEOUT=3\r\nREPEATWRITEOUT=5\r\n", false, 5, false},  // the last code wins
      {"IFEQUALDELETERECORD=abc\r\nSKIPALPHA\r\n", true, kRuleDeleteRecord, true},
      {"IFEQUALDELETERECORDONLY=x\r\nSKIPALPHA\r\n", true, kRuleGoOn, true},
      {"IFEQUALDELETERECORDNOW=ABC\r\nREPEATWRITEOUT=2\r\n", true, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    RuleRun r(c.source);
    r.record();
    r.conv.found = c.found;
    // REPEATWRITEOUT and the delete keys are applied by the frame, not by a recorded group. The
    // last row therefore records nothing, yet its code 2 replaces the delete code.
    r.applied("ABC");
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(!r.seen.empty(), c.laterEntryRan);
  }
}

TEST(ApplyFieldRules, DeleteRequestsReachTheRun) {
  struct Case {
    std::string source;
    std::string value;
    int result;
    RuleSwitches::DeleteRequest request;
    bool suppress;
  };
  using D = RuleSwitches::DeleteRequest;
  // Without record(), the frame's own handling stores the delete request in conv.switches. A value
  // of 98 against 99 leaves both the request and the result untouched.
  const Case cases[] = {
      {"IFEQUALDELETERECORD=99\r\n", "99", kRuleDeleteRecord, D::kAtEnd, false},
      {"IFEQUALDELETERECORD\r\n", "", kRuleDeleteRecord, D::kAtEnd, false},  // both empty
      {"IFEQUALDELETERECORDONLY=99\r\n", "99", kRuleDeleteRecord, D::kAtEnd, true},
      {"IFEQUALDELETERECORDNOW=99\r\n", "99", kRuleDeleteRecordNow, D::kNow, false},
      {"IFEQUALDELETERECORD=99\r\n", "98", kRuleGoOn, D::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + c.value);
    RuleRun r(c.source);
    r.applied(c.value);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.conv.switches.deleteRequest, c.request);
    EXPECT_EQ(r.conv.switches.deleteSuppressesOutput, c.suppress);
  }
}

TEST(ApplyFieldRules, AnEarlyEndStillFindsTheCathDictionaryEntry) {
  // The list ends at its first entry because no record is found. The dictionary entry further down
  // still reaches the cathDictionary hook with 'Q'.
  RuleRun r("IFRECORDNOTFOUNDSTOPWRITEOUT\r\nREPLACETHIS2CATHCORDIC=Q\r\n");
  std::string got;
  r.fx.ctx.hooks.cathDictionary = [&](char c) { got += c; };
  r.applied("v");
  EXPECT_EQ(got, "Q");
}

TEST(ApplyFieldRules, HandlersChangeTheValueAndThePendingResultWins) {
  RuleRun r("READINLINE\r\nSKIPALPHA\r\n");
  r.fx.ctx.keywords.bind("READINLINE", [](const RuleStep&, FieldRuleState& st, RuleEnv&) {
    st.pending = "from pending";
  });
  r.fx.ctx.keywords.bind("SKIPALPHA", [](const RuleStep&, FieldRuleState& st, RuleEnv&) {
    st.text = "text only";
  });
  // When a handler sets pending, that value becomes the field's result over any change made to
  // text.
  EXPECT_EQ(r.applied("raw"), "from pending");
}

// With length 10 the limit is 210. For top 206: 206+3=209 fits, but adding "!" gives 210, so the
// bottom is dropped. For top 207: 207+3=210 does not fit, so the top is dropped and "abc!"
// remains.
TEST(ApplyFieldRules, AddInTopAndBottomStayBelowLengthPlus200) {
  // Field length 10, value "abc": the result must stay shorter than 210.
  struct Case {
    std::size_t top;
    bool added;
  };
  for (const Case& c : {Case{96, true}, Case{206, true}, Case{207, false}}) {
    SCOPED_TRACE(c.top);
    const std::string top(c.top > 96 ? 96 : c.top, 't');  // a rule value holds 99 bytes at most
    // Longer texts come from the field-reference expansion.
    RuleRun r("ADDINTOP=T\r\nADDINBOTTOM=<B>\r\n", 10);
    r.fx.ctx.hooks.expandFieldReferences = [&](std::string_view t, std::size_t size, bool,
                                                  RuleEnv&) {
      return t == "T" ? std::string(c.top, 't') : std::string("!");
    };
    const std::string out = r.applied("abc");
    const std::string expectedTop = c.added ? std::string(c.top, 't') : "";
    // The bottom text comes after the top text and only fits while below 210.
    const bool bottomFits = expectedTop.size() + 3 + 1 < 210;
    EXPECT_EQ(out, expectedTop + "abc" + (bottomFits ? "!" : ""));
  }
}

TEST(ApplyFieldRules, AddInTopIfNotEmptyNeedsAValue) {
  RuleRun r("ADDINTOPIFNOTEMPTY=Dr. \r\n");
  EXPECT_EQ(r.applied(""), "");
  EXPECT_EQ(r.applied("Who"), "Dr. Who");
}

TEST(ApplyFieldRules, CountersDictionariesAndSwitches) {
  test::TempFolder dir;
  dir.write("SEX.DIC", "M=Male\r\nELSE=Unknown\r\n");
  dir.write("DIR.DIC", "LAB=" + dir.file("OUT/LAB") + "\r\n");
  RuleRun r("COUNTER_2=100\r\n"
        "USEDICTIONARY=" + dir.file("SEX.DIC") + "\r\n"
        "DONTAUTOTRIMCRLF\r\n"
        "CASEOFF\r\n"
        "OUTNAME1[2=RESULT\r\n"
        "FIELDTITLECASE\r\n");
  // The dictionary lookup ignores case, turning "m" into "Male". COUNTER_2=100 leaves counter 2 at
  // 99, and CASEOFF sets bit 0x80 of option flags A.
  EXPECT_EQ(r.applied("m"), "Male");
  EXPECT_EQ(r.fx.ctx.outputCounters[2], 99);
  EXPECT_TRUE(r.fx.ctx.dontAutoTrimCrLf);
  EXPECT_EQ(r.fx.ctx.formatBlock.optionFlagsA() & 0x80u, 0x80u);
  EXPECT_EQ(r.outcome.outputName, "RESULT");
  EXPECT_EQ(r.outcome.caseMark, CaseMark::kTitle);
  // A value with no key in the dictionary falls back to its ELSE line.
  EXPECT_EQ(r.applied("x"), "Unknown");

  RuleRun folder("FILE2DIRECTORY=" + dir.file("DIR.DIC") + "\r\n");
  // The value becomes the dictionary's folder path. The output folder gets a trailing backslash,
  // and the folder is created.
  EXPECT_EQ(folder.applied("LAB"), dir.file("OUT/LAB"));
  EXPECT_EQ(folder.conv.switches.outputFolder, dir.file("OUT/LAB") + "\\");
  EXPECT_TRUE(platform::folderExists(dir.file("OUT/LAB")));
}

TEST(ApplyFieldRules, RecordStoreComparisons) {
  struct Case {
    std::string source;
    bool found;
    std::string stored;
    std::string value;
    bool drop;
    std::string out;
  };
  // In these rows, stored values are compared case-blind with trailing blanks ignored, so "DONE
  // " matches done. "CA" matches "cancelled", and an argument-less key matches an empty value. A
  // blank stored value is replaced by the IFDBCONTAINEMPTY text.
  const Case cases[] = {
      {"DONTWRITEOUTIFDBQUALTO=done\r\n", true, "DONE   ", "v", true, "v"},
      {"DONTWRITEOUTIFDBQUALTO=done\r\n", true, "pending", "v", false, "v"},
      {"DONTWRITEOUTIFQUALTO=CA\r\n", false, "", "cancelled", true, "cancelled"},
      {"DONTWRITEOUTIFQUALTO=CA\r\n", false, "", "", false, ""},
      {"DONTWRITEOUTIFQUALTO\r\n", false, "", "", true, ""},
      {"IFDBCONTAINEMPTY=fresh\r\n", true, "  ", "v", false, "fresh"},
      {"IFDBCONTAINEMPTY=fresh\r\n", true, "old", "v", false, "v"},
      {"XMLTAGFORTHISFIELD=PatientID\r\n", false, "", "42", false, "<PatientID>42</PatientID>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + c.value);
    RuleRun r(c.source);
    r.conv.found = c.found;
    r.conv.row[0] = c.stored;
    EXPECT_EQ(r.applied(c.value), c.out);
    EXPECT_EQ(r.conv.switches.dropOutput, c.drop);
  }
}

TEST(ApplyFieldRules, ValueChangeAndSameAsBefore) {
  RuleRun r("DONTWRITEOUTIFVALUENOTCHANGE\r\nSAMEASBEFOREFLAG\r\nUPDATEEVENEMPTY\r\n");
  r.conv.found = true;
  r.conv.row[0] = "same  ";
  // "same" against the stored "same  " counts as unchanged.
  r.applied("same");
  EXPECT_TRUE(r.outcome.changeChecked);
  EXPECT_FALSE(r.outcome.valueChanged);
  EXPECT_TRUE(r.conv.switches.sameAsBefore);
  r.applied("");
  EXPECT_TRUE(r.outcome.valueChanged);
  // The empty second value counts as a change and is written to the row.
  EXPECT_EQ(r.conv.row[0], "");  // UPDATEEVENEMPTY wrote the empty value
}

TEST(ApplyFieldRules, AMissingRuleFileLeavesTheValue) {
  RuleRun r("SKIPALPHA\r\n");
  ASSERT_TRUE(platform::deleteFile(r.fx.ctx.rulePath()).isOk());
  // Once the rule file is missing, the value passes through unchanged, and the log names the rule
  // path.
  r.fx.ctx.ruleFile.invalidate();
  EXPECT_EQ(r.applied("keep"), "keep");
  EXPECT_EQ(r.fx.earlyLog(), "Please check mapping file:\r\n" + r.fx.ctx.rulePath() + "\r\n");
}

}  // namespace
}  // namespace morv
