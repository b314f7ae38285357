// Saving a mapping (in progress).
#include "mapping/save.h"

namespace morv {

bool buildMappingBytes(const MappingFile& document, const std::vector<FieldSources>& sources,
                       std::string_view mappingPath, const SaveOptions& options,
                       std::string* out, MappingDiagnostics* diag) {
  noteDiagnostic(diag, "buildMappingBytes: not yet available");
  return false;
}

bool saveMapping(const MappingFile& document, const std::vector<FieldSources>& sources,
                 std::string_view mappingPath, const SaveOptions& options,
                 MappingDiagnostics* diag) {
  noteDiagnostic(diag, "saveMapping: not yet available");
  return false;
}

std::string workFilePathOf(std::string_view mappingPath) { return std::string(); }

}  // namespace morv
