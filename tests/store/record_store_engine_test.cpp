// The record store inside the running engine: the real `morv` converts two
// inputs of one record; the first adds the row, the second updates it, and a
// value stored by the first fills the field the second leaves empty.  Two
// engines (instances /B1 and /B2) started at once on one table that does not
// exist yet lose no row, add no key twice and keep the index sound.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/support/dbf_mdx_walker.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/record_store_fixture.h"

namespace morv {
namespace {

constexpr char kMapping[] = "C:\\MAP\\PAT.MPR";

TEST(RecordStoreEngine, SecondInputUpdatesTheRowAndReadsItsValues) {
  test::EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(
      "[mapping]\nstore_path = C:\\DB\\PAT.DBF\n"
      "[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
      "output_path = C:\\OUT\\*.HL7\nwrite_out = yes\noutput_format = 1\n"
      "[field PID]\nlabel = PID\nroles = key, write_out_in\n"
      "[field NAME]\nlabel = NAME\nroles = write_out_in\n"
      "[field DOB]\nlabel = DOB\nroles = write_out_in\n",
      kMapping));
  fx.write("C:\\OUT\\README", "");

  fx.write("C:\\IN\\A1.TXT", "PID=P1\r\nNAME=Smith\r\nDOB=19700101\r\n");
  fx.runMorv({kMapping});
  ASSERT_FALSE(fx.exists("C:\\IN\\A1.TXT")) << fx.dayLog();
  ASSERT_TRUE(fx.exists("C:\\DB\\PAT.DBF")) << fx.dayLog();
  fx.write("C:\\IN\\A2.TXT", "PID=P1\r\nNAME=Smith J\r\n");
  fx.runMorv({kMapping});
  ASSERT_FALSE(fx.exists("C:\\IN\\A2.TXT")) << fx.dayLog();

