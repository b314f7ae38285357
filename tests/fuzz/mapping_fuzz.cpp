// Fuzz target for the mapping reader: any bytes must parse without reading
// outside the input, and whatever parses must survive the text form: a
// mapping built from a dump dumps to the same text and builds to the same
// bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mapping/mapping_file.h"
#include "mapping/mapping_text.h"
#include "mapping/save.h"

namespace {

bool build(const std::string& text, std::string* out) {
  morv::MappingFile doc;
  std::vector<morv::FieldSources> sources;
  morv::MappingDiagnostics diag;
  if (!morv::parseMappingText(text, &doc, &sources, &diag)) {
    std::fprintf(stderr, "dump does not parse:\n%s\n%s", diag.text().c_str(), text.c_str());
    std::abort();
  }
  morv::SaveOptions options;
  options.requireKeyField = false;
  return morv::buildMappingBytes(doc, sources, "FUZZ.MPR", options, out, &diag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  morv::MappingDiagnostics diag;
  morv::MappingFile mapping = morv::MappingFile::parse(bytes, &diag);
  for (const morv::FieldRecord& f : mapping.fields()) {
    for (morv::InputSet s : {morv::InputSet::kPrimary, morv::InputSet::kSecondary}) {
      (void)mapping.ruleList(f, s, &diag);
      (void)mapping.conditionList(f, s, &diag);
    }
    (void)morv::labelKind(f.label());
  }
  (void)mapping.hl7TemplateIndex();
  if (mapping.fields().size() > 200) return 0;  // keep each run short

  std::string text = morv::dumpMappingText(mapping, &diag);
  std::string first;
  if (!build(text, &first)) return 0;  // an editor check refused it
  morv::MappingFile again = morv::MappingFile::parse(first, nullptr);
  std::string text2 = morv::dumpMappingText(again, nullptr);
  std::string second;
  if (!build(text2, &second) || second != first) {
    std::fprintf(stderr, "text form is not stable:\n--- first\n%s\n--- second\n%s", text.c_str(),
                 text2.c_str());
    std::abort();
  }
  return 0;
}
