// morvmap: the mapping file as text and back.
//
//   morvmap dump MAPPING.MPR            prints the text form
//   morvmap build TEXT -o MAPPING.MPR   writes the mapping from the text form
//   morvmap sources MAPPING.MPR         writes the rule sources into <base>!
//
// Diagnostics go to standard error.  Exit code 0 on success, 1 when the
// mapping or text could not be read or written, 2 on a usage error.
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "mapping/compiler.h"
#include "mapping/mapping_file.h"
#include "mapping/mapping_text.h"
#include "platform/file.h"

namespace {

int usage() {
  std::cerr << "usage: morvmap dump MAPPING.MPR\n"
               "       morvmap build TEXT -o MAPPING.MPR   (TEXT may be - for standard input)\n"
               "       morvmap sources MAPPING.MPR\n";
  return 2;
}

void printDiagnostics(const morv::MappingDiagnostics& diag) {
  for (const std::string& m : diag.messages) std::cerr << "morvmap: " << m << "\n";
}

int dump(std::string_view path) {
  morv::MappingDiagnostics diag;
  std::string bytes;
  if (morv::platform::Status st = morv::platform::readWholeFile(path, &bytes); !st) {
    std::cerr << "morvmap: cannot read " << path << ": " << st.toString() << "\n";
    return 1;
  }
  morv::MappingFile mapping = morv::MappingFile::parse(bytes, &diag);
  std::string ruleFile, conditionFile;
  if (!mapping.hadTrailer()) {
    // An older mapping keeps its lists in the files beside it.
    (void)morv::platform::readWholeFile(morv::ruleFilePathOf(path), &ruleFile);
    (void)morv::platform::readWholeFile(morv::conditionFilePathOf(path), &conditionFile);
  }
  std::cout << morv::dumpMappingText(mapping, ruleFile, conditionFile, &diag);
  printDiagnostics(diag);
  return 0;
}

int build(std::string_view textPath, std::string_view outPath) {
  std::string text;
  if (textPath == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else if (morv::platform::Status st = morv::platform::readWholeFile(textPath, &text); !st) {
    std::cerr << "morvmap: cannot read " << textPath << ": " << st.toString() << "\n";
    return 1;
  }
  morv::MappingDiagnostics diag;
  bool ok = morv::buildMappingFromText(text, outPath, &diag);
  printDiagnostics(diag);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string_view command = argv[1];
  if (command == "dump" && argc == 3) return dump(argv[2]);
  if (command == "sources" && argc == 3) {
    morv::MappingDiagnostics diag;
    bool ok = morv::restoreRuleSources(argv[2], &diag);
    printDiagnostics(diag);
    return ok ? 0 : 1;
  }
  if (command == "build") {
    std::string_view text, out;
    for (int i = 2; i < argc; ++i) {
      std::string_view a = argv[i];
      if (a == "-o" && i + 1 < argc) {
        out = argv[++i];
      } else if (text.empty()) {
        text = a;
      } else {
        return usage();
      }
    }
    if (text.empty() || out.empty()) return usage();
    return build(text, out);
  }
  return usage();
}
