// The RC_ and KM_ keywords run through the interpreter on a one-field
// mapping: cells, rows and columns of the cell table, the table filled from
// the field or the input, lists, character positions, the file keywords and
// their confinement to the folders their arguments name.
#include "engine/input/cell_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/mapping_context.h"
#include "mapping/layout.h"
#include "platform/file.h"
#include "tests/rules/rules_fixture.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::RulesFixture;

// One field whose rule is `source`, with the cell-table family bound and the
// fixture's own cell table.
struct CellRun {
  explicit CellRun(const std::string& source, MappingFile document = MappingFile::makeNew())
      : fx({{"FLD", "FLD", 20, source}}, std::move(document)) {
    RegisterCellTableKeywords(fx.ctx.keywords);
    fx.ctx.cellTable = &table;
    EXPECT_EQ(BuildFieldTable(fx.ctx), 1);
    call.listOffset = fx.ruleOffset(1);
    call.fieldLength = 20;
    call.entry = fx.ctx.fieldTable.entry(2);
    call.inputPath = inputPath;
    call.writesRecord = true;
  }
  std::string applied(std::string value) {
    (void)ApplyFieldRules(fx.ctx, call, &value);
    return value;
  }
  std::string dayLog() const {
    std::string text;
    (void)platform::readWholeFile(fx.ctx.log->path(), &text);
    return text;
  }
  std::string& ww(int n) { return fx.ctx.variables.ww[static_cast<std::size_t>(n - 1)]; }

  RulesFixture fx;
  CellTable table;
  FieldRuleCall call;
  std::string inputPath;
};

// A small export: a header line, a quoted name holding the separator, an
// empty last column, an empty line, a decimal number.
constexpr const char* kExport = "id,name,score\r\n1,\"Doe, Jane\",17\r\n2,Roe,\r\n\r\n3,Poe,9.5\n";

TEST(CellKeywords, CellsRowsAndColumnsOfALineTable) {
  struct Case {
    const char* rule;
    const char* expected;
  };
  const Case cases[] = {
      {"RC_DELIMITER_1", "1,\"Doe, Jane\",17"},       // a line table: cell n is line n
      {"RC_DELIMITER_3", "3,Poe,9.5"},                 // the empty line is no row
      {"RC_DELIMITER_4", ""},                          // past the last cell
      {"RC_DELIMITER_4999", ""},
      {"RC_DELIMITER_5000", ""},                       // past the index
      {"RC_DELIMITER_123456789012", ""},               // a number too long to be a cell
      {"RC_DELIMITER_", ""},                           // no number at all
      {"RC_ROWCOLUMN_1_1", "\"Doe, Jane\""},           // quotes protect the separator and stay
      {"RC_ROWCOLUMN_1", "1"},                         // column 0 by default
      {"RC_ROWCOLUMN_1_2", "17"},
      {"RC_ROWCOLUMN_2_2", ""},                        // an empty last column
      {"RC_ROWCOLUMN_1_7", ""},                        // past the last column
      {"RC_ROWCOLUMN_9_0", ""},                        // past the last row
      {"RC_ROWCOLUMN_3_1=o", "e,9.5"},                 // the argument is the separator
      {"RC_MAXINCOLUMNLINESTR1", "name"},
      {"RC_MININCOLUMNLINESTR_1", "\"Doe, Jane\""},
      {"RC_MAXINCOLUMNLINENUM2", "17"},                // "score" and the empty column hold no number
      {"RC_MININCOLUMNLINENUM2", "9.5"},
      {"RC_MAXINCOLUMNLINENUM7", ""},                  // no line has that column
      {"RC_LASTROWOFCOLOUMNNUMGREATEST_2", "1"},
      {"RC_LASTROWOFCOLOUMNNUMGREATEST_0", "3"},
      {"RC_PREROWOFCOLOUMNNUMCHANGED_0=i", "0"},       // line 1 is the first without "i"
      {"RC_PREROWOFCOLOUMNNUMCHANGED_2=XYZ", "-1"},    // line 0 already differs
      {"RC_PREROWOFCOLOUMNNUMCHANGED_0=", "keep"},     // no argument: the value stays
      {"RC_ROWOFCOLOUMNNUMTO_1=r", "2"},               // "Roe" follows "Doe" (no regard to case)
      {"RC_ROWOFCOLOUMNNUMTO_1=[3]R", "4"},            // plus 3 minus 1
      {"RC_ROWOFCOLOUMNNUMTO_1=[0]R", "2"},            // a count of 0 adds nothing
      {"RC_ROWOFCOLOUMNNUMTO_1=Z", "4"},               // no such line: the number of lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    CellRun r(std::string(c.rule) + "\r\n");
    ReadTable(r.table, kExport, "{},", 2);
    EXPECT_EQ(r.applied("keep"), c.expected);
  }
}

