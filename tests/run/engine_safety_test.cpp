// Data safety through the `morv` program: inputs whose output cannot be
// made stay in place, an unfinished combined output of an earlier run is
// published rather than deleted, a leftover in the group folder goes back to
// the input folder, a damaged database path creates nothing, a table that
// cannot be created keeps the inputs, and a table of
// damaged inputs each end where the run sends them, with nothing in
// progress left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mapping/layout.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

constexpr char kMapping[] = "C:\\MAP\\LAB.MPR";

bool hasInProgressName(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (n.find('#') != std::string::npos) return true;
  }
  return false;
}

// Files of a native folder tree, as paths relative to it.
std::set<std::string> treeOf(const std::string& root) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    names.insert(std::filesystem::relative(it->path(), root).string());
  }
  return names;
}

// Runs the test body with the working directory in a folder of its own, so
// that a file created from a relative path shows up there.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(path);
  }
  ~WorkingFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(EngineSafety, TemplateOutputThatCannotBeMadeKeepsTheInput) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(
      "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
      "output_path = C:\\OUT\\*.RPT\nwrite_out = yes\noutput_format = 5\n"
      "[field NAME]\nlabel = NAME\nroles = write_out_in\n",
      kMapping));
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\IN\\A1.TXT", "NAME=Smith\r\n");
  fx.runMorv({kMapping});
  EXPECT_EQ(fx.read("C:\\IN\\A1.TXT"), "NAME=Smith\r\n");
  EXPECT_EQ(fx.files("C:\\OUT"), std::vector<std::string>{"README"});
  const std::string log = fx.dayLog();
  EXPECT_NE(log.find("Output format Template (Report) cannot be produced, no output for: "
                     "C:\\IN\\A1.TXT"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Output not written, input kept: C:\\IN\\A1.TXT"), std::string::npos);
}

TEST(EngineSafety, TableThatCannotBeCreatedKeepsTheInputs) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(
      "[mapping]\nstore_path = C:\\DB\\LAB.DBF\n[inbound]\ninput_path = C:\\IN\\*.TXT\n"
      "input_layout = 4\n[field NAME]\nlabel = NAME\nroles = key\n",
      kMapping));
  fx.write("C:\\DB", "a file where the table's folder belongs");
  fx.write("C:\\IN\\A1.TXT", "NAME=1\r\n");
  fx.runMorv({kMapping});
  EXPECT_EQ(fx.read("C:\\IN\\A1.TXT"), "NAME=1\r\n");
  EXPECT_FALSE(fx.exists("C:\\IN\\InBad!"));
  EXPECT_NE(fx.dayLog().find("Can't create DBF:"), std::string::npos) << fx.dayLog();

  // Once the table can be made, the same input is taken.
  std::filesystem::remove(fx.native("C:\\DB"));
  fx.runMorv({kMapping});
  EXPECT_TRUE(fx.exists("C:\\DB\\LAB.DBF"));
  EXPECT_FALSE(fx.exists("C:\\IN\\A1.TXT")) << fx.dayLog();
}

TEST(EngineSafety, UnfinishedCombinedOutputOfAnEarlierRunIsPublished) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(
      "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
      "output_path = C:\\OUT\\ALL.NV\nwrite_out = yes\noutput_format = 1\n"
      "output_separator = =\ngroup_output_files = yes\n"
      "[field NAME]\nlabel = NAME\nroles = write_out_in\n",
      kMapping));
  // The earlier run had appended an input (and deleted it) when it ended.
  fx.write("C:\\OUT\\A$.UU$", "NAME=EARLIER\r\n");
  fx.write("C:\\IN\\A1.TXT", "NAME=NOW\r\n");
  fx.runMorv({kMapping});
  EXPECT_TRUE(fx.files("C:\\IN").empty()) << fx.dayLog();
  EXPECT_EQ(fx.read("C:\\OUT\\ALL.NV"), "NAME=NOW\r\n");
  std::vector<std::string> outputs = fx.files("C:\\OUT");
  ASSERT_EQ(outputs.size(), 2u) << fx.dayLog();
  const std::string rescued = outputs[0] == "ALL.NV" ? outputs[1] : outputs[0];
  EXPECT_EQ(rescued.substr(rescued.size() - 3), ".NV");
  EXPECT_EQ(fx.read("C:\\OUT\\" + rescued), "NAME=EARLIER\r\n");
  EXPECT_NE(fx.dayLog().find("Unfinished combined output of an earlier run published as: "
                             "C:\\OUT\\" +
                             rescued),
            std::string::npos)
      << fx.dayLog();
}

