// Builds seed mapping files for the fuzz corpus from text-form fixtures:
//   mapping_fuzz_seed OUT_FOLDER TEXT...
#include <cstdio>
#include <string>
#include <vector>

#include "mapping/mapping_text.h"
#include "mapping/save.h"
#include "platform/file.h"
#include "platform/path.h"

// Each text fixture is parsed and built into mapping bytes without requiring a key field, then
// written as its base name plus .MPR in OUT_FOLDER. A fixture that fails is reported and counted
// while the rest still go, and any failure gives exit 1.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mapping_fuzz_seed OUT_FOLDER TEXT...\n");
    return 2;
  }
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    std::string text;
    morv::MappingDiagnostics diag;
    morv::MappingFile doc;
    std::vector<morv::FieldSources> sources;
    std::string bytes;
    morv::SaveOptions options;
    options.requireKeyField = false;
    if (!morv::platform::readWholeFile(argv[i], &text) ||
        !morv::parseMappingText(text, &doc, &sources, &diag) ||
        !morv::buildMappingBytes(doc, sources, "SEED.MPR", options, &bytes, &diag)) {
      std::fprintf(stderr, "%s: %s", argv[i], diag.text().c_str());
      ++failures;
      continue;
    }
    std::string out =
        morv::platform::joinPath(argv[1], morv::platform::baseNameOf(argv[i]) + ".MPR");
    // A failed write is counted but not printed.
    if (!morv::platform::writeWholeFile(out, bytes)) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
