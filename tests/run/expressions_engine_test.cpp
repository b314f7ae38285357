// The expressions family through the real `morv` program on inputs in a
// temporary installation: arithmetic and comparisons in an output, the
// unique counter over several inputs, the output's own length, the /I text,
// the stop, the cut back of the output, the keep of FILERENAMEIFEXIST and
// variables that do not outlive their input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

// Mapping path for these tests; the unique counter's file LAB.UCT is checked beside it in C:\MAP.
constexpr char kMapping[] = "C:\\MAP\\LAB.MPR";

// A name-value mapping without record store: one output per input, one
// line "LABEL=value" per field.  `fields` are "[field ...]" sections.
std::string nvMapping(const std::string& fields) {
  return "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
         "output_path = C:\\OUT\\*.NV\nwrite_out = yes\noutput_format = 1\noutput_separator = =\n" +
         fields;
}

// Rule lines are split on '\n' and each indented four spaces under "rules in =";
// "VV_1\nIFNUMGREATER[VV_1,9]=BIG\nELSE=SMALL" becomes three lines.
std::string field(const std::string& name, const std::string& rules) {
  std::string text = "[field " + name + "]\nlabel = " + name + "\nroles = write_out_in\n";
  if (!rules.empty()) {
    text += "rules in =\n";
    std::size_t at = 0;
    // The "<=" lets the last piece, with no newline after it, still be written; when find gives
    // npos, min turns it into the end of the text.
    while (at <= rules.size()) {
      const std::size_t end = std::min(rules.find('\n', at), rules.size());
      text += "    " + rules.substr(at, end - at) + "\n";
      at = end + 1;
    }
  }
  // The blank line ends the field section.
  return text + "\n";
}

// Every output's text, sorted.
std::vector<std::string> outputs(const EngineFixture& fx) {
  std::vector<std::string> out;
  for (const std::string& name : fx.files("C:\\OUT")) {
    if (name != "README") out.push_back(fx.read("C:\\OUT\\" + name));
  }
  // Sorted so the checks do not depend on the order the folder lists its files.
  std::sort(out.begin(), out.end());
  return out;
}

void input(const EngineFixture& fx, const std::string& name, const std::string& text) {
  // Every input also makes the output folder exist, since the engine does not make it.
  fx.write("C:\\OUT\\README", "");  // the output folder exists
  fx.write("C:\\IN\\" + name, text);
  fx.setAge("C:\\IN\\" + name, 120);
}

TEST(ExpressionsEngine, ArithmeticAndComparisonsInTheOutput) {
  EngineFixture fx;
  // Expected: 7/2 with [2 gives 3.50; 2+3*4 gives 14, multiplication first; 10 as a number is
  // above 9, so BIG; "10" as text sorts before "9", so SMALL.
  ASSERT_TRUE(fx.buildMapping(nvMapping(field("A", "ARITHMETIC[2=7/2") + field("B", "ARITHMETIC=2+3*4") +
                                        field("N", "VV_1\nIFNUMGREATER[VV_1,9]=BIG\nELSE=SMALL") +
                                        field("S", "VV_2\nIFSTRGREATER[VV_2,9]=BIG\nELSE=SMALL")),
                              kMapping));
  input(fx, "A.TXT", "N=10\r\nS=10\r\n");
  EXPECT_EQ(fx.runMorv({kMapping}).exitCode, 0);
  EXPECT_EQ(outputs(fx), (std::vector<std::string>{"A=3.50\r\nB=14\r\nN=BIG\r\nS=SMALL\r\n"})) << fx.dayLog();
  EXPECT_TRUE(fx.files("C:\\IN").empty());
}

