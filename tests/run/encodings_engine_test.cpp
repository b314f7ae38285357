// The encoding and field-reference keywords through the `morv` program: a
// combined field read from the stored row, and related files embedded into
// the output, kept while their input waits, and released with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

// Mapping file path shared by every test here: buildMapping writes the compiled mapping to it and
// each runMorv call is given it as its only argument.
constexpr char kMapping[] = "C:\\MAP\\P.MPR";

// The store text is put directly before "[inbound]", so it must end in a newline; the inbound side
// reads layout-1 TXT inputs and writes one .NVP output per input, with "=" between name and value.
std::string sideSettings(const std::string& store) {
  return "[mapping]\n" + store +
         "[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
         "output_path = C:\\OUT\\*.NVP\nwrite_out = yes\noutput_format = 1\noutput_separator = =\n";
}

// Keeps only names ending in ".NVP", so the README placeholder and any other file in C:\OUT are
// not counted; names of four characters or fewer are skipped.
std::vector<std::string> outputs(const EngineFixture& fx) {
  std::vector<std::string> out;
  for (const std::string& name : fx.files("C:\\OUT")) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".NVP") out.push_back(name);
  }
  return out;
}

// The single output of a run, removed so that the next run's stands alone.
std::string takeOutput(const EngineFixture& fx) {
  const std::vector<std::string> names = outputs(fx);
  EXPECT_EQ(names.size(), 1u) << fx.dayLog();
  // With zero or several outputs there is nothing single to read, so an empty string is returned
  // after the failed expectation.
  if (names.size() != 1) return {};
  const std::string text = fx.read("C:\\OUT\\" + names[0]);
  EXPECT_EQ(std::remove(fx.native("C:\\OUT\\" + names[0]).c_str()), 0);
  return text;
}

// Runs the system base64 tool with -w0 so the reference text has no line breaks, writing it to
// C:\B64.OUT and reading it back; the paths are quoted to survive the shell.
std::string base64Tool(const EngineFixture& fx, const std::string& windowsPath) {
  const std::string out = fx.native("C:\\B64.OUT");
  const std::string command = "base64 -w0 '" + fx.native(windowsPath) + "' > '" + out + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return fx.read("C:\\B64.OUT");
}

TEST(EncodingsEngine, ASecondInputForAStoredKeyCombinesTheStoredNames) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(
      sideSettings("store_path = C:\\DB\\P.DBF\n") +
          "[field PID]\nlabel = PID\nroles = key, write_out_in\n"
          "[field LASTNAME]\nlabel = LASTNAME\nroles = write_out_in\n"
          "[field FIRSTNAME]\nlabel = FIRSTNAME\nroles = write_out_in\n"
          "[field FULLNAME]\nlabel = FULLNAME\nroles = write_out_in\n"
          "rules in = COMBINEDFIELDS=<LASTNAME>, <FIRSTNAME>\n",
      kMapping));
  // A placeholder that keeps C:\OUT in place; outputs() ignores it because it lacks the .NVP
  // ending.
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\IN\\A1.TXT", "PID=P1\r\nLASTNAME=SMITH\r\nFIRSTNAME=JOHN\r\n");
  fx.runMorv({kMapping});
  EXPECT_NE(takeOutput(fx).find("FULLNAME=SMITH, JOHN\r\n"), std::string::npos);

  // The second input names the patient only: the names come from the row.
  fx.write("C:\\IN\\A2.TXT", "PID=P1\r\n");
  fx.runMorv({kMapping});
  const std::string second = takeOutput(fx);
  EXPECT_NE(second.find("FULLNAME=SMITH, JOHN\r\n"), std::string::npos) << second;
  // Both inputs were taken out of C:\IN after their outputs were written.
  EXPECT_TRUE(fx.files("C:\\IN").empty());
}

std::string randomBytes(std::size_t n) {
  // Seeded with the length, so the same size always gives the same bytes between runs.
  std::mt19937 random(static_cast<unsigned>(n));
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  return data;
}

// Only the IMAGE field carries the given rule, on the inbound side; "no_db = yes" comes before the
// store path.
std::string relatedMapping(const std::string& rule) {
  return sideSettings("no_db = yes\nstore_path = C:\\DB\\P.DBF\n") +
         "[field PID]\nlabel = PID\nroles = write_out_in\n"
         "[field IMAGE]\nlabel = IMAGE\nroles = write_out_in\nrules in = " + rule + "\n";
}

