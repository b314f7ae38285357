// Keyword resolution: match rules, dispatch order, reachability of every row.
#include "engine/rules/keyword_table.h"

#include <gtest/gtest.h>

#include <string>

namespace morv {
namespace {

TEST(KeywordTable, EveryKeywordIsReachableByItsOwnName) {
  // A row shadowed by an earlier prefix row would never be dispatched.  The one
  // deliberate exception: KM_BARDEPXML2HL7LUMEDX is taken by the sub-mapping
  // row KM_BARDEPXML2HL7, which routes to the same group.
  for (const KeywordSpec& spec : allKeywords()) {
    SCOPED_TRACE(std::string(spec.name));
    const KeywordSpec* got = resolveKeyword(spec.name);
    if (spec.name == "KM_BARDEPXML2HL7LUMEDX") {
      EXPECT_EQ(got->name, "KM_BARDEPXML2HL7");
      EXPECT_EQ(got->group, spec.group);
      continue;
    }
    EXPECT_EQ(got, &spec);
  }
}

TEST(KeywordTable, KeysResolveByMatchRuleAndOrder) {
  struct Case {
    const char* key;
    const char* expected;  // "" for a value translation row
  };
  const Case cases[] = {
      {"readinline", "READINLINE"},                   // case is ignored
      {"READINLINEX", ""},                            // whole match only
      {"SKIPAFTERCHAR[2", "SKIPAFTERCHAR"},           // prefix with a count
      {"SKIPAFTERCHARLAST", "SKIPAFTERCHARLAST"},     // the whole form wins over the prefix
      {"IFEQUALTHEN[ABC]", "IFEQUALTHEN"},
      {"IFEQUALTHENSTOP", "IFEQUALTHENSTOP"},
      {"IFEQUALTHENSTOP-FILEX", "IFEQUALTHENSTOP-FILE"},
      {"IFEQUALDELETERECORDNOW1", "IFEQUALDELETERECORDNOW"},
      {"IFEQUALDELETERECORD2", "IFEQUALDELETERECORD"},
      {"OUTNAME1[3", "OUTNAME"},                      // every OUTNAME... key names the output
      {"FIELDHEADING_2", "FIELDHEADING"},
      {"DT_YYYYMMDD", "DT_"},
      {"DT", ""},                                     // shorter than the prefix
      {"IFEMPTY", "IFEMPTY"},
      {"IFEMPTYHOLDFLAG90", "IFEMPTYHOLDFLAG"},
      {"IFEMPTYDELETENOTE", "IFEMPTYDELETENOTE"},
      {"VV_3", "VV_"},
      {"COUNTER_2", "COUNTER_"},
      {"COUNTERFORHL7SEGMENT_1", "COUNTERFORHL7SEGMENT_1"},
      {"UNIQUECOUNTER2", "UNIQUECOUNTER2"},
      {"MAXCHARSPERLINE[60", "MAXCHARSPERLINE["},
      {"MAXSAMECHARSLEN", "MAXSAMECHARSLEN"},
      {"RC_DELIMITER_12", "RC_DELIMITER_"},
      {"RC_ROWCOLUMN_3_1", "RC_ROWCOLUMN_"},
      {"RC_READINFROMINPUTDELIMITED9000", "RC_READINFROMINPUTDELIMITED"},
      {"RC_READINFROMINPUT9000", "RC_READINFROMINPUT"},
      {"KM_FILECOPYNOOVERWRITE", "KM_FILECOPYNOOVERWRITE"},
      {"KM_FILECOPY2", "KM_FILECOPY"},
      // Generated-OBX options are keywords, not value translations.
      {"VALUETYPEFORNVPSEQUENCE2OBX", "VALUETYPEFORNVPSEQUENCE2OBX"},
      {"NVPSEQUENCE2OBXRESULTSTATUS", "NVPSEQUENCE2OBXRESULTSTATUS"},
      // The XML form is not taken by the OUTREPEATLINES prefix.
      {"OUTREPEATLINES4XML", "OUTREPEATLINES4XML"},
      {"OUTREPEATLINES4", "OUTREPEATLINES"},
      {"?1_ROUNDNUMBER", "?1_ROUNDNUMBER"},
      {"DontCare", "DontCare"},
      {"SMITH", ""},
      {"M", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const KeywordSpec* spec = resolveKeyword(c.key);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->name, c.expected);
    if (spec->name == "OUTREPEATLINES4XML" || spec->name == "NVPSEQUENCE2OBXRESULTSTATUS") {
      EXPECT_EQ(spec->group, KeywordGroup::kOutput);
    }
    if (std::string(c.expected).empty()) {
      EXPECT_EQ(spec->group, KeywordGroup::kValueTranslation);
    }
  }
}

}  // namespace
}  // namespace morv
