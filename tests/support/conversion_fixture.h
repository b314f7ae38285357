// A pass set up from a text-form mapping for conversion tests: the mapping
// built into a temporary folder, its header loaded, its field table built.
// Inputs are laid out field by field so that each mapped field's input
// position is known without a reader: place() records where a field lies.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/output/convert.h"
#include "engine/rules/field_table.h"
#include "engine/rules/mapping_context.h"
#include "engine/run/pass_state.h"
#include "mapping/mapping_text.h"
#include "tests/support/temp_folder.h"

namespace morv::test {

class ConversionFixture {
 public:
  // Builds `mappingText` as MAP.MPR in the temporary folder and loads it.
  // The output path is OUT/<outputName> with naming `naming`.
  bool load(std::string_view mappingText, std::string_view outputName = "OUT.TXT",
            int naming = kNamingFixed) {
    mappingPath = temp.file("MAP.MPR");
    MappingDiagnostics diag;
    if (!buildMappingFromText(mappingText, mappingPath, &diag)) {
      ADD_FAILURE() << "mapping text rejected: " << diag.text();
      return false;
    }
    if (UnpackCompanions(mappingPath) < 0) return false;
    pass.mapping.mappingPath.clear();
    (void)LoadMappingHeader(pass.mapping, mappingPath);
    temp.write("OUT/.keep", "");
    pass.settings.outputPath = outputPath(outputName);
    pass.settings.outputNaming = naming;
    pass.log = EngineLog(temp.path());
    return true;
  }

  std::string outputPath(std::string_view name) const { return temp.file("OUT/" + std::string(name)); }

  // Writes an input made of the given (field name, value) pieces, each piece
  // followed by `gap`, rebuilds the field table and places every field.
  std::string input(const std::vector<std::pair<std::string, std::string>>& pieces,
                    std::string_view name = "IN1.TXT", std::string_view gap = "\n") {
    EXPECT_GT(BuildFieldTable(pass.mapping), 0);
    std::string data;
    for (const auto& [field, value] : pieces) {
      const bool byLabel = pass.mapping.fieldTable.byLabel();
      EXPECT_NE(SetFieldInputPosition(pass.mapping, field, static_cast<std::int32_t>(data.size()),
                                      static_cast<std::int32_t>(value.size()), -1, 0, byLabel),
                0u)
          << field;
      data += value;
      data += gap;
    }
    if (data.empty()) data = "x";
    temp.write(name, data);
    return temp.file(name);
  }

  int convert(const std::string& inputPath) {
    return convertInput(conversionContext(pass), inputPath, ConvertRequest{});
  }

  // Names of the files in OUT (without ".keep"), sorted.
  std::vector<std::string> outputs() const;

  TempFolder temp;
  PassState pass;
  std::string mappingPath;
};

// The header of a mapping text: HL7 input, the given output format, every
// field written out on the inbound side.
std::string mappingHeader(int outputFormat, std::string_view extra = "");
// A field section: name, length, and optional rule lines.
std::string fieldSection(std::string_view name, int length, std::string_view rules = "",
                         std::string_view label = "");

}  // namespace morv::test