TEST(EncodingsEngine, AnEmbeddedRelatedFileIsItsBase64AndGoesWithItsInput) {
  // Without the tool there is no reference encoding, so the test is skipped rather than failed.
  if (std::system("base64 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no base64 tool";
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(relatedMapping("OUTPUTRELATEDINPUTFILE2B64BACKUP=PDF"), kMapping));
  fx.write("C:\\OUT\\README", "");
  // 7001 is 3 × 2333 + 2, so the encoding ends in a partial group and exercises one "=" of
  // padding.
  const std::string pdf = randomBytes(7001);
  fx.write("C:\\IN\\R1.PDF", pdf);
  fx.write("C:\\IN\\R1.TXT", "PID=P1\r\n");
  // Taken before the run, because the run removes R1.PDF from C:\IN.
  const std::string expected = base64Tool(fx, "C:\\IN\\R1.PDF");
  ASSERT_FALSE(expected.empty());
  fx.runMorv({kMapping});
  const std::string output = takeOutput(fx);
  EXPECT_TRUE(output == "PID=P1\r\nIMAGE=" + expected + "\r\n") << output.substr(0, 200);
  // Input and related file are gone; the backup is under the engine folder.
  EXPECT_TRUE(fx.files("C:\\IN").empty()) << fx.dayLog();
  std::string backup;
  // The backup must hold the related file byte for byte.
  EXPECT_TRUE(platform::readWholeFile(fx.home() + "/BACKUP/KORIMAGE/R1.PDF", &backup).isOk());
  EXPECT_TRUE(backup == pdf);
}

TEST(EncodingsEngine, AnInputWaitsForItsMissingRelatedFile) {
  EngineFixture fx;
  // The related file is the one with the input's stem and the BIN ending, here R2.BIN.
  ASSERT_TRUE(fx.buildMapping(relatedMapping("OUTPUTRELATEDINPUTFILE=BIN"), kMapping));
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\IN\\R2.TXT", "PID=P2\r\n");
  test::ProcessResult r = fx.runMorv({kMapping});
  // Neither an output nor a removed input: the whole input waits for the next run.
  EXPECT_TRUE(outputs(fx).empty());
  EXPECT_TRUE(fx.exists("C:\\IN\\R2.TXT"));
  const std::string log = fx.dayLog();
  EXPECT_NE(log.find("Related file not read: C:\\IN\\R2.BIN"), std::string::npos) << log;
  EXPECT_NE(log.find("Output not written, input kept: C:\\IN\\R2.TXT"), std::string::npos) << log;

  // The related file arrives: the next run writes it in hexadecimal.
  fx.write("C:\\IN\\R2.BIN", std::string("\x00\x7f\xff", 3));
  r = fx.runMorv({kMapping});
  EXPECT_EQ(r.exitCode, 0);
  // Each byte becomes two lowercase hexadecimal digits: 00, 7f, ff.
  EXPECT_EQ(takeOutput(fx), "PID=P2\r\nIMAGE=007fff\r\n");
  EXPECT_TRUE(fx.files("C:\\IN").empty());
}

TEST(EncodingsEngine, IfExistFormsAndValuePathsOutsideTheInputFolder) {
  EngineFixture fx;
  fx.write("C:\\OUT\\README", "");
  // IFEXIST: without the file the field writes its own value.
  ASSERT_TRUE(fx.buildMapping(relatedMapping("OUTPUTRELATEDINPUTFILE2B64IFEXIST=PDF"), kMapping));
  // No R3.PDF exists, so IMAGE keeps the input's own value.
  fx.write("C:\\IN\\R3.TXT", "PID=P3\r\nIMAGE=none\r\n");
  fx.runMorv({kMapping});
  EXPECT_EQ(takeOutput(fx), "PID=P3\r\nIMAGE=none\r\n");
  EXPECT_TRUE(fx.files("C:\\IN").empty());

  // The value names the file: only one in the input's own folder is taken.
  ASSERT_TRUE(fx.buildMapping(relatedMapping("OUTPUTRELATEDINPUTFILE2B64"), kMapping));
  // A file outside C:\IN, which R4 names by its full path.
  fx.write("C:\\SECRET\\KEY.TXT", "secret");
  fx.write("C:\\IN\\IMG.TIF", "abc");
  fx.write("C:\\IN\\R4.TXT", "PID=P4\r\nIMAGE=C:\\SECRET\\KEY.TXT\r\n");
  fx.write("C:\\IN\\R5.TXT", "PID=P5\r\nIMAGE=IMG.TIF\r\n");
  fx.runMorv({kMapping});
  std::vector<std::string> texts;
  for (const std::string& name : outputs(fx)) texts.push_back(fx.read("C:\\OUT\\" + name));
  // The order of files in the folder is not fixed; sorting puts P4's text before P5's.
  std::sort(texts.begin(), texts.end());
  ASSERT_EQ(texts.size(), 2u) << fx.dayLog();
  EXPECT_EQ(texts[0], "PID=P4\r\nIMAGE=C:\\SECRET\\KEY.TXT\r\n");
  // The three bytes "abc" make exactly one base64 group of four characters, with no padding.
  EXPECT_EQ(texts[1], "PID=P5\r\nIMAGE=YWJj\r\n");
  EXPECT_EQ(fx.read("C:\\SECRET\\KEY.TXT"), "secret");  // never read, never deleted
  // The related file taken from the input folder is removed along with its input.
  EXPECT_FALSE(fx.exists("C:\\IN\\IMG.TIF"));
  EXPECT_NE(fx.dayLog().find("Related file refused, not in the input's folder: C:\\SECRET\\KEY.TXT"),
            std::string::npos)
      << fx.dayLog();
}

}  // namespace
}  // namespace morv