TEST(CellKeywords, TiesTakeTheLaterLine) {
  CellRun r("RC_LASTROWOFCOLOUMNNUMGREATEST_1\r\n");
  ReadTable(r.table, "a,5\nb,7\nc,7\nd,1", "{},", 2);
  EXPECT_EQ(r.applied(""), "2");
}

TEST(CellKeywords, TheTableIsFilledFromTheFieldOrTheInput) {
  struct Case {
    std::string rules;
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"RC_READINFROMTHISFIELDDELIMITED={};\r\nRC_DELIMITER_2", "x;y;\"z;w\";v", "\"z;w\""},
      // Text only: no cells, but the rows and columns of the text.
      {"RC_READINFROMTHISFIELD={};\r\nRC_DELIMITER_0", "x;y", ""},
      {"RC_READINFROMTHISFIELD={};\r\nRC_ROWCOLUMN_1_1", "x;y\r\nu;v", "v"},
      // The table description (separator, begin and end markers) comes from a
      // variable; the markers cut the table text out of the value.
      {"RC_READINFROMTHISFIELDDELIMITED=WW_1\r\nRC_DELIMITER_1", "head<<a|b|c>>tail", "b"},
      {"RC_READINFROMINPUT\r\nRC_DELIMITER_1", "", "second line"},
      {"RC_READINFROMINPUTLINES2ROWS99999999\r\nRC_DELIMITER_2", "", "third|line"},
      {"RC_READINFROMINPUTDELIMITED={}|\r\nRC_DELIMITER_1", "", "line\r\n"},  // line ends are no breaks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    CellRun r(c.rules + "\r\n");
    r.ww(1) = "<<[]>>{}|";
    r.fx.dir().write("IN.TXT", "first\r\nsecond line\r\nthird|line\r\n");
    r.inputPath = r.fx.dir().file("IN.TXT");
    r.call.inputPath = r.inputPath;
    EXPECT_EQ(r.applied(c.value), c.expected);
  }
}

TEST(CellKeywords, AnInputThatCannotBeReadEmptiesTheTableWithALogLine) {
  CellRun r("RC_READINFROMINPUTDELIMITED\r\nRC_DELIMITER_0\r\n");
  ReadTable(r.table, "old\tcells", "", 1);
  r.inputPath = r.fx.dir().file("MISSING.TXT");
  r.call.inputPath = r.inputPath;
  EXPECT_EQ(r.applied("v"), "");
  EXPECT_EQ(r.table.count, 0);
  EXPECT_NE(r.dayLog().find("Input cannot be read for RC_READINFROMINPUTDELIMITED: "), std::string::npos);
}

