// morvmap: the mapping file as text and back.
//
//   morvmap dump MAPPING.MPR            prints the text form
//   morvmap build TEXT -o MAPPING.MPR   writes the mapping from the text form
//   morvmap sources MAPPING.MPR         writes the rule sources into <base>!
//   morvmap check MAPPING.MPR           reads the mapping and reports on its rules
//
// Diagnostics go to standard error.  Build and check warn there about each
// keyword the rules use that the engine does not carry out yet; such a
// mapping still builds and checks successfully.  Exit code 0 on success, 1 when the
// mapping or text could not be read or written, 2 on a usage error.
#include <iostream>
#include <iterator>
#include <utility>
#include <string>
#include <string_view>

#include "engine/rules/keyword_registry.h"
#include "mapping/compiler.h"
#include "mapping/mapping_file.h"
#include "mapping/mapping_text.h"
#include "platform/file.h"

namespace {

int usage() {
  std::cerr << "usage: morvmap dump MAPPING.MPR\n"
               "       morvmap build TEXT -o MAPPING.MPR   (TEXT may be - for standard input)\n"
               "       morvmap sources MAPPING.MPR\n"
               "       morvmap check MAPPING.MPR\n";
  return 2;
}

void printDiagnostics(const morv::MappingDiagnostics& diag) {
  for (const std::string& m : diag.messages) std::cerr << "morvmap: " << m << "\n";
}

// The rule file of a loaded mapping: its embedded companion, or for an
// older mapping the file beside it (empty when there is none).
std::string ruleFileOf(const morv::MappingFile& mapping, std::string_view path) {
  if (mapping.ruleFile().has_value()) return mapping.ruleFile()->bytes;
  std::string bytes;
  // Only for warnings: without a readable file there is simply nothing to warn of.
  (void)morv::platform::readWholeFile(morv::ruleFilePathOf(path), &bytes);
  return bytes;
}

// One warning line per keyword that the rules of either input set use and
// the engine does not carry out yet.
void warnUnimplementedKeywords(const morv::MappingFile& mapping, std::string_view ruleFile) {
  const morv::InputSet sets[] = {morv::InputSet::kPrimary, morv::InputSet::kSecondary};
  for (const morv::UnimplementedKeyword& use :
       morv::FindUnimplementedKeywords(mapping, ruleFile, sets, morv::keywordImplemented)) {
    std::cerr << "morvmap: warning: " << morv::UnimplementedKeywordLine(use) << "\n";
  }
}

int check(std::string_view path) {
  morv::MappingDiagnostics diag;
  morv::MappingFile mapping;
  const bool ok = morv::MappingFile::load(path, &mapping, &diag);
  printDiagnostics(diag);
  if (!ok) {
    std::cerr << "morvmap: cannot read " << path << "\n";
    return 1;
  }
  warnUnimplementedKeywords(mapping, ruleFileOf(mapping, path));
  return 0;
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
    // An older mapping keeps its lists in the files beside it.  A missing
    // file means no lists; any other failure is said, or the dump would show
    // the fields without their rules.
    for (const auto& [file, bytes] :
         {std::pair{morv::ruleFilePathOf(path), &ruleFile},
          std::pair{morv::conditionFilePathOf(path), &conditionFile}}) {
      const morv::platform::Status st = morv::platform::readWholeFile(file, bytes);
      if (!st && st.code() != morv::platform::StatusCode::kNotFound) {
        morv::noteDiagnostic(&diag, "warning: cannot read " + file + ": " + st.toString());
      }
    }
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
  if (!ok) return 1;
  morv::MappingFile built;
  if (morv::MappingFile::load(outPath, &built, nullptr)) {
    warnUnimplementedKeywords(built, ruleFileOf(built, outPath));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string_view command = argv[1];
  if (command == "dump" && argc == 3) return dump(argv[2]);
  if (command == "check" && argc == 3) return check(argv[2]);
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
