// The run loop's key decisions against a real interface database, through
// the `morv` program: key modes /E /D /R /U on both sides, /Q, empty keys, the
// "Don't Add" option, the update-all walks by first and by other key, and a
// key table that an update-all lookup rearranged being whole again for the
// next input.
//
// Every scenario starts from the same table of three rows, added by an
// inbound run: P1/V1/O1, P2/V1/O1 and P3/V2/O2 (PID / VISIT / ORDERNO).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/output/convert.h"
#include "engine/run/command_line.h"
#include "engine/run/startup.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/record_store_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

constexpr char kMapping[] = "C:\\MAP\\LAB.MPR";

// How the mapping keys its rows.
enum class Keys {
  kPid,             // PID is the key
  kPidDontAdd,      // ... and "If Record Not Found, Don't Add. Continue To Write Out"
  kWalkFirst,       // PID and VISIT are keys; an empty PID updates every row of VISIT
  kWalkFirstNoAdd,  // the same with the NOADD form
  kOtherKey,        // PID is the key; an empty PID updates every row of the index ORDERNO
};

std::string side(const char* name, const char* folder, bool dontAdd) {
  return std::string("[") + name + "]\ninput_path = " + folder +
         "\\*.TXT\ninput_layout = 1\noutput_path = C:\\OUT\\*.HL7\nwrite_out = yes\n"
         "output_format = 1\n" +
         (dontAdd ? "if_not_found_dont_add_continue = yes\n" : "");
}

// Rule lines for both sides of a field.
std::string rules(const std::string& line) {
  return "rules in =\n    " + line + "\nrules out =\n    " + line + "\n";
}

std::string keyMapping(Keys keys) {
  std::string text = "[mapping]\nstore_path = C:\\DB\\LAB.DBF\n" +
                     side("inbound", "C:\\INB", keys == Keys::kPidDontAdd) +
                     side("outbound", "C:\\OUTB", keys == Keys::kPidDontAdd);
  text += "[field PID]\nlabel = PID\nroles = key, write_out_in, write_out_out\n";
  if (keys == Keys::kWalkFirst) text += rules("IFTHISKEYEMPTYUPDATEALLON");
  if (keys == Keys::kWalkFirstNoAdd) text += rules("IFTHISKEYEMPTYUPDATEALLONOTHERSNOADD");
  const bool visitKey = keys == Keys::kWalkFirst || keys == Keys::kWalkFirstNoAdd;
  text += std::string("[field VISIT]\nlabel = VISIT\nroles = ") + (visitKey ? "key, " : "") +
          "write_out_in, write_out_out\n";
  text += std::string("[field ORDERNO]\nlabel = ORDERNO\nroles = ") +
          (keys == Keys::kOtherKey ? "index, " : "") + "write_out_in, write_out_out\n";
  if (keys == Keys::kOtherKey) text += rules("IFKEYEMPTYUSETHISINDEX2UPDATE_WRITEOUT");
  text += "[field NAME]\nlabel = NAME\nroles = write_out_in, write_out_out\n";
  return text;
}

