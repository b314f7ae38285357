// Field-reference templates: the expansion itself (plain and XML mode,
// stop-on-empty, sizes, variables) and its users in the field rules.
#include "engine/transform/field_references.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/transform/transform_fixture.h"

namespace morv {
namespace {

const std::map<std::string, std::string> kRow = {
    {"LASTNAME", "SMITH   "},  // stored values carry their column's blanks
    {"FIRSTNAME", "JOHN"},
    {"PATID", "A<1>&\"x\""},
    {"CDATA", "<![CDATA[a&b]]>"},
    {"CRLF", "line\r\n"},
    {"EMPTY", ""},
    {"DATA", "VV_1 GETKEEP"},  // a stored value that looks like a template
};

FieldValueReader rowReader() {
  return [](std::string_view name, std::size_t size) {
    auto it = kRow.find(std::string(name));
    return it == kRow.end() ? std::string() : it->second.substr(0, size);
  };
}

std::string expand(std::string_view templ, FieldReferenceMode mode = {}, std::size_t size = 100,
                   const RuleVariables* vars = nullptr) {
  return ExpandFieldReferences(templ, size, mode, rowReader(), vars);
}

TEST(ExpandFieldReferences, PlainModeReadsReferencesAndLeavesOtherTextAlone) {
  const struct {
    const char* templ;
    const char* expected;
  } cases[] = {
      {"<LASTNAME>, <FIRSTNAME>", "SMITH, JOHN"},
      {"[<NOSUCH>]", "[]"},                    // an unknown column yields nothing
      {"a<b", "a<b"},                          // never closed: plain text
      {"<>", "<>"},
      {"x<a<LASTNAME>", "x<aSMITH"},           // an earlier unclosed "<" stays
      {"<VALUE>|<NAME>|<DIC_NAME>", "<VALUE>|<NAME>|<DIC_NAME>"},  // for the later writers
      {"<value>", "<value>"},
      {"<LEN:6>x<CT>", "<LEN:6>x<CT>"},
      {"<CRLF>!", "line!"},                    // trailing CR LF trimmed
      {"<CDATA>", "<![CDATA[a&b]]>"},          // plain mode: the value as stored
      {"no references", "no references"},
      {"a>b", "a>b"},
      {"<DATA>", "VV_1 GETKEEP"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.templ), c.expected) << c.templ;
}

TEST(ExpandFieldReferences, StopOnEmptyKeepsWhatWasBuiltBefore) {
  FieldReferenceMode mode;
  mode.stopOnEmpty = true;
  EXPECT_EQ(expand("A:<LASTNAME> B:<EMPTY> C:<FIRSTNAME>", mode), "A:SMITH B:");
  EXPECT_EQ(expand("A:<NOSUCH>", mode), "A:");
  EXPECT_EQ(expand("A:<EMPTY> B:<FIRSTNAME>"), "A: B:JOHN");  // without the switch
}

TEST(ExpandFieldReferences, KeepsTrailingLineEndsWhenAskedTo) {
  FieldReferenceMode mode;
  mode.keepTrailingCrLf = true;
  EXPECT_EQ(expand("<CRLF>", mode), "line\r\n");
}

TEST(ExpandFieldReferences, ValuesGoInWholeAndTheResultStaysWithinItsSize) {
  EXPECT_EQ(expand("<LASTNAME>, <FIRSTNAME>", {}, 11), "SMITH, JOHN");  // exactly the size
  EXPECT_EQ(expand("<LASTNAME>, <FIRSTNAME>", {}, 10), "SMITH, ");      // JOHN does not fit
  EXPECT_EQ(expand("abcdefgh", {}, 5), "abcde");
  EXPECT_EQ(expand("<LASTNAME>", {}, 0), "");
}

TEST(ExpandFieldReferences, VariablesExpandInTheTemplateButNeverInValues) {
  RuleVariables vars;
  vars.vv[1] = "two";
  vars.vv[0] = "one";
  vars.keptInput = "kept";
  vars.ww[4] = "w5";
  EXPECT_EQ(expand("<VV_2>", {}, 100, &vars), "two");
  EXPECT_EQ(expand("<vv_2>-<LASTNAME>", {}, 100, &vars), "two-SMITH");
  // The switch also expands the template's other variable text ...
  EXPECT_EQ(expand("<VV_1> GETKEEP", {}, 100, &vars), "one kept");
  // ... but a stored value is data: it is never read as a template.
  EXPECT_EQ(expand("<VV_1> <DATA>", {}, 100, &vars), "one VV_1 GETKEEP");
  EXPECT_EQ(expand("<VV_2", {}, 100, &vars), "two");  // unclosed: up to the end
}

TEST(ExpandFieldReferences, XmlModeKeepsTheElementsOwnBracketAndEscapesValues) {
  FieldReferenceMode xml;
  xml.xml = true;
  // Inside the attribute's quotes every markup character becomes an entity,
  // whatever the escaping option (a CDATA section cannot stand there).
  EXPECT_EQ(expand("<Patient id=\"<PATID>\">", xml),
            "<Patient id=\"A&lt;1&gt;&amp;&quot;x&quot;\">");
  // Element text follows the option: CDATA without escaping ...
  EXPECT_EQ(expand("<PatName><PATID>", xml), "<PatName><![CDATA[A<1>&\"x\"]]>");
  // ... entities with it.
  FieldReferenceMode escaping = xml;
  escaping.xmlEscapeOn = true;
  EXPECT_EQ(expand("<PatName><PATID>", escaping), "<PatName>A&lt;1&gt;&amp;&quot;x&quot;");
  // "<NAME>" is a line-template token, never the element's bracket.
  EXPECT_EQ(expand("<Name><PATID>", xml), "<Name><PATID>");
  // A stored CDATA section is opened up first.
  EXPECT_EQ(expand("<Note><CDATA>", escaping), "<Note>a&amp;b");
  EXPECT_EQ(expand("<Note><LASTNAME>", xml), "<Note>SMITH");
}

// The interpreter's users of the expansion, with the values of the row.
TEST(FieldReferenceRules, CombinedFieldsAndTheAddedTextsReadTheRow) {
  {
    test::TransformRun r("COMBINEDFIELDS=<LASTNAME>, <FIRSTNAME>\r\n", 20);
    r.conv.row = {{"LASTNAME", "SMITH"}, {"FIRSTNAME", "JOHN"}};
    EXPECT_EQ(r.applied("raw input"), "SMITH, JOHN");
  }
  {
    // The field's length bounds the combined value.
    test::TransformRun r("COMBINEDFIELDS=<LASTNAME>, <FIRSTNAME>\r\n", 10);
    r.conv.row = {{"LASTNAME", "SMITH"}, {"FIRSTNAME", "JOHN"}};
    EXPECT_EQ(r.applied("x"), "SMITH, ");  // JOHN does not fit whole
  }
  {
    test::TransformRun r("ADDINTOPIFNOTEMPTY=<TITLE> \r\nADDINBOTTOM= (<SITE>)\r\n");
    r.conv.row = {{"TITLE", "Dr."}, {"SITE", "North"}};
    EXPECT_EQ(r.applied("Who"), "Dr. Who (North)");
    EXPECT_EQ(r.applied(""), " (North)");  // nothing in front of an empty value
  }
  {
    // Stop-on-empty: the text in front ends where a value is missing.
    test::TransformRun r("ADDINTOPIFNOTEMPTY=[<TITLE>|<NONE>|x]\r\n");
    r.conv.row = {{"TITLE", "Dr."}};
    EXPECT_EQ(r.applied("Who"), "[Dr.|Who");
  }
  {
    test::TransformRun r("ADDINTOP=<WW_5>:<GETKEEP>:\r\n");
    r.fx.ctx.variables.ww[4] = "W";
    r.fx.ctx.variables.keptInput = "K";
    EXPECT_EQ(r.applied("v"), "W:K:v");
  }
}

TEST(FieldReferenceRules, TheRepeatedLineKeywordsRecordTheirExpandedTemplates) {
  const struct {
    const char* rule;
    const char* nvp;
    bool second;
    const char* lines;
    int mode;
  } cases[] = {
      {"OUTREPEATNVPLINES=<A>=<VALUE>", "a=<VALUE>", false, "", 0},
      {"OUTREPEATNVPLINES2=<A>|<NAME>", "a|<NAME>", true, "", 0},
      {"OUTREPEATLINES=OBX|<A>|<VALUE>", "", false, "OBX|a|<VALUE>", 1},
      {"OUTREPEATLINES2=<A>2", "", false, "a2", 2},
      {"OUTREPEATLINESGDT=<LEN:3><A>", "", false, "<LEN:3>a", 3},
      {"OUTREPEATLINES4XML=<A>", "", false, "", 0},  // the XML output's own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    test::TransformRun r(std::string(c.rule) + "\r\n");
    r.conv.row = {{"A", "a"}};
    EXPECT_EQ(r.applied("value"), "value");  // the field's value is left alone
    EXPECT_EQ(r.conv.switches.repeatNvpLineTemplate, c.nvp);
    EXPECT_EQ(r.conv.switches.repeatNvpSecondForm, c.second);
    EXPECT_EQ(r.conv.switches.repeatLineTemplate, c.lines);
    EXPECT_EQ(r.conv.switches.repeatLineMode, c.mode);
  }
  // A line template holds at most 200 characters; a value goes in whole or not at all.
  const struct {
    const char* rule;
    std::size_t valueLength;
    std::size_t expected;
  } sizes[] = {
      {"OUTREPEATLINES=x<A>", 150, 151},
      {"OUTREPEATLINES=x<A>", 199, 200},
      {"OUTREPEATLINES=x<A>", 200, 1},    // "x" and 200 would pass 200
      {"OUTREPEATLINES=<A>", 250, 200},   // a value is read up to the size
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(std::string(c.rule) + " " + std::to_string(c.valueLength));
    test::TransformRun r(std::string(c.rule) + "\r\n");
    r.conv.row = {{"A", std::string(c.valueLength, 'y')}};
    r.applied("");
    EXPECT_EQ(r.conv.switches.repeatLineTemplate.size(), c.expected);
  }
}

}  // namespace
}  // namespace morv

