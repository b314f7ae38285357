/*
 * Runs whole-engine conversions for the fault and power-loss tests. prepare() runs the engine once
 * to seed one row and then snapshots drive C with the second input waiting and no output. It then
 * runs again to record the expected output and rows, and restores the snapshot. rows() reads the
 * table back through the dBASE engine so that tries can be compared with those rows.
 */
#include "tests/support/store_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/run/command_line.h"
#include "engine/run/startup.h"
#include "engine/store/dbf/dbf_engine.h"

namespace morv::test {

namespace fs = std::filesystem;

namespace {

constexpr char kMappingText[] =
    "[mapping]\nstore_path = C:\\DB\\LAB.DBF\n"
    "[inbound]\ninput_path = C:\\INB\\*.TXT\ninput_layout = 1\n"
    "output_path = C:\\OUT\\A.HL7\nwrite_out = yes\noutput_format = 1\n"
    "[field PID]\nlabel = PID\nroles = key, write_out_in\n"
    "[field NAME]\nlabel = NAME\nroles = write_out_in\n";

// Drops the trailing padding of a field: "P1   " becomes "P1", and an all-space value becomes
// empty because npos plus one wraps to 0.
std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace

void StoreConversion::prepare() {
  ASSERT_TRUE(fx.buildMapping(kMappingText, kMapping));
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\INB\\A1.TXT", "PID=P1\r\nNAME=Seed\r\n");
  run();
  std::string problem;
  rowsBefore = rows(&problem);
  ASSERT_EQ(rowsBefore, std::vector<std::string>{"P1/Seed"}) << problem << fx.dayLog();
  // The first run must have consumed its input; otherwise the second run would convert it again
  // alongside the new input.
  ASSERT_TRUE(fx.files("C:\\INB").empty()) << fx.dayLog();
  std::error_code ec;
  // Removing the first run's output keeps it out of the snapshot, so expectedOutput holds only
  // what the second input produces.
  fs::remove(fx.native(kOutput), ec);
  fx.write(kInput, "PID=P2\r\nNAME=Second\r\n");
  saved_ = fx.temp().file("saved-c");
  fs::copy(fx.driveC(), saved_, fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();

  run();
  expectedOutput = fx.read(kOutput);
  ASSERT_FALSE(expectedOutput.empty()) << fx.dayLog();
  rowsAfter = rows(&problem);
  ASSERT_EQ(rowsAfter, (std::vector<std::string>{"P1/Seed", "P2/Second"})) << problem;
  restore();
}

void StoreConversion::restore() const {
  std::error_code ec;
  // The old tree is removed first so that files created by a try do not survive the copy; only the
  // copy's error is checked.
  fs::remove_all(fx.driveC(), ec);
  fs::copy(saved_, fx.driveC(), fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
}

void StoreConversion::run() const {
  RunSettings settings;
  parseCommandLine(kMapping, settings);
  (void)runEngine(settings, engineHooks());
}

std::vector<std::string> StoreConversion::rows(std::string* problem) const {
  problem->clear();
  std::vector<std::string> out;
  dbf::DbfEngine reader;
  // Opened for writing, as the engine opens it: rows made durable before
  // their header count are taken in then.
  if (!reader.openTable(fx.native("C:\\DB\\LAB.DBF"), /*readOnly=*/false).isOk()) {
    *problem = "the table does not open";
    return out;
  }
  for (dbf::DbfStatus s = reader.top(); s.isOk(); s = reader.skip(1)) {
    std::string pid, name;
    // An unreadable row sets problem but is still added to the list, so the row count stays
    // comparable.
    if (!reader.readField(1, &pid).isOk() || !reader.readField(2, &name).isOk()) {
      *problem = "row " + std::to_string(reader.recordNumber()) + " cannot be read";
    }
    out.push_back(trimmed(pid) + "/" + trimmed(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace morv::test
