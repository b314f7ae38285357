// The extraction keywords and value translation rows, run through the rule
// interpreter on a mapping built from rule texts: one field per case, the
// field's rule applied to the case's input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/input/extraction.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/keyword_registry.h"
#include "platform/file.h"
#include "tests/rules/rules_fixture.h"

namespace morv {
namespace {

// One test case: the rule text of a single field, the value the field holds before the rule and
// the value expected afterwards. runCases turns each case into its own field of one shared
// fixture.
struct RuleCase {
  std::string rules;     // rule source, lines separated by CR LF
  std::string input;     // the field's value before the rule
  std::string expected;  // the value after the rule
  // The field length sets the field buffer's capacity. ExtractionLimits below takes that capacity
  // as the length plus 300.
  int length = 20;       // field length
};

// Runs every case's rule on its input and compares.  `setUp` may bind
// stand-ins for keywords of other families or set variables.
void runCases(const std::vector<RuleCase>& cases,
              const std::function<void(MappingContext&)>& setUp = {},
              std::string_view inputPath = "C:\\IN\\LAB_1234_X.HL7") {
  // Fields are named F1, F2 and so on in case order, so the rules of case i sit in field i + 1 and
  // fx.ruleOffset(i + 1) finds them again below.
  std::vector<test::FieldSpec> fields;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fields.push_back({"F" + std::to_string(i + 1), "", cases[i].length, cases[i].rules});
  }
  test::RulesFixture fx(fields);
  RegisterExtractionKeywords(fx.ctx.keywords);
  if (setUp) setUp(fx.ctx);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RuleCase& c = cases[i];
    // A fresh call is made for each case, and only the rule offset, field length and input path
    // are set. Everything else keeps FieldRuleCall's defaults.
    FieldRuleCall call;
    call.listOffset = fx.ruleOffset(static_cast<int>(i + 1));
    call.fieldLength = c.length;
    // Every case shares one input path. The GETINPUTFILENAME cases take their expected pieces from
    // the default name LAB_1234_X.HL7.
    call.inputPath = inputPath;
    std::string value = c.input;
    // The return value is ignored; only the value left in place is compared.
    ApplyFieldRules(fx.ctx, call, &value);
    // All cases run in one loop without SCOPED_TRACE, so the message names the rule and the input
    // of a failing case.
    EXPECT_EQ(value, c.expected) << "rule: " << c.rules << "\ninput: " << c.input;
  }
}

// UNTIL forms keep the text from the nth match on; AFTER forms keep the text behind it. For
// example, SKIPAFTERCHAR[2=aa on "aaaa" finds its matches at 0 and 1 because matches overlap, so
// only the last "a" is left.
TEST(ExtractionKeywords, SkipForms) {
  runCases({
      {"SKIPAFTERCHAR==", "ABC", ""},  // separator that never occurs
      {"SKIPAFTERCHAR==", "A=B=C", "B=C"},
      {"SKIPUNTILCHAR[2=/", "1/2/3", "/3"},
      {"SKIPUNTILCHAR=/", "1/2/3", "/2/3"},
      {"SKIPUNTILCHAR[5=/", "1/2/3", "/3"},  // fewer matches: the last one found
      {"SKIPUNTILCHAR=|", "1/2/3", ""},
      {"SKIPAFTERCHARLAST=/", "1/2/3", "3"},
      {"SKIPUNTILCHARLAST=/", "1/2/3", "/3"},
      {"SKIPAFTERCHARLAST=/", "123", ""},
      {"SKIPAFTERCHAR[2=aa", "aaaa", "a"},  // matches overlap
      {"SKIPAFTERCHAR=x{?Y", "abYcdXe", "cdXe"},  // alternatives, without regard to case
      {"SKIPAFTERCHAR=^^", "A^^B", "B"},
      {"SKIPNUMOFCHARS=3", "ABCDEF", "DEF"},
      {"SKIPNUMOFCHARS=6", "ABCDEF", ""},
      {"SKIPNUMOFCHARS=99999999999999999999999", "ABCDEF", ""},
      {"SKIPNUMOFCHARS=0", "ABCDEF", "ABCDEF"},
      {"SKIPNUMOFCHARS=abc", "ABCDEF", "ABCDEF"},  // no count: left as it is
      {"SKIPUNTILCHAR[0=/", "1/2/3", "/2/3"},      // a count of 0 counts as 1
      {"SKIPUNTILCHAR[99999999999999999999=/", "1/2/3", "/3"},
  });
}

