// Compiling the rule sources of a mapping: the per-field texts become the
// rule file and the condition file, and the values derived from the rules
// are set in the field records and the format block.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapping/diagnostics.h"
#include "mapping/mapping_file.h"

namespace morv {

// The four rule sources of one field, as the editor keeps them in the
// <base>! folder: field rules (.MAP primary, .MAA secondary) and conditions
// (.CND primary, .CNN secondary).  std::nullopt when there is no source.
struct FieldSources {
  std::optional<std::string> rules[2];
  std::optional<std::string> conditions[2];

  std::optional<std::string>& rulesOf(InputSet s) { return rules[static_cast<int>(s)]; }
  std::optional<std::string>& conditionsOf(InputSet s) { return conditions[static_cast<int>(s)]; }
  const std::optional<std::string>& rulesOf(InputSet s) const { return rules[static_cast<int>(s)]; }
  const std::optional<std::string>& conditionsOf(InputSet s) const {
    return conditions[static_cast<int>(s)];
  }
};

// Source file extensions, in compile order.
inline constexpr std::string_view kRuleSourceExtensions[4] = {"MAP", "MAA", "CND", "CNN"};

// Compiles in memory.  `sources[i]` belongs to `mapping->fields()[i]` (a
// shorter vector means no sources for the rest).  For each field:
//  - the compiled values are reset (SQL type mode and text, list offsets,
//    UseOutBoundInput, condition bits to 0x40000000, field-rule bits A, B, C,
//    output name number, SQL key group bits);
//  - each list the rule-list bits announce, in the order .MAP, .MAA, .CND,
//    .CNN, whose source has at least 2 bytes (at most 30000 are used), is
//    compiled and appended to the rule or condition file, and its offset
//    recorded;
//  - the field-rule bits, SQL values and output name number are set from the
//    rule lists, the condition bits and UseOutBoundInput from the condition
//    lists.
// Then the format block gets the first UseOutBoundInput field, the first
// NVPMultiOBX field and slot 1000 (only when an input layout is 3) and the
// positioning bits of option flags A.  The rule and condition files become
// the mapping's companions under the given names.
void compileRuleSources(MappingFile* mapping, const std::vector<FieldSources>& sources,
                        std::string_view ruleFileName, std::string_view conditionFileName,
                        MappingDiagnostics* diag);

// The folder of a mapping's rule sources: "<dir>\<base>!".
std::string ruleSourceFolderOf(std::string_view mappingPath);

// Reads the sources of every field from the <base>! folder of
// `mappingPath` (<field name>.MAP, .MAA, .CND, .CNN).  A source of size 0 is
// deleted, as the editor does.  Missing sources are std::nullopt.
std::vector<FieldSources> readRuleSources(std::string_view mappingPath, const MappingFile& mapping,
                                          MappingDiagnostics* diag);

// The sources of every field as text, from the mapping's lists: from the
// embedded companions when the mapping has them, else from `ruleFile` and
// `conditionFile` (the separate files of an older mapping; may be empty).
std::vector<FieldSources> sourcesFromLists(const MappingFile& mapping, std::string_view ruleFile,
                                           std::string_view conditionFile,
                                           MappingDiagnostics* diag);

// Writes the sources of every list of the mapping at `mappingPath` into its
// <base>! folder (created when missing; a plain file of that name is
// deleted first).  Without embedded companions the separate rule and
// condition files beside the mapping are used.  Returns false when the
// mapping, or a rule or condition file beside it that exists, cannot be read
// (nothing is written then).
bool restoreRuleSources(std::string_view mappingPath, MappingDiagnostics* diag);

}  // namespace morv
