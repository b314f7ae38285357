// The table layouts through the `morv` program: a user-delimited input whose
// fields take their cells with RC_DELIMITER_, and a row-by-column input whose
// fields take rows and columns, written as name-value outputs.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

// Builds the mapping text from three parts: the layout number becomes input_layout and the
// separator becomes input_separator. The field sections are appended after the fixed keys.
// output_format 1 with "=" as the output separator gives the NAME=value lines that the tests
// expect, all in the single file CELLS.NVP.
std::string tableMapping(int layout, const std::string& separator, const std::string& fields) {
  return "[mapping]\nno_db = yes\n"
         "[inbound]\ninput_path = C:\\IN\\*.TXT\noutput_path = C:\\OUT\\CELLS.NVP\n"
         "input_layout = " + std::to_string(layout) + "\ninput_separator = " + separator +
         "\noutput_format = 1\noutput_separator = =\nwrite_out = yes\n\n" + fields;
}

// Each field has one inbound rule, and its label repeats the section name, so that name heads the
// field's line in the output.
std::string field(const std::string& label, const std::string& rules) {
  return "[field " + label + "]\nlength = 40\nlabel = " + label + "\nroles = write_out_in\nrules in =\n    " + rules +
         "\n\n";
}

// Gathers what one run leaves behind, so that every expectation can print the day log when it
// fails.
struct TableRun {
  int exitCode;
  std::string output;
  std::string log;
};

// The steps run in order: the mapping is built, the input is written, and writing .keep makes
// C:\OUT exist before morv runs. Only then is the output file read back.
TableRun convert(EngineFixture& fx, const std::string& mapping, const std::string& input) {
  EXPECT_TRUE(fx.buildMapping(mapping, "C:\\MAP\\CELLS.MPR"));
  fx.write("C:\\IN\\EXPORT.TXT", input);
  fx.write("C:\\OUT\\.keep", "");
  const test::ProcessResult r = fx.runMorv({"C:\\MAP\\CELLS.MPR"});
  return TableRun{r.exitCode, fx.read("C:\\OUT\\CELLS.NVP"), fx.dayLog()};
}

TEST(CellTableEngine, UserDelimitedFieldsTakeTheirCellsWithQuotesKept) {
  EngineFixture fx;
  // Cells are counted from zero. Index 0 gives "1", and index 3 gives the quoted cell whole,
  // quotes included, because the comma inside the quotes does not split it. Index 4999 is past the
  // five cells and yields an empty value.
  const TableRun r = convert(fx,
                        tableMapping(9, ",",
                                     field("FIRST", "RC_DELIMITER_0") + field("FOURTH", "RC_DELIMITER_3") +
                                         field("PAST", "RC_DELIMITER_4999")),
                        "1,two,3,\"four, with comma\",5\r\n");
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_EQ(r.output, "FIRST=1\r\nFOURTH=\"four, with comma\"\r\nPAST=\r\n") << r.log;
  EXPECT_EQ(r.log.find("not implemented"), std::string::npos) << r.log;
  EXPECT_FALSE(fx.exists("C:\\IN\\EXPORT.TXT"));  // converted and disposed of
}

TEST(CellTableEngine, RowByColumnFieldsTakeRowsAndColumns) {
  EngineFixture fx;
  // Layout 10 counts lines as rows. RC_DELIMITER_1 takes the whole line "ROW1|30|D".
  // RC_ROWCOLUMN_2_2 reaches "F|G" on the ROW2 line, so the blank line is not counted as a row.
  // Column 1 holds 10, 30 and 20, and TOP is 1 because row 1 holds the greatest value, 30. Row 7
  // does not exist, so NONE stays empty.
  const TableRun r = convert(fx,
                        tableMapping(10, "|",
                                     field("ROW1", "RC_DELIMITER_1") + field("CELL", "RC_ROWCOLUMN_2_2") +
                                         field("TOP", "RC_LASTROWOFCOLOUMNNUMGREATEST_1") +
                                         field("NONE", "RC_ROWCOLUMN_7_0")),
                        "ROW0|10|B\r\nROW1|30|D\r\n\r\nROW2|20|\"F|G\"\r\n");
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_EQ(r.output, "ROW1=ROW1|30|D\r\nCELL=\"F|G\"\r\nTOP=1\r\nNONE=\r\n") << r.log;
}

}  // namespace
}  // namespace morv