// READINLINE stops at the first line break whose next line does not start with the argument. In
// "A\n+B\nC" the second line begins with "+", so reading goes on until the break before "C".
TEST(ExtractionKeywords, ReadInForms) {
  runCases({
      {"READINUNTILCHAR=^", "SMITH^JOHN", "SMITH"},
      {"READINUNTILCHAR=^", "SMITH", "SMITH"},
      {"READINUNTILCHAR[2=^", "A^B^C", "A^B"},
      {"READINUNTILCHAR=^{?|", "AB|C^D", "AB"},
      {"READINNUMOFCHARS=3", "ABCDEF", "ABC"},
      {"READINNUMOFCHARS=0", "ABCDEF", ""},
      {"READINNUMOFCHARS=99", "ABCDEF", "ABCDEF"},
      {"READINLINE=+", "L1\r\nL2", "L1\r"},  // the CR of a CR LF pair stays
      {"READINLINE=+", "L1\rL2", "L1"},
      {"READINLINE", "L1\r\nL2", "L1\r\nL2"},  // an empty argument reads to the end
      {"READINLINE=+", "A\n+B\nC", "A\n+B"},
      {"READINLINE=+", "A\n+B\n+C", "A\n+B\n+C"},
      {"READINMULTILINES=+{?-", "A\n+B\n-C\nD", "A\n+B\n-C"},
      {"READINLINEALL=OBX|", "OBX|1\r\nPID|2\r\nobx|3", "1\r\n3"},
      {"READINLINEALL=A{?B", "A1\nC2\nB3\n", "1\n3\n"},
      // An empty result empties the value and ends the rule.
      {"READINLINE\r\nUSESTANDARD_=X", "", ""},
      {"READINLINEALL=ZZ\r\nUSESTANDARD_=X", "A\nB", ""},
      {"READINLINE\r\nUSESTANDARD_=X", "A", "X"},
      {"READINIFLEADINGCHAR=ab", "ABC", "ABC"},
      {"READINIFLEADINGCHAR=ab", "XABC", ""},
      {"READINIFLEADINGCHARNOT=ab", "ABC", ""},
      {"READINIFLEADINGCHARNOT=ab", "XAB", "XAB"},
      {"READINIFLEADINGCHARNOT", "XAB", "XAB"},  // an empty argument decides nothing
  });
}

// The expected values show READINNUMERICONLY keeping leading spaces and a decimal comma but
// dropping the trailing comma of "x.5,". Characters named in the argument, such as "kg", are kept
// as well.
TEST(ExtractionKeywords, NumericClasses) {
  runCases({
      {"READINNUMERICONLY", "  1,5kg", "  1,5"},
      {"READINNUMERICONLY=kg", "  1,5kg", "  1,5kg"},
      {"READINNUMERICONLY=kg{?", "a1kg", "1kg"},  // an empty alternative adds nothing
      {"READINNUMERICONLY", "x.5,", ".5"},
      {"READINALPHAONLY", "A1B2.5", "AB"},
      {"READINUNTILALPHA", "  12.5mg", "  12.5"},
      {"READINUNTILNUMERIC", "abc123", "abc"},
      {"SKIPALPHA", "abc123def", "123def"},
      {"SKIPALPHA", "abc", ""},
      {"SKIPNUMERIC", "123abc", "abc"},
      {"SKIPNUMERIC", "123", ""},
  });
}

// Stripping only trailing characters keeps at least one, so "0" stays "0", while a leading strip
// of "000" gives "". MAXSAMECHARSLEN=2 shortens runs to two characters: "AAAABBBC" becomes
// "AABBC". A limit of 1 changes nothing.
TEST(ExtractionKeywords, StripAndSpaces) {
  runCases({
      {"STRIPENDINGCHAR=0", "0", "0"},
      {"STRIPENDINGCHAR=0", "100", "1"},
      {"STRIPLEADINGCHAR=0", "000120", "120"},
      {"STRIPLEADINGCHAR=0", "000", ""},
      {"STRIPBOTHENDS=*", "**A*B**", "A*B"},
      {"STRIPBOTHENDSSPACE", " \tA B \r\n", "A B"},
      {"STRIPBOTHENDSSPACE", " \t\r\n", ""},
      {"STRIPLEADINGCHAR", "  A", "  A"},   // no character: nothing to strip
      {"STRIPSOMETHING=A", "AAB", "AAB"},   // unknown form: left alone
      {"MAPSPACES2SPACE", "  A   B  C ", "A B C"},
      {"MAXSAMECHARSLEN=2", "AAAABBBC", "AABBC"},
      {"MAXSAMECHARSLEN=1", "AAAA", "AAAA"},
  });
}

