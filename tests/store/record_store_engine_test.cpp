// The record store inside the running engine: the real `morv` converts two
// inputs of one record; the first adds the row, the second updates it, and a
// value stored by the first fills the field the second leaves empty.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace morv