TEST(EngineSafety, GroupFolderLeftoverGoesBackToTheInputFolder) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(
      "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
      "output_path = C:\\OUT\\*.NV\nwrite_out = yes\noutput_format = 1\n"
      "output_separator = =\ninput_is_multiple_records = yes\nsplit_by_lines = yes\n"
      "record_lines = 1\n[field NAME]\nlabel = NAME\nroles = write_out_in\n",
      kMapping));
  fx.write("C:\\OUT\\README", "");
  // An input an earlier run took into "ING!" and never converted, and a new
  // input of the same name.
  fx.write("C:\\IN\\ING!\\MULTI.TXT", "NAME=OLD\r\n");
  fx.write("C:\\IN\\MULTI.TXT", "NAME=NEW\r\n");
  fx.runMorv({kMapping, "/G"});
  std::vector<std::string> waiting = fx.files("C:\\IN");
  ASSERT_EQ(waiting.size(), 1u) << fx.dayLog();
  EXPECT_NE(waiting[0], "MULTI.TXT");
  EXPECT_EQ(waiting[0].substr(waiting[0].size() - 4), ".TXT");
  EXPECT_EQ(fx.read("C:\\IN\\" + waiting[0]), "NAME=OLD\r\n");
  EXPECT_NE(fx.dayLog().find("Group folder leftover returned as: C:\\IN\\" + waiting[0]),
            std::string::npos)
      << fx.dayLog();
  EXPECT_TRUE(fx.files("C:\\IN\\ING!").empty());

  // The next run converts it.
  fx.runMorv({kMapping, "/G"});
  EXPECT_TRUE(fx.files("C:\\IN").empty()) << fx.dayLog();
  std::string all;
  for (const std::string& n : fx.files("C:\\OUT")) all += fx.read("C:\\OUT\\" + n);
  EXPECT_NE(all.find("NAME=NEW"), std::string::npos);
  EXPECT_NE(all.find("NAME=OLD"), std::string::npos);
}