TEST(ExpressionsEngine, UniqueCounterOverFiveInputsWrapsAtItsEnd) {
  EngineFixture fx;
  // UNIQUECOUNTER=1,3 runs 1, 2, 3 and starts over: five inputs get 1, 2, 3, 1, 2, and LAB.UCT
  // keeps the last value given, 2.
  ASSERT_TRUE(fx.buildMapping(nvMapping(field("NAME", "") + field("C", "UNIQUECOUNTER=1,3")), kMapping));
  for (int i = 1; i <= 5; ++i) input(fx, "F" + std::to_string(i) + ".TXT", "NAME=F" + std::to_string(i) + "\r\n");
  EXPECT_EQ(fx.runMorv({kMapping}).exitCode, 0);
  EXPECT_EQ(outputs(fx), (std::vector<std::string>{"NAME=F1\r\nC=1\r\n", "NAME=F2\r\nC=2\r\n", "NAME=F3\r\nC=3\r\n",
                                                    "NAME=F4\r\nC=1\r\n", "NAME=F5\r\nC=2\r\n"}))
      << fx.dayLog();
  EXPECT_EQ(fx.read("C:\\MAP\\LAB.UCT"), "2");
  // The next run goes on from the file.
  input(fx, "F6.TXT", "NAME=F6\r\n");
  fx.runMorv({kMapping});
  // F6 gets 3, going on from the stored 2; its text sorts last among the outputs.
  EXPECT_EQ(outputs(fx).back(), "NAME=F6\r\nC=3\r\n");
}

TEST(ExpressionsEngine, OutputLengthCarriesTheOutputsRealSize) {
  EngineFixture fx;
  // LEN is the whole output's size as twelve zero-padded digits, TAIL's line included: 15 + 18 +
  // 27 bytes give 60, so "000000000060".
  ASSERT_TRUE(fx.buildMapping(nvMapping(field("NAME", "") + field("LEN", "GETOUTPUTFILELENGTH") + field("TAIL", "")),
                              kMapping));
  input(fx, "A.TXT", "NAME=somebody\r\nTAIL=" + std::string(20, 't') + "\r\n");
  fx.runMorv({kMapping});
  const std::vector<std::string> out = outputs(fx);
  ASSERT_EQ(out.size(), 1u) << fx.dayLog();
  const std::string& text = out[0];
  const std::string size = std::to_string(text.size());
  const std::size_t at = text.find("LEN=");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.substr(at + 4, 12), std::string(12 - size.size(), '0') + size) << text;
  // Ten zeros hold here only because the size, 60, has two digits.
  EXPECT_EQ(text, "NAME=somebody\r\nLEN=0000000000" + size + "\r\nTAIL=" + std::string(20, 't') + "\r\n");
}

TEST(ExpressionsEngine, SlashITextReachesTheRules) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(nvMapping(field("G", "GETFROMSLASH_I")), kMapping));
  input(fx, "A.TXT", "X=1\r\n");
  // "/IWARD7" on the command line reaches GETFROMSLASH_I as WARD7.
  fx.runMorv({kMapping, "/IWARD7"});
  EXPECT_EQ(outputs(fx), (std::vector<std::string>{"G=WARD7\r\n"})) << fx.dayLog();
}

TEST(ExpressionsEngine, StopLeavesNoOutputForThatInputOnly) {
  EngineFixture fx;
  // "test" meets TEST and stops A, so A has no output at all; B, with "real", runs on to AFTER.
  ASSERT_TRUE(fx.buildMapping(nvMapping(field("NAME", "") + field("T", "IFEQUALTHENSTOP=TEST") + field("AFTER", "GETVV=after")),
                              kMapping));
  input(fx, "A.TXT", "NAME=a\r\nT=test\r\n");
  input(fx, "B.TXT", "NAME=b\r\nT=real\r\n");
  EXPECT_EQ(fx.runMorv({kMapping}).exitCode, 0);
  EXPECT_EQ(outputs(fx), (std::vector<std::string>{"NAME=b\r\nT=real\r\nAFTER=after\r\n"})) << fx.dayLog();
  EXPECT_TRUE(fx.files("C:\\IN").empty()) << "a stopped input is done with, not kept";
}

TEST(ExpressionsEngine, CutBackRemovesWhatWasWrittenSinceTheRememberedOffset) {
  EngineFixture fx;
  // The offset is taken before P's line, so the cut back removes P's and Q's lines; the expected
  // output shows x and X count as equal, and R's own line is still written.
  ASSERT_TRUE(fx.buildMapping(nvMapping(field("KEEP", "") + field("P", "CURRENTWRITEOUTOFFSET") + field("Q", "") +
                                        field("R", "IFSTREQUAL[x,X]=r\nIFTRUE=DELETECURRENTWRITEOUTOFFSET")),
                              kMapping));
  input(fx, "A.TXT", "KEEP=k\r\nP=p\r\nQ=q\r\n");
  fx.runMorv({kMapping});
  EXPECT_EQ(outputs(fx), (std::vector<std::string>{"KEEP=k\r\nR=r\r\n"})) << fx.dayLog();
}

