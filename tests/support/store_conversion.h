// One conversion through the whole engine, in this process, of a mapping
// that keeps its rows in the record store: for the fault and power-loss
// tests of a conversion.  The mapping reads C:\INB\*.TXT (field per line,
// "PID=..."), adds or updates the row of PID in C:\DB\LAB.DBF and writes
// C:\OUT\A.HL7.  prepare() seeds the table with one row through a first run
// and keeps that state (without its output) to restore before every try.
#pragma once

#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace morv::test {

class StoreConversion {
 public:
  static constexpr char kMapping[] = "C:\\MAP\\LAB.MPR";
  static constexpr char kInput[] = "C:\\INB\\A2.TXT";
  static constexpr char kOutput[] = "C:\\OUT\\A.HL7";

  // Builds the mapping, seeds the table, writes the input to convert and
  // runs it once to learn the expected output.  Fails the test on error.
  void prepare();
  // Puts drive C: back as prepare() left it (seeded, input waiting).
  void restore() const;
  // Runs the engine once over the input folder.
  void run() const;

  // The table's live rows as "PID/NAME", sorted, through the dBASE engine
  // (which repairs what it finds, as the engine's next open would);
  // `*problem` is set when it cannot be read.
  std::vector<std::string> rows(std::string* problem) const;

  EngineFixture fx;
  std::string expectedOutput;                 // the complete output of the input
  std::vector<std::string> rowsBefore, rowsAfter;

 private:
  std::string saved_;  // native copy of drive C: after prepare()
};

}  // namespace morv::test