TEST(ExtractionKeywords, PatternsAndLengths) {
  runCases({
      {"MUSTBEEXACTSTRING=##/##/####", "12/05/2024", "12/05/2024"},
      {"MUSTBEEXACTSTRING=##/##/####", "1A/05/2024", ""},
      {"MUSTBEEXACTSTRING=ab?", "AB", "AB"},   // past the end "?" is accepted
      {"MUSTBEEXACTSTRING=ab&", "AB", "AB"},
      {"MUSTBEEXACTSTRING=ab#", "AB", ""},
      {"MUSTBENUMERIC", "5x", "5x"},
      {"MUSTBENUMERIC", "x5", ""},
      {"MUSTBEALPHA", "x5", "x5"},
      {"MUSTBEALPHA", "5x", ""},
      {"MUSTBELENGTH=3", "ABC", "ABC"},
      {"MUSTBELENGTH=3", "AB", ""},
      {"IFEXACTLEN[8=????" "-??" "-??", "20240105", "2024-01-05"},
      {"IFEXACTLEN[8=????" "-??" "-??", "2024010", "2024010"},
      {"IFEXACTLEN[0=NONE", "", "NONE"},
      {"IFEXACTLEN[2=??????", "AB", "AB"},  // more "?" than characters
      {"IFLENLESSTHANPREFIX[5=0", "42", "00042"},
      {"IFLENLESSTHANSUFFIX[5=ab", "X", "Xabab"},
      {"IFLENLESSTHANPREFIX[5=0", "123456", "123456"},
      {"IFLENLESSTHANPREFIX[99999=0", "1", "1"},  // beyond the field's size
      {"IFLENLESSTHANPREFIX=0", "1", "1"},        // no length
      {"CENTERTEXT=10", " AB ", "    AB"},
      {"CENTERTEXT=5", "AB", "AB"},
      {"CENTERTEXT=3", "ABCDE", "ABCDE"},
      {"CENTERTEXT=201", "AB", "AB"},
      {"GETCHARS=R:3", "ABCDEF", "DEF"},
      {"GETCHARS=l:2", "ABCDEF", "AB"},
      {"GETCHARS=R:10", "ABCDEF", "ABCDEF"},
      {"USESTANDARD_SEX=Unknown", "anything", "Unknown"},
      {"WRITEIN=-", "ABC", "-ABC"},
  });
}

// A name with a comma is read as last name, comma, first and middle names, then an optional comma
// and suffix. A name without a comma is read as first, middle and last, in that order. The
// argument 1 cuts the middle name to one character.
TEST(ExtractionKeywords, PersonNames) {
  runCases({
      {"FULLNAMEGETLASTNAME", " VAN DYKE , JOHN PAUL", "VAN DYKE"},
      {"FULLNAMEGETFIRSTNAME", "SMITH,  JOHN PAUL", "JOHN"},
      {"FULLNAMEGETMIDDLENAME", "SMITH, JOHN PAUL", "PAUL"},
      {"FULLNAMEGETMIDDLENAME=1", "SMITH, JOHN PAUL", "P"},
      {"FULLNAMEGETMIDDLENAME", "SMITH, JOHN", ""},
      {"FULLNAMEGETSUFFIX", "SMITH, JOHN PAUL, JR.", "JR."},
      {"FULLNAMEGETSUFFIX", "SMITH, JOHN", ""},
      {"FULLNAMEGETMIDDLENAME", "SMITH, JOHN PAUL, JR", "PAUL"},
      {"FULLNAMEGETFIRSTNAME", "JOHN PAUL SMITH", "JOHN"},
      {"FULLNAMEGETMIDDLENAME", "JOHN PAUL SMITH", "PAUL"},
      {"FULLNAMEGETMIDDLENAME", "JOHN SMITH", ""},
      {"FULLNAMEGETLASTNAME", "JOHN PAUL SMITH", "SMITH"},
      {"FULLNAMEGETFAMILY", "JOHN SMITH", "SMITH"},  // any other text: the last name
      {"FULLNAMEGETFIRSTNAME", ",,,", ""},
      {"FULLNAMEGETFIRSTNAME", "", ""},
  });
}