TEST(CellKeywords, BadTablesStayInBounds) {
  struct Case {
    const char* source;
    const char* spec;
    int mode;
    const char* rule;
    const char* expected;
  };
  const Case cases[] = {
      {"a,\"b,c", "{},", 1, "RC_DELIMITER_1", "\"b,c"},        // unterminated quote: to the end
      {"a,\"b,c", "{},", 2, "RC_ROWCOLUMN_0_1", "\"b,c"},
      {"a,\"b,c", "{},", 2, "RC_ROWCOLUMN_0_2", ""},
      {"abc", "{};", 1, "RC_DELIMITER_0", "abc"},              // a separator that never occurs
      {"abc", "{};", 1, "RC_DELIMITER_1", ""},
      {"", "{};", 1, "RC_DELIMITER_0", ""},                    // an empty table
      {"", "{};", 2, "RC_LASTROWOFCOLOUMNNUMGREATEST_0", ""},
      {"", "{};", 2, "RC_PREROWOFCOLOUMNNUMCHANGED_0=A", "-1"},
      {"", "{};", 2, "RC_ROWOFCOLOUMNNUMTO_0=A", "0"},
      {"\"\"\"", "{},", 2, "RC_ROWCOLUMN_0_0", "\"\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " on " + c.source);
    CellRun r(std::string(c.rule) + "\r\n");
    ReadTable(r.table, c.source, c.spec, c.mode);
    EXPECT_EQ(r.applied("keep"), c.expected);
  }
}

TEST(CellKeywords, ACellLongerThanTheFieldBufferIsCutToIt) {
  CellRun r("RC_DELIMITER_1\r\n");
  const std::string longCell(5000, 'x');
  ReadTable(r.table, "short," + longCell + "y", "{},", 1);
  r.call.valueCapacity = 200;
  EXPECT_EQ(r.applied(""), std::string(200, 'x'));
}

TEST(CellKeywords, ArgumentsAtTheirMaximumWidths) {
  // A rule value holds at most 99 characters; a separator is cut to 30.
  const std::string sep99 = std::string(99, '#');
  CellRun a("RC_ROWCOLUMN_0_1=" + sep99 + "\r\n");
  ReadTable(a.table, "x" + std::string(30, '#') + "y" + std::string(40, '#') + "z", "", 2);
  EXPECT_EQ(a.applied(""), "y");
  CellRun b("RC_READINFROMTHISFIELDDELIMITED={}" + std::string(97, '#') + "\r\nRC_DELIMITER_1\r\n");
  EXPECT_EQ(b.applied("x" + std::string(30, '#') + "y"), "y");
  CellRun c("KM_MAXSTR=" + std::string(99, 'q') + "\r\n");
  c.call.valueCapacity = 500;
  EXPECT_EQ(c.applied(""), std::string(99, 'q'));
  // Five variables of 250 characters expand to at most 1000; items stay at 100.
  CellRun d("KM_MAXSTR=WW_1;WW_2;WW_3;WW_4;WW_5\r\n");
  for (int n = 1; n <= 5; ++n) d.ww(n) = std::string(250, static_cast<char>('a' + n));
  d.call.valueCapacity = 500;
  EXPECT_EQ(d.applied(""), std::string(100, 'd'));  // WW_4 and WW_5 no longer fit the expansion
}

TEST(CellKeywords, ACellOfMoreThan64KibIsIndexedWhole) {
  CellTable table;
  const std::string big(70000, 'b');
  ASSERT_EQ(ReadTable(table, "a\t" + big + "\tc", "", 1), 3);
  EXPECT_EQ(table.cell(1).size(), big.size());
  EXPECT_EQ(table.cell(2), "c");
}

TEST(CellKeywords, ListsGiveTheirGreatestAndLeastItem) {
  struct Case {
    const char* rule;
    const char* expected;
  };
  const Case cases[] = {
      {"KM_MAXSTR=b;a;c", "c"},
      {"KM_MINSTR=b;a;c", "a"},
      {"KM_MINSTR=b;;a", ""},            // an empty item is the least text
      {"KM_MAXNUM=5;;12;x;-3", "12"},    // empty and non-numeric items are skipped
      {"KM_MINNUM=5;;12;x;-3", "-3"},
      {"KM_MAXNUM=1.5; 2 ;0", "2"},
      {"KM_MAXNUM=", ""},
      {"KM_MINNUM=abc;def", ""},
      {"KM_MAXSTR=WW_1", "zzz"},         // the list may come from a variable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    CellRun r(std::string(c.rule) + "\r\n");
    r.ww(1) = "aaa;zzz;mmm";
    EXPECT_EQ(r.applied("keep"), c.expected);
  }
  // Items are cut at 100 characters.
  CellRun r("KM_MAXSTR=WW_1\r\n");
  r.ww(1) = "a;" + std::string(150, 'z');
  r.call.valueCapacity = 1000;
  EXPECT_EQ(r.applied(""), std::string(100, 'z'));
}

TEST(CellKeywords, CharacterPositionsAreRemovedFromEveryLine) {
  struct Case {
    const char* rule;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"KM_REMOVECHARPOSINLINEFROMTO=2,3", "abcde\r\nxyz\nq", "ade\r\nx\nq"},
      {"KM_REMOVECHARPOSINLINEFROMTO=4", "abcdef\r\nabc", "abc\r\nabc"},  // to the end of the line
      {"KM_REMOVECHARPOSINLINEFROMTO=0,2", "abcdef", "cdef"},             // 0 counts as 1
      {"KM_REMOVECHARPOSINLINEFROMTO=5,2", "abcdef", "abcdef"},           // last before first
      {"KM_REMOVECHARPOSINLINEFROMTO=3,99", "ab", "ab"},
      {"KM_REMOVECHARPOSINLINEFROMTO=x", "abc", "abc"},                   // no position
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    CellRun r(std::string(c.rule) + "\r\n");
    EXPECT_EQ(r.applied(c.value), c.expected);
  }
}