TEST(EngineSafety, UnusableDatabasePathCreatesNothing) {
  EngineFixture fx;
  const std::string work = fx.temp().file("work");
  WorkingFolder cwd(work);
  const std::string fields = "[field NAME]\nlabel = NAME\nroles = key, write_out_in\n";
  const std::string inbound =
      "[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 4\n"
      "output_path = C:\\OUT\\*.OUT\nwrite_out = yes\n";
  // A control character inside an otherwise sound path, patched into a
  // built mapping (the text form cannot write it).
  ASSERT_TRUE(fx.buildMapping("[mapping]\nstore_path = C:\\DB\\LAB.DBF\n" + inbound + fields,
                              kMapping));
  std::string control = fx.read(kMapping);
  ASSERT_EQ(control.substr(mpr::kRecordStorePath, 6), "C:\\DB\\");
  control[mpr::kRecordStorePath + 6] = '\x01';

  struct Case {
    const char* what;
    std::string text;   // text form, or empty for the raw bytes
    std::string bytes;
    bool inputsStay;    // the run refuses to start
    std::string refusal = "Please check mapping file: C:\\MAP\\LAB.MPR, no usable database path";
  } cases[] = {
      {"relative path", "[mapping]\nstore_path = LAB.DBF\n" + inbound + fields, "", true},
      {"name too short", "[mapping]\nstore_path = C:\\DB\\AB\n" + inbound + fields, "", true},
      {"control character", "", control, true},
      // Not even a mapping: refused before its database path is read.
      {"garbage", "", std::string(control.size(), '\xFF'), true,
       "not a mapping file: C:\\MAP\\LAB.MPR"},
      // The inputs are taken (and moved to "InBad!": no reader); the end of
      // the run stamps no test file from the relative path.
      {"no database kept, relative path",
       "[mapping]\nno_db = yes\nstore_path = LAB.DBF\n" + inbound + fields, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(fx.native("C:\\IN"));
    fx.write("C:\\IN\\A1.TXT", "NAME=1\r\n");
    fx.write("C:\\IN\\A2.TXT", "NAME=2\r\n");
    if (c.text.empty()) {
      fx.write(kMapping, c.bytes);
    } else {
      ASSERT_TRUE(fx.buildMapping(c.text, kMapping));
    }
    const std::set<std::string> before = treeOf(fx.driveC());
    test::ProcessResult r = fx.runMorv({kMapping});
    // Refused: no pass; taken: the inputs went to "InBad!".
    EXPECT_EQ(r.exitCode, c.inputsStay ? 2 : 1);
    EXPECT_EQ(treeOf(work), std::set<std::string>{});
    const std::set<std::string> after = treeOf(fx.driveC());
    if (c.inputsStay) {
      EXPECT_EQ(after, before);
      EXPECT_NE(fx.dayLog().find(c.refusal), std::string::npos) << fx.dayLog();
    } else {
      EXPECT_TRUE(fx.files("C:\\IN").empty());
      // Beside the bad inputs only the mapping's unpacked companions appear.
      for (const std::string& n : after) {
        if (before.count(n) == 0) {
          EXPECT_TRUE(n.rfind("IN/InBad!", 0) == 0 || n.rfind("MAP/LAB.", 0) == 0) << n;
        }
      }
    }
  }
}

// Damaged inputs through each kind of reader.  An input the reader reads is
// converted (its output is named after it) and deleted; one it cannot read
// goes to "InBad!" with a log line.  No piece or in-progress file is left.
TEST(EngineSafety, DamagedInputsEndWhereTheRunSendsThem) {
  std::mt19937 random(20240305);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(random() & 0xFF);
  const std::string out =
      "output_path = C:\\OUT\\*.OUT\nwrite_out = yes\noutput_same_name_as_input = yes\n";
  enum Where { kConverted, kBad };
  struct Input {
    const char* name;
    std::string data;
    Where where;
  };
  struct Case {
    const char* what;
    std::string mapping;
    std::vector<Input> inputs;
  } cases[] = {
      {"HL7",
       "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.HL7\ninput_layout = 0\n"
       "output_format = 0\n" +
           out + "[field MSH_3]\nlength = 20\nroles = write_out_in\n"
                 "[field PID_3]\nlength = 20\nroles = write_out_in\n",
       {{"GOOD.HL7", "MSH|^~\\&|APP\rPID|||123\r", kConverted},
        {"GARBAGE.HL7", garbage, kConverted},
        {"TRUNC.HL7", "MSH|^~\\&|AP", kConverted},
        {"NULS.HL7", std::string("MSH|^~\\&|A\0P\rPID|||1\0\0002\r", 22), kConverted},
        {"LONG.HL7", "MSH|^~\\&|APP\rPID|||" + std::string(1 << 20, 'x') + "\r", kConverted}}},
      {"XML",
       "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.XML\ninput_layout = 5\n"
       "output_format = 1\noutput_separator = =\n" +
           out + "[field NAME]\nlabel = NAME\nroles = write_out_in\n",
       {{"GOOD.XML", "<r><NAME>Jones</NAME></r>", kConverted},
        {"UNBAL.XML", "<r><NAME>Smith</r><x>", kConverted},
        {"BINARY.XML", garbage, kConverted}}},
      {"records cut at a separator that never occurs",
       "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
       "output_format = 1\noutput_separator = =\ninput_is_multiple_records = yes\n"
       "split_by_separator = yes\nrecord_separator = NEVER-THERE\nseparator_length = 11\n" +
           out + "[field NAME]\nlabel = NAME\nroles = write_out_in\n",
       {{"ONE.TXT", "NAME=A\r\nNAME=B\r\n", kConverted},
        {"LONG.TXT", "NAME=" + std::string(1 << 20, 'y'), kConverted}}},
      {"no reader for the layout",
       "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.DAT\ninput_layout = 4\n" +
           out + "[field NAME]\nlabel = NAME\nroles = write_out_in\n",
       {{"CATH.DAT", garbage, kBad}, {"NULS.DAT", std::string(100, '\0'), kBad}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture fx;
    ASSERT_TRUE(fx.buildMapping(c.mapping, kMapping));
    fx.write("C:\\OUT\\README", "");
    for (const Input& in : c.inputs) fx.write("C:\\IN\\" + std::string(in.name), in.data);
    test::ProcessResult r = fx.runMorv({kMapping});
    const bool anyBad = std::any_of(c.inputs.begin(), c.inputs.end(),
                                    [](const Input& in) { return in.where == kBad; });
    EXPECT_EQ(r.exitCode, anyBad ? 1 : 0) << "an input moved into InBad! makes the status 1";
    const std::string log = fx.dayLog();
    EXPECT_TRUE(fx.files("C:\\IN").empty()) << log;
    const std::vector<std::string> outputs = fx.files("C:\\OUT");
    EXPECT_FALSE(hasInProgressName(outputs));
    for (const Input& in : c.inputs) {
      const std::string name = in.name;
      EXPECT_NE(log.find("InFile: " + name), std::string::npos) << name << "\n" << log;
      const std::string base = name.substr(0, name.find('.'));
      if (in.where == kConverted) {
        EXPECT_TRUE(fx.exists("C:\\OUT\\" + base + ".OUT")) << name << "\n" << log;
        EXPECT_FALSE(fx.exists("C:\\IN\\InBad!\\" + name)) << name;
      } else {
        EXPECT_EQ(fx.read("C:\\IN\\InBad!\\" + name), in.data) << name;
        EXPECT_NE(log.find("Input not read, moved to InBad!: C:\\IN\\" + name), std::string::npos)
            << log;
      }
    }
  }
}

}  // namespace
}  // namespace morv