TEST(ExpressionsEngine, FileRenameIfExistKeepsTheInputUntilItsFileArrives) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(nvMapping(field("NAME", "VV_1\nFILERENAMEIFEXIST=C:\\SIDE\\VV_1.PDF, C:\\DONE\\VV_1.PDF")),
                              kMapping));
  ASSERT_TRUE(fx.buildMapping(nvMapping(field("NAME", "VV_1\nFILERENAMEIFEXIST=C:\\SIDE\\VV_1.PDF,C:\\DONE\\VV_1.PDF")),
                              kMapping));
  fx.write("C:\\DONE\\README", "");
  input(fx, "A.TXT", "NAME=R1\r\n");
  // C:\SIDE\R1.PDF does not exist yet, so the input stays in C:\IN; the next run, after the file
  // arrives, moves it to C:\DONE and consumes the input.
  fx.runMorv({kMapping});
  EXPECT_EQ(fx.files("C:\\IN"), (std::vector<std::string>{"A.TXT"})) << fx.dayLog();
  fx.write("C:\\SIDE\\R1.PDF", "pdf");
  fx.runMorv({kMapping});
  EXPECT_TRUE(fx.files("C:\\IN").empty()) << fx.dayLog();
  EXPECT_EQ(fx.read("C:\\DONE\\R1.PDF"), "pdf");

  // A name from the input that climbs out of the folder is refused.
  input(fx, "B.TXT", "NAME=..\\..\\MAP\\LAB\r\n");
  // The input's name would lead the rule to C:\MAP\LAB.PDF; that file must stay untouched and the
  // log must say the path was refused.
  fx.write("C:\\MAP\\LAB.PDF", "not to be moved");
  fx.runMorv({kMapping});
  EXPECT_EQ(fx.read("C:\\MAP\\LAB.PDF"), "not to be moved");
  EXPECT_NE(fx.dayLog().find("File path refused"), std::string::npos) << fx.dayLog();
}

TEST(ExpressionsEngine, VariablesDoNotReachTheNextInput) {
  EngineFixture fx;
  // A sets VV_1 and the keep; B's empty ID and "[][]" show neither survives into the next input.
  ASSERT_TRUE(fx.buildMapping(nvMapping(field("NAME", "") + field("ID", "VV_1\nKEEPINPUTFORLATERUSE") +
                                        field("ECHO", "GETVV=[VV_1][GETKEEP]")),
                              kMapping));
  input(fx, "A.TXT", "NAME=a\r\nID=patient-a\r\n");
  input(fx, "B.TXT", "NAME=b\r\n");
  fx.runMorv({kMapping});
  EXPECT_EQ(outputs(fx), (std::vector<std::string>{"NAME=a\r\nID=patient-a\r\nECHO=[patient-a][patient-a]\r\n",
                                                    "NAME=b\r\nID=\r\nECHO=[][]\r\n"}))
      << fx.dayLog();
}

TEST(ExpressionsEngine, NameValueOutputNamesTakeAVariable) {
  EngineFixture fx;
  // The input is read by the literal label RESULT_VV_1, while the output name takes VV_1's value,
  // GLUCOSE.
  ASSERT_TRUE(fx.buildMapping(nvMapping(field("KIND", "VV_1") +
                                        "[field RESULT]\nlabel = RESULT_VV_1\nroles = write_out_in\n\n"),
                              kMapping));
  input(fx, "A.TXT", "KIND=GLUCOSE\r\nRESULT_VV_1=5.1\r\n");  // read by its label
  fx.runMorv({kMapping});
  EXPECT_EQ(outputs(fx), (std::vector<std::string>{"KIND=GLUCOSE\r\nRESULT_GLUCOSE=5.1\r\n"})) << fx.dayLog();
}

}  // namespace
}  // namespace morv