  // One row, updated by the second input, stamped and counted twice.
  auto lines = test::readWithDbfread(fx.native("C:\\DB\\PAT.DBF"));
  ASSERT_EQ(lines.size(), 2u) << fx.dayLog();
  EXPECT_NE(lines[1].find("PID='P1'"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("NAME='Smith J'"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("DOB='19700101'"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("HOLDFLAG='2'"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("TIMESTAMP=None"), std::string::npos) << lines[1];
  EXPECT_NE(fx.dayLog().find("  Key: P1"), std::string::npos) << fx.dayLog();

  // The second output carries the birth date stored by the first input.
  int withStoredDate = 0;
  for (const std::string& name : fx.files("C:\\OUT")) {
    const std::string out = fx.read("C:\\OUT\\" + name);
    if (out.find("Smith J") != std::string::npos && out.find("19700101") != std::string::npos) {
      ++withStoredDate;
    }
  }
  EXPECT_EQ(withStoredDate, 1);
}

// A key value is sought as it is stored: a byte the row cannot hold (a NUL,
// where the field's value ends for the row) or text after it must not make
// the same key look new.  Each second input carries the first one's key with
// such bytes; the table keeps one row for it, counted twice.
TEST(RecordStoreEngine, KeyWithBytesTheRowCannotHoldFindsItsRow) {
  struct Case {
    const char* what;
    std::string pid3;  // PID-3 of the second input
  } cases[] = {
      {"NUL after the key", std::string("P1\0", 3)},
      {"NUL and more text", std::string("P1\0ZZ", 5)},
      {"a second component", "P1^X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::EngineFixture fx;
    ASSERT_TRUE(fx.buildMapping(
        "[mapping]\nstore_path = C:\\DB\\PAT.DBF\n"
        "[inbound]\ninput_path = C:\\IN\\*.HL7\ninput_layout = 0\n"
        "output_path = C:\\OUT\\*.NVP\nwrite_out = yes\noutput_format = 1\n"
        "[field PID_3_1]\nlength = 20\nroles = key, write_out_in\n"
        "[field PID_5]\nlength = 30\nroles = write_out_in\n",
        kMapping));
    fx.write("C:\\OUT\\README", "");
    fx.write("C:\\IN\\A1.HL7", "MSH|^~\\&|APP\rPID|||P1||Smith\r");
    fx.runMorv({kMapping});
    ASSERT_FALSE(fx.exists("C:\\IN\\A1.HL7")) << fx.dayLog();
    fx.write("C:\\IN\\A2.HL7", "MSH|^~\\&|APP\rPID|||" + c.pid3 + "||Smith J\r");
    fx.runMorv({kMapping});
    ASSERT_FALSE(fx.exists("C:\\IN\\A2.HL7")) << fx.dayLog();
    auto lines = test::readWithDbfread(fx.native("C:\\DB\\PAT.DBF"));
    ASSERT_EQ(lines.size(), 2u) << fx.dayLog();  // the field line and one row
    EXPECT_NE(lines[1].find("PID_3_1='P1'"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("HOLDFLAG='2'"), std::string::npos) << lines[1];
  }
}

std::string mappingOfInstance(char instance) {
  const std::string in = std::string("C:\\IN") + instance + "\\";
  const std::string out = std::string("C:\\OUT") + instance + "\\";
  return "[mapping]\nstore_path = C:\\DB\\PAT.DBF\n"
         "[inbound]\ninput_path = " + in + "*.TXT\ninput_layout = 1\n"
         "output_path = " + out + "*.HL7\nwrite_out = yes\noutput_format = 1\n"
         "[field PID]\nlabel = PID\nroles = key, write_out_in\n"
         "[field NAME]\nlabel = NAME\nroles = write_out_in\n";
}

TEST(RecordStoreEngine, TwoEnginesStartedAtOnceShareOneTable) {
  constexpr int kOwn = 60;     // inputs with keys of one engine only
  constexpr int kCommon = 40;  // keys both engines get, in the same order
  test::EngineFixture fx;
  const char instances[] = {'A', 'B'};
  for (char e : instances) {
    const std::string folder = std::string("C:\\IN") + e + "\\";
    ASSERT_TRUE(fx.buildMapping(mappingOfInstance(e), std::string("C:\\MAP\\") + e + ".MPR"));
    fx.write(std::string("C:\\OUT") + e + "\\README", "");
    for (int i = 0; i < kOwn + kCommon; ++i) {
      // Common keys are interleaved with the engine's own ones, so that both
      // engines reach the same new key at about the same moment.
      const std::string key = i % 5 < 2 && i / 5 * 2 + i % 5 < kCommon
                                  ? "C" + std::to_string(i / 5 * 2 + i % 5)
                                  : std::string(1, e) + std::to_string(i);
      char name[16];
      std::snprintf(name, sizeof name, "%03d.TXT", i);
      fx.write(folder + name, "PID=" + key + "\r\nNAME=" + e + "\r\n");
    }
  }
  ASSERT_FALSE(fx.exists("C:\\DB\\PAT.DBF"));
  auto first = fx.start("morv", {"C:\\MAP\\A.MPR", "/B1"}, "engineA");
  auto second = fx.start("morv", {"C:\\MAP\\B.MPR", "/B2"}, "engineB");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->wait(60000));
  ASSERT_TRUE(second->wait(60000));
  EXPECT_EQ(first->exitCode(), 0);
  EXPECT_EQ(second->exitCode(), 0);
  const std::string log = fx.dayLog();
  for (char e : instances) {
    EXPECT_TRUE(fx.files(std::string("C:\\IN") + e).empty()) << log;
  }

  auto lines = test::readWithDbfread(fx.native("C:\\DB\\PAT.DBF"));
  ASSERT_FALSE(lines.empty());
  std::map<std::string, int> rowsOfKey;
  std::map<std::string, std::string> holdOfKey;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("live|", 0), 0u) << lines[i];
    const std::size_t p = lines[i].find("PID='");
    ASSERT_NE(p, std::string::npos) << lines[i];
    const std::string key = lines[i].substr(p + 5, lines[i].find('\'', p + 5) - p - 5);
    ++rowsOfKey[key];
    const std::size_t h = lines[i].find("HOLDFLAG='");
    if (h != std::string::npos) holdOfKey[key] = lines[i].substr(h + 10, lines[i].find('\'', h + 10) - h - 10);
  }
  EXPECT_EQ(rowsOfKey.size(), std::size_t(2 * kOwn + kCommon)) << "every key has its row";
  for (const auto& [key, rows] : rowsOfKey) {
    EXPECT_EQ(rows, 1) << "key " << key << " added twice";
    // A common key was written out by both engines: neither update was lost.
    EXPECT_EQ(holdOfKey[key], key[0] == 'C' ? "2" : "1") << key;
  }

  auto tags = test::walkMdx(fx.native("C:\\DB\\PID.MDX"));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].problem, "");
  std::set<std::uint32_t> indexed;
  for (const auto& entry : tags[0].entries) indexed.insert(entry.recno);
  EXPECT_EQ(tags[0].entries.size(), lines.size() - 1);
  EXPECT_EQ(indexed.size(), lines.size() - 1) << "one entry per row";

  EXPECT_EQ(test::countOccurrences(log, ">>>Run: "), 2) << log;
  EXPECT_NE(log.find(">>>Run: C:\\MAP\\A.MPR"), std::string::npos) << log;
  EXPECT_NE(log.find(">>>Run: C:\\MAP\\B.MPR"), std::string::npos) << log;
  EXPECT_EQ(test::countOccurrences(log, "  Key: "), 2 * (kOwn + kCommon)) << log;
  EXPECT_EQ(log.find("Cannot open"), std::string::npos) << log;
  EXPECT_EQ(log.find("rebuilt"), std::string::npos) << log;
}

}  // namespace
}  // namespace morv