namespace morv {
namespace {

// Random templates of the characters that matter: the result never passes
// its size, in either mode, with or without stop-on-empty.
TEST(ExpandFieldReferences, RandomTemplatesNeverPassTheSize) {
  const std::string alphabet = "<>\"'_:VAL1EN CTDIMPRSX";
  const std::vector<std::string> pieces = {"<LASTNAME>", "<VV_1>", "<LEN:", "<CT>", "<>",
                                           "<VALUE>",    "<DATA>", "<CDATA>", "<EMPTY>"};
  RuleVariables vars;
  vars.vv[0] = std::string(30, 'v');
  std::mt19937 random(4242);
  for (int round = 0; round < 3000; ++round) {
    std::string templ;
    const int parts = static_cast<int>(random() % 12);
    for (int p = 0; p < parts; ++p) {
      if (random() % 2 == 0) {
        templ += pieces[random() % pieces.size()];
      } else {
        templ += alphabet[random() % alphabet.size()];
      }
    }
    FieldReferenceMode mode;
    mode.xml = random() % 2 == 0;
    mode.xmlEscapeOn = random() % 2 == 0;
    mode.stopOnEmpty = random() % 2 == 0;
    const std::size_t size = random() % 60;
    const std::string out = ExpandFieldReferences(templ, size, mode, rowReader(), &vars);
    ASSERT_LE(out.size(), size) << templ;
  }
}

}  // namespace
}  // namespace morv
