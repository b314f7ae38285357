// Shared set-up of the input reader tests: a pass whose logs go to a
// temporary folder, a field table built from names or labels, and access to
// what a pre-pass located.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/input/input_reader.h"
#include "engine/run/pass_state.h"
#include "mapping/layout.h"
#include "mapping/mapping_text.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/support/temp_folder.h"

namespace morv::test {

class InputFixture : public ::testing::Test {
 protected:
  InputFixture() {
    pass.log = EngineLog(dir.path());
    pass.log.openDay(platform::calendarSeconds());
    pass.mapping.log = &pass.log;
  }

  // A field table keyed by name (HL7) or by label, one field per key.
  void fields(const std::vector<std::string>& keys, bool byLabel, int length = 30) {
    pass.mapping.fieldTable.reset(byLabel);
    int index = 0;
    for (const std::string& key : keys) {
      FieldTableEntry e;
      e.fieldIndex = static_cast<std::int16_t>(index++);
      e.name = key;
      e.label = key;
      e.length = length;
      pass.mapping.fieldTable.insert(e);
    }
  }
  const FieldTableEntry* field(const std::string& key) {
    std::uint32_t n = pass.mapping.fieldTable.find(key, pass.mapping.fieldTable.byLabel());
    return pass.mapping.fieldTable.entry(n);
  }
  // The located text of a field, "<none>" when it was not located.
  std::string located(const std::string& key, const std::string& input) {
    const FieldTableEntry* e = field(key);
    if (e == nullptr) return "<no field>";
    if (e->inputPosition < 0) return "<none>";
    const auto pos = static_cast<std::size_t>(e->inputPosition);
    if (pos > input.size()) return "<past end>";
    return input.substr(pos, static_cast<std::size_t>(e->inputLength));
  }
  // Writes an input file and returns its path.
  std::string input(const std::string& name, const std::string& data) {
    dir.write(name, data);
    return dir.file(name);
  }
  std::string dayLog() {
    std::string text;
    (void)platform::readWholeFile(pass.log.path(), &text);  // no log yet reads as empty
    return text;
  }
  // Loads a mapping written in the text form into the pass (condition and
  // rule files unpacked beside it, field table built).
  void loadMapping(const std::string& text) {
    const std::string path = dir.file("MAP.MPR");
    MappingDiagnostics diag;
    ASSERT_TRUE(buildMappingFromText(text, path, &diag)) << diag.text();
    ASSERT_GE(UnpackCompanions(path), 1);
    LoadMappingHeader(pass.mapping, path);
    ASSERT_GE(BuildFieldTable(pass.mapping), 1);
  }

  TempFolder dir;
  PassState pass;
};

}  // namespace morv::test
