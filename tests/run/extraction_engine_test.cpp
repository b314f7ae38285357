// Extraction keywords and value translation rows through the `morv` program:
// a name-value input converted to a name-value output.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/record_store_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

// Mapping path shared by both tests of this file.
constexpr char kMapping[] = "C:\\MAP\\LAB.MPR";

// Expected by the cases: NAME is cut at the first ^; PATH keeps from the second / on, so "1/2/3"
// gives "/3" and "1" is not written as "1"; SEX M becomes Male, F* turns "Fem" into Female, other
// values pass unchanged; input LAB_77.TXT gives FILE=ID 77.
std::string extractionMapping() {
  return "[mapping]\nno_db = yes\n"
         "[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
         "output_path = C:\\OUT\\*.TXT\nwrite_out = yes\noutput_format = 1\n"
         "output_separator = =\n"
         "[field NAME]\nlabel = NAME\nroles = write_out_in\nrules in =\n"
         "    READINUNTILCHAR=^\n"
         "[field PATH]\nlabel = PATH\nroles = write_out_in\nrules in =\n"
         "    SKIPUNTILCHAR[2=/\n"
         "[field SEX]\nlabel = SEX\nroles = write_out_in\nrules in =\n"
         "    M=Male\n    F*=Female\n"
         "[field FILE]\nlabel = FILE\nroles = write_out_in\nrules in =\n"
         "    GETINPUTFILENAME=ID *IN\n";
}

TEST(ExtractionEngine, CutsAndTranslatesFieldsOfAConvertedInput) {
  struct Case {
    std::string input;
    std::vector<std::string> expected;  // lines the output holds
    std::string absent;                 // text the output must not hold
  } cases[] = {
      {"NAME=SMITH^JOHN\r\nPATH=1/2/3\r\nSEX=M\r\n",
       {"NAME=SMITH\r\n", "PATH=/3\r\n", "SEX=Male\r\n", "FILE=ID 77\r\n"},
       "JOHN"},
      // No separator: the whole name, and no path.
      {"NAME=SMITH\r\nPATH=1\r\nSEX=Fem\r\n", {"NAME=SMITH\r\n", "SEX=Female\r\n"}, "PATH=1"},
      // No translation row matches: the value stays as it came.
      {"NAME=A^B^C\r\nPATH=a/b\r\nSEX=U\r\n", {"NAME=A\r\n", "PATH=/b\r\n", "SEX=U\r\n"}, "^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EngineFixture fx;
    ASSERT_TRUE(fx.buildMapping(extractionMapping(), kMapping));
    // .keep makes the output folder exist and is then dropped from the listing.
    fx.write("C:\\OUT\\.keep", "");
    fx.write("C:\\IN\\LAB_77.TXT", c.input);
    const test::ProcessResult r = fx.runMorv({kMapping});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> names = fx.files("C:\\OUT");
    std::erase(names, ".keep");
    ASSERT_EQ(names.size(), 1u) << fx.dayLog();
    const std::string out = fx.read("C:\\OUT\\" + names.front());
    for (const std::string& line : c.expected) {
      EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
    }
    EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
    // Every keyword used must be handled, so the day log may not say "not implemented yet".
    EXPECT_EQ(fx.dayLog().find("not implemented yet"), std::string::npos) << fx.dayLog();
  }
}

// WRITEOUTDONTUPDATEDB: the output always has the new value; a row already
// in the record store keeps its stored value, a new row gets the value.
TEST(ExtractionEngine, WriteOutDontUpdateDbKeepsTheStoredColumn) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping("[mapping]\nstore_path = C:\\DB\\LAB.DBF\n"
                              "[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
                              "output_path = C:\\OUT\\*.TXT\nwrite_out = yes\noutput_format = 1\n"
                              "output_separator = =\n"
                              "[field PID]\nlabel = PID\nroles = key, write_out_in\n"
                              "[field NAME]\nlabel = NAME\nroles = write_out_in\nrules in =\n"
                              "    WRITEOUTDONTUPDATEDB\n",
                              kMapping));
  // Keeps only the live rows of the store; the 7 skips "|NAME='" and the value runs to the next
  // quote.
  auto storedNames = [&fx]() {
    std::vector<std::string> names;
    for (const std::string& line : test::readWithDbfread(fx.native("C:\\DB\\LAB.DBF"))) {
      const std::size_t at = line.find("|NAME='");
      if (line.rfind("live|", 0) == 0 && at != std::string::npos) {
        names.push_back(line.substr(at + 7, line.find('\'', at + 7) - at - 7));
      }
    }
    return names;
  };
  struct Step {
    std::string input;
    std::string written;
    std::vector<std::string> stored;
  } steps[] = {
      {"PID=P1\r\nNAME=First\r\n", "NAME=First\r\n", {"First"}},
      {"PID=P1\r\nNAME=Second\r\n", "NAME=Second\r\n", {"First"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.input);
    // Outputs of the step before are removed so exactly one output is checked each step.
    for (const std::string& name : fx.files("C:\\OUT")) {
      ASSERT_EQ(std::remove(fx.native("C:\\OUT\\" + name).c_str()), 0);
    }
    fx.write("C:\\OUT\\.keep", "");
    fx.write("C:\\IN\\A.TXT", s.input);
    fx.runMorv({kMapping});
    std::vector<std::string> names = fx.files("C:\\OUT");
    std::erase(names, ".keep");
    ASSERT_EQ(names.size(), 1u) << fx.dayLog();
    EXPECT_NE(fx.read("C:\\OUT\\" + names.front()).find(s.written), std::string::npos);
    EXPECT_EQ(storedNames(), s.stored) << fx.dayLog();
  }
}

}  // namespace
}  // namespace morv