// The rows of the table as "PID/VISIT/ORDERNO/NAME/HOLDFLAG", sorted; deleted
// rows are marked with a leading "-".
std::vector<std::string> rows(const EngineFixture& fx) {
  std::vector<std::string> out;
  for (const std::string& line : test::readWithDbfread(fx.native("C:\\DB\\LAB.DBF"))) {
    const bool live = line.rfind("live|", 0) == 0;
    if (!live && line.rfind("deleted|", 0) != 0) continue;
    auto column = [&](const std::string& name) {
      const std::string tag = "|" + name + "='";
      std::size_t at = line.find(tag);
      if (at == std::string::npos) return std::string("?");
      at += tag.size();
      return line.substr(at, line.find('\'', at) - at);
    };
    out.push_back((live ? "" : "-") + column("PID") + "/" + column("VISIT") + "/" +
                  column("ORDERNO") + "/" + column("NAME") + "/" + column("HOLDFLAG"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> outputs(const EngineFixture& fx) {
  std::vector<std::string> out;
  for (const std::string& name : fx.files("C:\\OUT")) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".HL7") out.push_back(name);
  }
  return out;
}

const std::vector<std::string> kSeeded = {"P1/V1/O1/Seed/1", "P2/V1/O1/Seed/1", "P3/V2/O2/Seed/1"};

// Builds the mapping and adds the three rows through an inbound run (with
// rows added: the "Don't Add" mapping is put in place afterwards).
void seed(const EngineFixture& fx, Keys keys) {
  const Keys seedKeys = keys == Keys::kPidDontAdd ? Keys::kPid : keys;
  ASSERT_TRUE(fx.buildMapping(keyMapping(seedKeys), kMapping));
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\INB\\S1.TXT", "PID=P1\r\nVISIT=V1\r\nORDERNO=O1\r\nNAME=Seed\r\n");
  fx.write("C:\\INB\\S2.TXT", "PID=P2\r\nVISIT=V1\r\nORDERNO=O1\r\nNAME=Seed\r\n");
  fx.write("C:\\INB\\S3.TXT", "PID=P3\r\nVISIT=V2\r\nORDERNO=O2\r\nNAME=Seed\r\n");
  fx.runMorv({kMapping});
  ASSERT_EQ(rows(fx), kSeeded) << fx.dayLog();
  ASSERT_TRUE(fx.files("C:\\INB").empty());
  for (const std::string& name : outputs(fx)) {
    ASSERT_EQ(std::remove(fx.native("C:\\OUT\\" + name).c_str()), 0);
  }
  if (keys == Keys::kPidDontAdd) {
    ASSERT_TRUE(fx.buildMapping(keyMapping(keys), kMapping));
  }
}

enum class Fate { kDeleted, kInPlace, kSetAside, kBad };

struct Scenario {
  const char* what;
  Keys keys;
  bool outbound;
  std::vector<std::string> switches;
  std::string input;
  Fate fate;
  int outputs;
  std::vector<std::string> rows;  // the table afterwards
  std::string errorLog;           // the input folder's ERROR.LOG ("" = none)
};

TEST(EngineKeys, KeyModesEmptyKeysAndUpdateAllWalks) {
  const std::string upd = "PID=P1\r\nVISIT=V1\r\nNAME=Upd\r\n";
  const std::string fresh = "PID=P9\r\nVISIT=V9\r\nNAME=New\r\n";
  const std::vector<std::string> p1Updated = {"P1/V1/O1/Upd/2", "P2/V1/O1/Seed/1",
                                              "P3/V2/O2/Seed/1"};
  const std::vector<std::string> p9Added = {"P1/V1/O1/Seed/1", "P2/V1/O1/Seed/1", "P3/V2/O2/Seed/1",
                                            "P9/V9//New/1"};
  const std::vector<std::string> v1Walked = {"P1/V1/O1/Walk/2", "P2/V1/O1/Walk/2",
                                             "P3/V2/O2/Seed/1"};
  const std::string walkV1 = "VISIT=V1\r\nNAME=Walk\r\n";
  const std::string lostV9 = "VISIT=V9\r\nNAME=Lost\r\n";
  const std::string walkO1 = "ORDERNO=O1\r\nNAME=Walk\r\n";
  const std::string lostO9 = "ORDERNO=O9\r\nNAME=Lost\r\n";
  // clang-format off
  const Scenario scenarios[] = {
      {"inbound, new key: a new row",
       Keys::kPid, false, {}, fresh, Fate::kDeleted, 1, p9Added, ""},
      {"inbound, known key: its row is updated",
       Keys::kPid, false, {}, upd, Fate::kDeleted, 1, p1Updated, ""},
      {"outbound without a key mode, new key: a new row",
       Keys::kPid, true, {}, fresh, Fate::kDeleted, 1, p9Added, ""},
      {"/U inbound, new key: set aside",
       Keys::kPid, false, {"/U"}, fresh, Fate::kSetAside, 0, kSeeded, ""},
      {"/U inbound, known key: converted",
       Keys::kPid, false, {"/U"}, upd, Fate::kDeleted, 1, p1Updated, ""},
      {"/E outbound, new key: dropped",
       Keys::kPid, true, {"/E"}, fresh, Fate::kDeleted, 0, kSeeded, ""},
      {"/D outbound, new key: dropped",
       Keys::kPid, true, {"/D"}, fresh, Fate::kDeleted, 0, kSeeded, ""},
      {"/R outbound, new key: set aside",
       Keys::kPid, true, {"/R"}, fresh, Fate::kSetAside, 0, kSeeded, ""},
      {"/E outbound, known key: converted",
       Keys::kPid, true, {"/E"}, upd, Fate::kDeleted, 1, p1Updated, ""},
      {"/E inbound, new key: a new row (/E /D /R act on the outbound side)",
       Keys::kPid, false, {"/E"}, fresh, Fate::kDeleted, 1, p9Added, ""},
      {"/Q, new key: converted first, no row",
       Keys::kPid, false, {"/Q"}, fresh, Fate::kDeleted, 1, kSeeded, ""},
      {"empty key: logged and kept in InBad!",
       Keys::kPid, false, {}, "NAME=NoKey\r\n", Fate::kBad, 0, kSeeded,
       ">>> Key Is Empty, InputFile:\r\nC:\\INB\\A1.TXT\r\n"},
      {"/R outbound, empty key: set aside",
       Keys::kPid, true, {"/R"}, "NAME=NoKey\r\n", Fate::kSetAside, 0, kSeeded, ""},
      {"Don't Add, new key: output written, no row",
       Keys::kPidDontAdd, false, {}, fresh, Fate::kDeleted, 1, kSeeded, ""},
      {"Don't Add, known key: its row is updated",
       Keys::kPidDontAdd, false, {}, upd, Fate::kDeleted, 1, p1Updated, ""},
      {"walk by first key: every row of VISIT V1",
       Keys::kWalkFirst, false, {}, walkV1, Fate::kDeleted, 2, v1Walked, ""},
      {"walk by first key, no row, /D outbound: output without a row, key logged",
       Keys::kWalkFirst, true, {"/D"}, lostV9, Fate::kDeleted, 1, kSeeded,
       ">>> Can't find key\r\nV9\r\n"},
      {"walk by first key, no row, /R: set aside",
       Keys::kWalkFirst, false, {"/R"}, lostV9, Fate::kSetAside, 0, kSeeded, ""},
      {"walk by first key, no row, /U inbound: set aside",
       Keys::kWalkFirst, false, {"/U"}, lostV9, Fate::kSetAside, 0, kSeeded, ""},
      {"walk by first key, no row, no key mode: output written, no row",
       Keys::kWalkFirst, false, {}, lostV9, Fate::kDeleted, 1, kSeeded, ""},
      {"NOADD walk: the rows are updated and the input dropped",
       Keys::kWalkFirstNoAdd, false, {}, walkV1, Fate::kDeleted, 2, v1Walked, ""},
      {"NOADD walk, no row, /R: set aside",
       Keys::kWalkFirstNoAdd, false, {"/R"}, lostV9, Fate::kSetAside, 0, kSeeded,
       ""},
      {"walk by other key: every row of ORDERNO O1",
       Keys::kOtherKey, false, {}, walkO1, Fate::kDeleted, 2, v1Walked, ""},
      {"walk by other key, no row, /E outbound: dropped",
       Keys::kOtherKey, true, {"/E"}, lostO9, Fate::kDeleted, 0, kSeeded, ""},
  };
  // clang-format on
  for (const Scenario& c : scenarios) {
    SCOPED_TRACE(c.what);
    EngineFixture fx;
    seed(fx, c.keys);
    if (testing::Test::HasFatalFailure()) return;
    const std::string folder = c.outbound ? "C:\\OUTB" : "C:\\INB";
    fx.write(folder + "\\A1.TXT", c.input);
    fx.write("C:\\INB\\README", "");  // keeps the inbound folder in place
    std::vector<std::string> args = {kMapping};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    fx.runMorv(args);
    const std::string log = fx.dayLog();

    EXPECT_EQ(fx.exists(folder + "\\A1.TXT"), c.fate == Fate::kInPlace) << log;
    EXPECT_EQ(fx.read("C:\\MAP\\LAB!U\\A1.TXT"), c.fate == Fate::kSetAside ? c.input : "");
    EXPECT_EQ(static_cast<int>(outputs(fx).size()), c.outputs) << log;
    EXPECT_EQ(rows(fx), c.rows) << log;
    EXPECT_EQ(fx.read(folder + "\\ERROR.LOG"), c.errorLog);
    if (c.fate != Fate::kBad) {
      EXPECT_FALSE(fx.exists(folder + "\\InBad!"));
    } else {
      EXPECT_EQ(fx.read(folder + "\\InBad!\\A1.TXT"), c.input);
      EXPECT_NE(log.find("Key is empty, input moved to InBad!: " + folder + "\\A1.TXT"),
                std::string::npos)
          << log;
    }
  }
}

// An update-all lookup takes the requesting key out of the key table; the
// next input of the same run is looked up with the whole key again.
TEST(EngineKeys, KeyTableIsWholeAgainForTheNextInput) {
  EngineFixture fx;
  seed(fx, Keys::kWalkFirst);
  if (testing::Test::HasFatalFailure()) return;
  fx.write("C:\\INB\\A1.TXT", "VISIT=V1\r\nNAME=Walk\r\n");
  fx.setAge("C:\\INB\\A1.TXT", 200);
  // P2 with V2 is a key of its own, not P3's row (whose VISIT is V2).
  fx.write("C:\\INB\\A2.TXT", "PID=P2\r\nVISIT=V2\r\nNAME=Second\r\n");
  fx.setAge("C:\\INB\\A2.TXT", 100);
  fx.runMorv({kMapping, "/S"});
  EXPECT_EQ(rows(fx), (std::vector<std::string>{"P1/V1/O1/Walk/2", "P2/V1/O1/Walk/2",
                                                "P2/V2//Second/1", "P3/V2/O2/Seed/1"}))
      << fx.dayLog();
  EXPECT_TRUE(fx.files("C:\\INB").empty());
  const std::string log = fx.dayLog();
  EXPECT_NE(log.find("  Key: V1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  Key: P2-V2\r\n"), std::string::npos) << log;
}

// "Don't Add" leaves a new key without a row; the next input of the same run
// with a known key still updates its row.
TEST(EngineKeys, DontAddHoldsOnlyForItsOwnInput) {
  EngineFixture fx;
  seed(fx, Keys::kPidDontAdd);
  if (testing::Test::HasFatalFailure()) return;
  fx.write("C:\\INB\\A1.TXT", "PID=P9\r\nNAME=New\r\n");
  fx.setAge("C:\\INB\\A1.TXT", 200);
  fx.write("C:\\INB\\A2.TXT", "PID=P1\r\nNAME=Upd\r\n");
  fx.setAge("C:\\INB\\A2.TXT", 100);
  fx.runMorv({kMapping, "/S"});
  EXPECT_EQ(rows(fx),
            (std::vector<std::string>{"P1/V1/O1/Upd/2", "P2/V1/O1/Seed/1", "P3/V2/O2/Seed/1"}))
      << fx.dayLog();
  EXPECT_EQ(outputs(fx).size(), 2u);
}

// A field rule may name a general mapping ("KORDB\\<name>\\DIRIRU.ZOR" beside
// the mapping); the same input then goes through it with its own table.  No
// keyword of the rules names one yet, so the engine runs here in this
// process with a conversion stage that names it after the real conversion.
TEST(EngineKeys, GeneralPassStoresTheInputInTheGeneralTableToo) {
  EngineFixture fx;
  seed(fx, Keys::kPid);
  if (testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(
      fx.buildMapping("[mapping]\nstore_path = C:\\DB\\GEN.DBF\n"
                      "[inbound]\ninput_path = C:\\INB\\*.TXT\ninput_layout = 1\n"
                      "[field PID]\nlabel = PID\nroles = key\n[field NAME]\nlabel = NAME\n",
                      "C:\\MAP\\KORDB\\GEN\\DIRIRU.ZOR"));
  fx.write("C:\\INB\\A1.TXT", "PID=P1\r\nVISIT=V1\r\nNAME=Upd\r\n");
  fx.setAge("C:\\INB\\A1.TXT", 300);
  fx.write("C:\\INB\\A2.TXT", "PID=P7\r\nNAME=Other\r\n");  // names an unusable mapping
  fx.setAge("C:\\INB\\A2.TXT", 200);
  fx.write("C:\\INB\\A3.TXT", "PID=P9\r\nVISIT=V9\r\nNAME=New\r\n");
  fx.setAge("C:\\INB\\A3.TXT", 100);

  EngineHooks hooks = engineHooks();
  auto convert = hooks.convert;
  int generalConversions = 0;
  hooks.convert = [&](PassState& pass, std::string_view input, const ConvertRequest& request) {
    const int r = convert(pass, input, request);
    if (pass.run.generalPass) {
      ++generalConversions;
    } else {
      pass.output.generalMappingName = input.find("A2") != std::string_view::npos ? "..\\X" : "GEN";
    }
    return r;
  };
  RunSettings settings;
  parseCommandLine(std::string(kMapping) + " /S", settings);
  EXPECT_EQ(runEngine(settings, hooks), 0);

  const std::string log = fx.dayLog();
  EXPECT_EQ(generalConversions, 2) << log;
  EXPECT_NE(log.find("General mapping name not usable: ..\\X"), std::string::npos) << log;
  EXPECT_TRUE(fx.files("C:\\INB").empty()) << "disposed of after the general pass";
  // The first table was opened again after each general pass.
  EXPECT_EQ(rows(fx),
            (std::vector<std::string>{"P1/V1/O1/Upd/2", "P2/V1/O1/Seed/1", "P3/V2/O2/Seed/1",
                                      "P7///Other/1", "P9/V9//New/1"}));
  std::vector<std::string> general;
  for (const std::string& line : test::readWithDbfread(fx.native("C:\\DB\\GEN.DBF"))) {
    if (line.rfind("live|", 0) == 0) general.push_back(line.substr(0, line.find("|TIMESTAMP")));
  }
  EXPECT_EQ(general,
            (std::vector<std::string>{"live|PID='P1'|NAME='Upd'", "live|PID='P9'|NAME='New'"}));
  EXPECT_EQ(outputs(fx).size(), 3u) << "the general pass writes no output";
}

}  // namespace
}  // namespace morv
