// Rule-source compiler (in progress).
#include "mapping/compiler.h"

namespace morv {

void compileRuleSources(MappingFile* mapping, const std::vector<FieldSources>& sources,
                        std::string_view ruleFileName, std::string_view conditionFileName,
                        MappingDiagnostics* diag) {
  noteDiagnostic(diag, "compileRuleSources: not yet available");
}

std::string ruleSourceFolderOf(std::string_view mappingPath) { return std::string(); }

std::vector<FieldSources> readRuleSources(std::string_view mappingPath, const MappingFile& mapping,
                                          MappingDiagnostics* diag) {
  return {};
}

std::vector<FieldSources> sourcesFromLists(const MappingFile& mapping, std::string_view ruleFile,
                                           std::string_view conditionFile,
                                           MappingDiagnostics* diag) {
  return {};
}

bool restoreRuleSources(std::string_view mappingPath, MappingDiagnostics* diag) { return false; }

}  // namespace morv