TEST(CellKeywords, ReturnIfNotStartWithEndsTheRuleOnlyWhenTheRecordIsWritten) {
  struct Case {
    const char* value;
    bool writesRecord;
    const char* expected;
  };
  const Case cases[] = {
      {"cdx", true, "later"},   // begins with an alternative (no regard to case): the rule goes on
      {"xyz", true, "xyz"},     // does not: the rest is skipped
      {"xyz", false, "later"},  // a pass that writes no record: the keyword does nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CellRun r("KM_RETURNIFNOTSTARTWITH=AB{?CD\r\nKM_MAXSTR=later\r\n");
    r.call.writesRecord = c.writesRecord;
    EXPECT_EQ(r.applied(c.value), c.expected);
  }
}

TEST(CellKeywords, FilesAreCopiedAndDeletedInsideTheirFolders) {
  CellRun r(
      "KM_FILECOPY=WW_1/A.TXT,WW_1/OUT/NEW/B.TXT\r\n"
      "KM_FILECOPYNOOVERWRITE=WW_1/A.TXT,WW_1/KEEP.TXT\r\n"
      "KM_FILECOPY=WW_1/A.TXT,WW_1/OVER.TXT\r\n"
      "KM_FILECOPY=WW_1/SRC/*.TXT,WW_1/DST\r\n"
      "KM_FILECOPY=WW_1/A.TXT,WW_1/DST\r\n"  // an existing folder: the copy keeps its name
      "KM_FILECOPY=WW_1/SRC/../A.TXT,WW_1/ESCAPED/\r\n"
      "KM_FILECOPY=WW_1/SRC/X.TXT,WW_1/DST2/VV_1\r\n"
      "KM_FILEDELETE=WW_1/DST/X.TXT\r\n"
      "KM_FILEDELETE=WW_1/SRC/VV_1\r\n"
      "KM_FILEDELETE=WW_1/SRC/*.TXT\r\n");
  const auto& dir = r.fx.dir();
  r.ww(1) = dir.path();
  r.fx.ctx.variables.vv[0] = "../A.TXT";  // a name taken from the input
  dir.write("A.TXT", "new");
  dir.write("KEEP.TXT", "old");
  dir.write("OVER.TXT", "old");
  dir.write("SRC/X.TXT", "x");
  dir.write("SRC/Y.TXT", "y");
  dir.write("SRC/Z.DAT", "z");
  EXPECT_EQ(r.applied("v"), "v");
  EXPECT_EQ(dir.read("OUT/NEW/B.TXT"), "new");  // the target's folders are made
  EXPECT_EQ(dir.read("KEEP.TXT"), "old");
  EXPECT_EQ(dir.read("OVER.TXT"), "new");
  EXPECT_FALSE(dir.exists("DST/X.TXT"));        // copied, then deleted
  EXPECT_EQ(dir.read("DST/Y.TXT"), "y");
  EXPECT_FALSE(dir.exists("DST/Z.DAT"));
  EXPECT_EQ(dir.read("DST/A.TXT"), "new");
  EXPECT_FALSE(dir.exists("ESCAPED"));
  EXPECT_TRUE(dir.exists("A.TXT"));             // the escaping delete was refused
  EXPECT_TRUE(dir.exists("SRC/X.TXT"));         // no wildcard delete
  const std::string log = r.dayLog();
  EXPECT_EQ(test::countOccurrences(log, "KM_FILECOPY refused, \"..\" leaves the folder: "), 2) << log;
  EXPECT_EQ(test::countOccurrences(log, "KM_FILEDELETE refused, \"..\" leaves the folder: "), 1) << log;
  EXPECT_EQ(test::countOccurrences(log, "KM_FILEDELETE refused, it deletes one named file: "), 1) << log;
}

