// Text form of a mapping (in progress).
#include "mapping/mapping_text.h"

namespace morv {

std::string dumpMappingText(const MappingFile& mapping, MappingDiagnostics* diag) {
  noteDiagnostic(diag, "dumpMappingText: not yet available");
  return std::string();
}

bool parseMappingText(std::string_view text, MappingFile* document,
                      std::vector<FieldSources>* sources, MappingDiagnostics* diag) {
  noteDiagnostic(diag, "parseMappingText: not yet available");
  return false;
}

bool buildMappingFromText(std::string_view text, std::string_view outPath,
                          MappingDiagnostics* diag) {
  noteDiagnostic(diag, "buildMappingFromText: not yet available");
  return false;
}

}  // namespace morv