// Widths below 10 leave the value unchanged. MAXCHARSPERLINE breaks at a space or after a comma,
// and hard-breaks "ABCDEFGHIJKLM" at 10. The FIX form puts the lead before every line and ends
// each one with CR LF. Conversions round to one decimal: -.5 in gives -1.27, written as -1.3. Text
// such as "nancy" or "inf" that does not convert stays as it is.
TEST(ExtractionKeywords, WrapsAndUnits) {
  runCases({
      {"MAXCHARSPERLINEFIX[9=>", "ABCDEFGHIJKL", "ABCDEFGHIJKL"},
      {"MAXCHARSPERLINEFIX[10=>", "ABCDEFGHIJKL", ">ABCDEFGHIJ\r\n>KL\r\n"},
      {"MAXCHARSPERLINE[10", "The quick brown fox jumps", "The quick\r\nbrown fox\r\njumps"},
      {"MAXCHARSPERLINE[10=  ", "The quick brown", "  The quick\r\n  brown"},
      {"MAXCHARSPERLINE[10", "ABCDEFGHIJKLM", "ABCDEFGHIJ\r\nKLM"},
      {"MAXCHARSPERLINE[10", "ABCDEFG,HIJKLM", "ABCDEFG,\r\nHIJKLM"},
      {"MAXCHARSPERLINE[10", "A\r\nB\n\nC", "A\r\nB\r\n\r\nC"},
      {"MAXCHARSPERLINE[9", "The quick brown fox", "The quick brown fox"},
      {"CONVERT2METRICin2cm", "10", "25.4"},
      {"CONVERT2IMPERIALcm2in", "254", "100.0"},
      {"CONVERT2METRIClb2kg", "220.462", "100.0"},
      {"CONVERT2IMPERIALkg2lb", " 10 kg", "22.0"},
      {"CONVERT2IMPERIALkg2lb", "", ""},
      {"CONVERT2METRIClb2kg", "heavy", "heavy"},
      {"CONVERT2METRIClb2kg", "nancy", "nancy"},
      {"CONVERT2METRIClb2kg", "inf", "inf"},
      {"CONVERT2METRICin2cm", "-.5", "-1.3"},
      {"MAXCHARSPERLINE[10=>", "", ""},  // no lead without text
      {"ADJUSTPATHSLASH4DB", "C:/DATA/A.PDF", "C:\\DATA\\A.PDF"},
      {"LINESPERPAGE=2", "1\r\n2\r\n3\r\n4\r\n5", "1\r\n2\r\n\f3\r\n4\r\n\f5"},
      {"LINESPERPAGE=2", "1\r\n2\r\n", "1\r\n2\r\n"},
      {"LINESPERPAGE=0", "1\n2", "1\n2"},
  });
}

// The plain form returns the whole file name. With a pattern the extension is dropped, and the
// separator defaults to "_". IN* keeps the part before the first separator, *IN the part after the
// last one, and the doubled stars the part before the last or after the first. Text before the
// star, such as "ID-", is put in front of the result. The bracket and SEPARATOR forms name the
// separator themselves: with "12", "LAB_1234_X" gives "34_X"; "-" never occurs, so the whole name
// is returned.
TEST(ExtractionKeywords, InputFileNamePieces) {
  runCases({
      {"GETINPUTFILENAME", "x", "LAB_1234_X.HL7"},
      {"GETINPUTFILENAME=IN*", "x", "LAB"},
      {"GETINPUTFILENAME=*IN", "x", "X"},
      {"GETINPUTFILENAME=IN**", "x", "LAB_1234"},
      {"GETINPUTFILENAME=**IN", "x", "1234_X"},
      {"GETINPUTFILENAME=ID-*in", "x", "ID-X"},
      {"GETINPUTFILENAME[12=*IN", "x", "34_X"},
      {"GETINPUTFILENAME[-=*IN", "x", "LAB_1234_X"},  // separator missing: the whole name
      {"GETINPUTFILENAMESEPARATOR=_4*IN", "x", "LAB_1234_X"},
      {"GETINPUTFILENAMESEPARATOR=4_**IN", "x", "X"},
  });
}