TEST(CellKeywords, FileKeywordsDoNothingInAPassThatWritesNoRecord) {
  CellRun r("KM_FILECOPY=WW_1/A.TXT,WW_1/B.TXT\r\nKM_FILEDELETE=WW_1/A.TXT\r\n");
  r.ww(1) = r.fx.dir().path();
  r.fx.dir().write("A.TXT", "a");
  r.call.writesRecord = false;
  r.applied("v");
  EXPECT_TRUE(r.fx.dir().exists("A.TXT"));
  EXPECT_FALSE(r.fx.dir().exists("B.TXT"));
}

TEST(CellKeywords, BadFileArgumentsAreRefusedWithALogLine) {
  CellRun r(
      "KM_FILECOPY=WW_1/A.TXT\r\n"          // no target
      "KM_FILECOPY=WW_1/NONE.TXT,WW_1/B\r\n"
      "KM_FILEDELETE=WW_2\r\n"
      "KM_FILEDELETE=C:..\\A.TXT\r\n");
  r.ww(1) = r.fx.dir().path();
  r.ww(2) = r.fx.dir().path() + "/" + std::string(240, 'n');  // past 250 characters
  r.fx.dir().write("A.TXT", "a");
  r.applied("v");
  const std::string log = r.dayLog();
  EXPECT_NE(log.find("KM_FILECOPY refused, no path: "), std::string::npos) << log;
  EXPECT_NE(log.find("KM_FILECOPY source not found: "), std::string::npos) << log;
  EXPECT_NE(log.find("KM_FILEDELETE refused, path longer than 250 characters: "), std::string::npos) << log;
  EXPECT_NE(log.find("KM_FILEDELETE refused, \"..\" leaves the folder: C:..\\A.TXT"), std::string::npos) << log;
}

TEST(CellKeywords, FolderListsAndTheInputsSubfolder) {
  struct Case {
    const char* rule;
    const char* expected;
  };
  const Case cases[] = {
      {"KM_GETFOLDERLIST=WW_1", "A.TXT;B.DAT;SUB"},
      {"KM_GETFOLDERLISTNOSUB[=WW_1/", "A.TXT;B.DAT"},
      {"KM_GETFOLDERLISTNOSUB[=WW_1/*.txt", "A.TXT"},
      {"KM_GETFOLDERLISTSUB[=WW_1/*.TXT", "A.TXT;SUB\\C.TXT;SUB\\DEEP\\D.TXT"},
      {"KM_GETFOLDERLIST=WW_1/MISSING", ""},
      {"KM_GETFOLDERLIST=WW_1/SUB/..", "keep"},  // refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    CellRun r(std::string(c.rule) + "\r\n");
    const auto& dir = r.fx.dir();
    r.ww(1) = dir.file("L");
    dir.write("L/A.TXT", "a");
    dir.write("L/B.DAT", "b");
    dir.write("L/SUB/C.TXT", "c");
    dir.write("L/SUB/DEEP/D.TXT", "d");
    EXPECT_EQ(r.applied("keep"), c.expected);
  }
  // The list stops before a name that would not fit the field buffer.
  CellRun r("KM_GETFOLDERLIST=WW_1\r\n");
  r.ww(1) = r.fx.dir().file("L");
  r.fx.dir().write("L/A.TXT", "a");
  r.fx.dir().write("L/B.TXT", "b");
  r.call.valueCapacity = 8;
  EXPECT_EQ(r.applied(""), "A.TXT");

  // The subfolder of the input below the mapping's input folder.
  const struct {
    const char* input;
    const char* expected;
  } inputs[] = {
      {"C:\\IN\\WARD3\\A.TXT", "WARD3"},
      {"c:/in/ward3/a.txt", "ward3"},
      {"C:\\IN\\A.TXT", ""},
  };
  for (const auto& c : inputs) {
    SCOPED_TRACE(c.input);
    MappingFile document = MappingFile::makeNew();
    ASSERT_TRUE(document.setHeaderText(mpr::kInputPath.of(InputSet::kPrimary), mpr::kPathWidth, "C:\\IN\\*.TXT"));
    CellRun s("KM_GETSUBFOLDERNAME\r\n", std::move(document));
    s.inputPath = c.input;
    s.call.inputPath = s.inputPath;
    EXPECT_EQ(s.applied("keep"), c.expected);
  }
}

}  // namespace
}  // namespace morv