// A row without a star matches the whole value regardless of case, and a trailing star matches a
// prefix. Otherwise each occurrence is replaced from left to right with no overlap, so "aaa" with
// aa=b gives "ba". The [] form deletes from "<" to ">", markers included, while ][ replaces only
// the text between them. NVPCOUNTER numbers the pieces from 0 and joins them with CR.
TEST(ValueTranslation, ExactPrefixAndSearchReplace) {
  runCases(
      {
          {"M=Male\r\nF*=Female", "M", "Male"},
          {"M=Male\r\nF*=Female", "m", "Male"},
          {"M=Male\r\nF*=Female", "Fem", "Female"},
          {"M=Male\r\nF*=Female", "X", "X"},   // no match: the value stays
          {"M=Male", "MM", "MaleMale"},         // occurrences are replaced
          {"^= ", "A^B^C", "A B C"},
          {"AB=", "xabyAB", "xy"},               // an empty argument deletes
          {"aa=b", "aaa", "ba"},                 // no overlap
          {"*X=Y", "A*XB", "AYB"},               // a leading "*" is text
          {"|=NVPCOUNTER", "a|b|c", "0=a\r1=b\r2=c"},
          {"|=NVPCOUNTER", "abc", "0=abc"},
          {"|=NVPCOUNTER", "", ""},
          {"<[]>=", "a<b>c<d>e", "ace"},
          {"<][>=x", "a<b>c<d>e", "a<x>c<x>e"},
          {"<[]>=", "a<b", "a<b"},
          {"M=VV_2", "M", "second"},
          {"M=WW_30", "M", "thirtieth"},
          {"M=VV_16", "M", "VV_16"},  // out of range: the text itself
          {"M=KEEPINPUTFORLATERUSE", "M", "kept"},
          // A pending result is translated, not the field text behind it.
          {"GETVV\r\nM=Male", "X", "Male"},
          // After IFNOTEMPTY assigned the value, rows do nothing.
          {"IFNOTEMPTY=M\r\nM=Male", "X", "M"},
          // A whole-value translation counts as a condition that took effect.
          {"M=Male\r\nF=Female\r\nELSE=Unknown", "F", "Female"},
          {"M=Male\r\nF=Female\r\nELSE=Unknown", "Q", "Unknown"},
      },
      [](MappingContext& ctx) {
        // The variable arrays are zero-based, so vv[1] backs the row value VV_2 and ww[29] backs
        // WW_30.
        ctx.variables.vv[1] = "second";
        ctx.variables.ww[29] = "thirtieth";
        ctx.variables.keptInput = "kept";
        // Stand-ins for keywords of the expression family.
        ctx.keywords.bind("GETVV", [](const RuleStep&, FieldRuleState& st, RuleEnv&) {
          st.pending = "M";
        });
        // Setting both assigned and fired is what makes the next translation row leave the value
        // alone.
        ctx.keywords.bind("IFNOTEMPTY", [](const RuleStep& s, FieldRuleState& st, RuleEnv&) {
          st.setText(s.value);
          st.assigned = st.fired = true;
        });
        ctx.keywords.bind("ELSE", [](const RuleStep& s, FieldRuleState& st, RuleEnv&) {
          if (!st.fired) st.setText(s.value);
        });
      });
}

TEST(ExtractionKeywords, APendingResultIsTheValueTheNextKeywordReads) {
  runCases({{"GETVV\r\nREADINUNTILCHAR=^", "whole^text", "A"},
            {"GETVV\r\nSKIPNUMOFCHARS=2", "whole text", "BC"},
            {"GETVV\r\nWRITEIN=-", "T", "P-T"},
            // Stripping a pending result to nothing clears the field text too.
            {"GETVV\r\nSTRIPBOTHENDSSPACE", "S", ""},
            {"GETVV\r\nSTRIPBOTHENDS=*", "U", ""},
            {"GETVV\r\nSTRIPLEADINGCHAR=*", "U", "U"}},
           [](MappingContext& ctx) {
             ctx.keywords.bind("GETVV", [](const RuleStep&, FieldRuleState& st, RuleEnv&) {
               st.pending = st.text == "T"   ? "P"
                            : st.text == "S" ? " \t "
                            : st.text == "U" ? "***"
                                             : "A^BC";
             });
           });
}

// --- Helpers --------------------------------------------------------------

TEST(ExtractionHelpers, MatchAlternatives) {
  // length starts at 99 so the checks prove it is overwritten. After a match it holds the length
  // of the matched alternative: 2 for "BC" at index 1 of "abc", and 0 for the empty alternative at
  // the end.
  std::size_t length = 99;
  EXPECT_TRUE(MatchAlternatives("abc", 1, "x{?BC", &length));
  EXPECT_EQ(length, 2u);
  EXPECT_FALSE(MatchAlternatives("abc", 1, "x{?bcd", &length));
  EXPECT_TRUE(MatchAlternatives("abc", 3, "x{?", &length));  // empty alternative
  EXPECT_EQ(length, 0u);
  // A start position past the end fails, while an empty pattern at position 0 matches.
  EXPECT_FALSE(MatchAlternatives("abc", 7, "a", &length));
  EXPECT_TRUE(MatchAlternatives("abc", 0, "", &length));
}

TEST(ExtractionHelpers, StripCharsAndTrimSpace) {
  // A '\0' for lead or trail turns stripping off on that side. A trailing strip alone keeps the
  // last character, as in "xxx" becoming "x".
  struct Case {
    std::string in;
    char lead, trail;
    std::string out;
  } cases[] = {{"xxAxx", 'x', 'x', "A"}, {"xxx", 'x', 'x', ""}, {"xxx", '\0', 'x', "x"},
               {"0", '\0', '0', "0"},    {"", 'x', 'x', ""},    {"ab", '\0', '\0', "ab"}};
  for (const Case& c : cases) {
    std::string s = c.in;
    StripChars(s, c.lead, c.trail);
    EXPECT_EQ(s, c.out) << c.in;
  }
  // TrimSpace removes spaces, tabs, CR and LF from both ends only. Inner blanks, as in "a b",
  // stay.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {" a ", "a"}, {" ", ""}, {"\r\n\t", ""}, {"", ""}, {"a\r\n", "a"}, {"\ta b", "a b"}}) {
    std::string s = in;
    TrimSpace(s);
    EXPECT_EQ(s, out) << in;
  }
}

TEST(ExtractionHelpers, WrapsStayWithinTheirLimit) {
  const std::string text(500, 'A');
  const std::string lead(99, '>');
  bool cut = false;
  // 500 characters wrapped at 10, with a 99-character lead before every line, need far more than
  // the limit of 600. Both wraps stop at exactly 600 and report the cut.
  const std::string wrapped = WordWrap(text, 10, lead, 600, &cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(wrapped.size(), 600u);
  const std::string hard = HardWrap(text, 10, lead, 600, &cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(hard.size(), 600u);
  // Without a lead, 50 lines of 10 characters plus CR LF come to exactly 600, which is under the
  // limit, so nothing is cut.
  EXPECT_EQ(HardWrap(text, 10, "", 100000, &cut).size(), 600u);
  EXPECT_FALSE(cut);
}

// --- Limits ---------------------------------------------------------------

// Every extraction keyword on values of the field buffer's full size, with
// arguments at their widest and counts at their extremes: the value never
// grows past the field's capacity (plus the 200 characters a wrap may add).
TEST(ExtractionLimits, ExtremeArgumentsAndFullBuffers) {
  const std::string arg99(99, '^');
  // 48 + 2 + 49 = 99 characters: the widest rule value, split into two alternatives.
  const std::string argAlt = std::string(48, 'A') + "{?" + std::string(49, 'A');
  const std::vector<std::string> keys = {
      "SKIPNUMOFCHARS", "SKIPUNTILCHAR[3", "SKIPAFTERCHAR[99999999", "SKIPUNTILCHARLAST",
      "SKIPAFTERCHARLAST", "READINNUMOFCHARS", "READINUNTILCHAR[0", "READINLINE",
      "READINMULTILINES", "READINLINEALL", "READINNUMERICONLY", "READINALPHAONLY",
      "READINUNTILALPHA", "READINUNTILNUMERIC", "SKIPALPHA", "SKIPNUMERIC",
      "READINIFLEADINGCHAR", "READINIFLEADINGCHARNOT", "STRIPLEADINGCHAR", "STRIPENDINGCHAR",
      "STRIPBOTHENDS", "STRIPBOTHENDSSPACE", "MAPSPACES2SPACE", "MAXSAMECHARSLEN", "WRITEIN",
      "GETCHARS", "USESTANDARD_", "MUSTBEEXACTSTRING", "MUSTBENUMERIC", "MUSTBEALPHA",
      "MUSTBELENGTH", "IFEXACTLEN[320", "IFLENLESSTHANPREFIX[200", "IFLENLESSTHANSUFFIX[320",
      "CENTERTEXT", "FULLNAMEGETMIDDLENAME", "MAXCHARSPERLINE[10", "MAXCHARSPERLINEFIX[10",
      "CONVERT2METRICin2cm", "GETINPUTFILENAME", "ADJUSTPATHSLASH4DB", "LINESPERPAGE",
      "A", "A[]^", "^][A"};
  // "R:0" and "L:99999" are aimed at GETCHARS. "NVPCOUNTER" is aimed at the translation rows "A",
  // "A[]^" and "^][A" in the key list.
  const std::vector<std::string> args = {"",  arg99, argAlt, "0", "99999999999999999999", "R:0",
                                         "L:99999", "NVPCOUNTER"};
  const int length = 20;
  // With a length of 20 the capacity is 320. Each value below fills it completely, except the
  // empty value and "1,5".
  const std::size_t capacity = length + 300;
  const std::vector<std::string> values = {
      std::string(capacity, 'A'), std::string(capacity, '^'), std::string(capacity, ' '),
      std::string(capacity / 2, 'A') + std::string(capacity / 2, '\n'), "", "1,5"};
  std::vector<RuleCase> cases;
  std::vector<test::FieldSpec> fields;
  // Each key is combined with each argument: 45 keys times 8 arguments make 360 fields. Each field
  // is run on all 6 values.
  for (const std::string& k : keys) {
    for (const std::string& a : args) {
      fields.push_back({"F" + std::to_string(fields.size() + 1), "", length,
                        a.empty() ? k : k + "=" + a});
    }
  }
  test::RulesFixture fx(fields);
  RegisterExtractionKeywords(fx.ctx.keywords);
  // A 200-character file name pushes GETINPUTFILENAME to its widest piece.
  const std::string longInput = "C:\\IN\\" + std::string(200, 'N') + ".HL7";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (const std::string& v : values) {
      FieldRuleCall call;
      call.listOffset = fx.ruleOffset(static_cast<int>(i + 1));
      call.fieldLength = length;
      call.inputPath = longInput;
      std::string value = v;
      ApplyFieldRules(fx.ctx, call, &value);
      EXPECT_LE(value.size(), capacity + 200) << fields[i].rulesIn;
      // rfind with position 0 tests for a prefix. Only the MAXCHARS wraps are allowed the extra
      // 200 characters.
      if (fields[i].rulesIn.rfind("MAXCHARS", 0) != 0) {
        EXPECT_LE(value.size(), capacity) << fields[i].rulesIn;
      }
    }
  }
}

TEST(ExtractionLimits, ACutValueAndAnUnusableCountAreLogged) {
  // F1 replaces every "A" with 99 B's, which would turn 320 characters into 31680. F2's argument
  // is not a count.
  test::RulesFixture fx({{"F1", "", 20, "A=" + std::string(99, 'B')},
                         {"F2", "", 20, "READINNUMOFCHARS=manyC(13)C(10)"}});
  RegisterExtractionKeywords(fx.ctx.keywords);
  FieldRuleCall call;
  call.fieldLength = 20;
  call.listOffset = fx.ruleOffset(1);
  std::string value(320, 'A');
  ApplyFieldRules(fx.ctx, call, &value);
  // The replacement is cut back to the 320-character capacity.
  EXPECT_EQ(value, std::string(320, 'B'));
  call.listOffset = fx.ruleOffset(2);
  value = "ABC";
  ApplyFieldRules(fx.ctx, call, &value);
  // An unusable count leaves the value unchanged instead of emptying it.
  EXPECT_EQ(value, "ABC");
  std::string log;
  // Both runs write to the same log, which is read only after both have finished.
  ASSERT_TRUE(platform::readWholeFile(fx.ctx.log->path(), &log).isOk());
  EXPECT_NE(log.find("Field rule A=" + std::string(99, 'B') + ": value cut at 320 characters"),
            std::string::npos)
      << log;
  // The rule text appears in the log line exactly as written in the rule.
  EXPECT_NE(log.find("Field rule READINNUMOFCHARS=manyC(13)C(10): argument is not a count, value "
                     "left unchanged"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace morv
