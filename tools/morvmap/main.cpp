// morvmap: the mapping file as text and back, its checks and the keyword
// reference.
//
//   morvmap dump MAPPING.MPR              prints the text form
//   morvmap build TEXT -o MAPPING.MPR     checks the text and writes the mapping
//   morvmap check MAPPING.MPR|TEXT        reports errors and warnings
//   morvmap sources MAPPING.MPR           writes the rule sources into <base>!
//   morvmap keywords [--markdown]         prints the keyword table
//
// Diagnostics go to standard error.  Exit status: 0 success (warnings
// allowed), 1 when a check found an error or a file could not be read or
// written, 2 on a usage error.
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/rules/keyword_registry.h"
#include "mapping/compiler.h"
#include "mapping/mapping_file.h"
#include "mapping/mapping_kind.h"
#include "mapping/mapping_text.h"
#include "mapping/save.h"
#include "platform/file.h"
#include "tools/morvmap/keyword_notes.h"
#include "tools/morvmap/mapping_check.h"

namespace {

// Exit statuses for main: kFailed covers both a check that found an error and a file that could
// not be read or written, and kUsage is returned only through usageError.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Printed to standard error after a usage error's reason, and to standard output by commandHelp
// when no command name is given or the name has no entry of its own.
constexpr std::string_view kHelp =
    R"(usage: morvmap COMMAND [ARGUMENTS]

Commands:
  dump MAPPING.MPR              print the mapping as text
  build TEXT -o MAPPING.MPR [--force]
                                check the text and write the mapping (TEXT may be
                                - for standard input); errors stop it unless --force
  check MAPPING.MPR|TEXT        report errors and warnings of a mapping or its text
  sources MAPPING.MPR           write the rule sources into the folder <base>!
  keywords [--markdown]         print the keyword table (the generated section of
                                docs/mapping.md: scripts/gen-mapping-doc)
  help [COMMAND]                this text, or one command's

Exit status: 0 success (warnings allowed), 1 an error was found or a file could
not be read or written, 2 usage error.  docs/mapping.md describes the mapping
language; docs/tutorial.md builds a first interface.
)";

// One command's help text, found by exact name in kCommandHelp.
struct CommandHelp {
  std::string_view name;
  std::string_view text;
};

// Only these five commands have their own text; "help" and unknown names fall back to kHelp in
// commandHelp.
constexpr CommandHelp kCommandHelp[] = {
    {"dump", "usage: morvmap dump MAPPING.MPR\n"
             "Prints the whole mapping in its text form on standard output.  Building the\n"
             "dump again gives the same bytes.\n"},
    {"build", "usage: morvmap build TEXT -o MAPPING.MPR [--force]\n"
              "Compiles the text form (TEXT, or - for standard input), runs the checks of\n"
              "morvmap check and saves the mapping, replacing MAPPING.MPR safely.  An error\n"
              "stops it and nothing is written, unless --force is given.\n"},
    {"check", "usage: morvmap check MAPPING.MPR|TEXT\n"
              "Errors: unknown keywords, layout and format codes out of range, a side that\n"
              "neither writes out nor keeps a record store, a record store without a key\n"
              "field, key rules on fields without the key or index role, write-out without\n"
              "any written field.  Warnings: fields never written, texts longer than their\n"
              "field, field names that do not suit the layout, keywords the engine does not\n"
              "carry out yet.\n"
              "Exit status 1 when there is an error.\n"},
    {"sources", "usage: morvmap sources MAPPING.MPR\n"
                "Writes each field's rule and condition sources into the folder <base>!\n"
                "beside the mapping (<field>.MAP, .MAA, .CND, .CNN).\n"},
    {"keywords", "usage: morvmap keywords [--markdown]\n"
                 "Prints every keyword of the engine's table: name, match rule, argument form,\n"
                 "family, meaning and whether the engine carries it out yet.  --markdown prints\n"
                 "the table of docs/mapping.md (scripts/gen-mapping-doc puts it there).\n"},
};

// Prints the reason and then the whole general help to standard error, so every usage error shows
// both; the caller returns the result as the exit status.
int usageError(std::string_view why) {
  std::cerr << "morvmap: " << why << "\n" << kHelp;
  return kUsage;
}

// Three spellings count as help; main accepts all three as the command, but after a command only
// "-h" and "--help" count, so "help" there stays an operand such as a file name.
bool isHelp(std::string_view a) { return a == "--help" || a == "-h" || a == "help"; }

// Always succeeds, even for an unknown command, and writes to standard output because the help was
// asked for and is not a diagnostic.
int commandHelp(std::string_view command) {
  for (const CommandHelp& h : kCommandHelp) {
    if (h.name == command) {
      std::cout << h.text;
      return kOk;
    }
  }
  std::cout << kHelp;
  return kOk;
}

// A damaged or foreign file can give a message per line: the first ones say
// enough.
constexpr std::size_t kMaxDiagnostics = 20;

// Prints at most kMaxDiagnostics messages; with 25 messages, the 21st pass finds shown equal to
// 20, prints "... and 5 more messages" and stops, while exactly 20 messages print in full with no
// trailing line.
void printDiagnostics(const morv::MappingDiagnostics& diag) {
  std::size_t shown = 0;
  for (const std::string& m : diag.messages) {
    if (shown++ == kMaxDiagnostics) {
      std::cerr << "morvmap: ... and " << diag.messages.size() - kMaxDiagnostics
                << " more messages\n";
      break;
    }
    std::cerr << "morvmap: " << m << "\n";
  }
}

// The rule file of a loaded mapping: its embedded companion, or for an
// older mapping the file beside it (empty when there is none).
std::string ruleFileOf(const morv::MappingFile& mapping, std::string_view path) {
  // An embedded rule file is used first, so the file beside the mapping is read only when the
  // mapping has none.
  if (mapping.ruleFile().has_value()) return mapping.ruleFile()->bytes;
  std::string bytes;
  // Only for the checks: without a readable file there are no rules to check.
  (void)morv::platform::readWholeFile(morv::ruleFilePathOf(path), &bytes);
  return bytes;
}

// Prints the findings; true when one of them is an error.
bool report(const std::vector<morv::tools::CheckFinding>& findings) {
  // Prints every finding to standard error in the order given; warnings are printed but never
  // change the result.
  bool anyError = false;
  for (const morv::tools::CheckFinding& f : findings) {
    std::cerr << "morvmap: " << (f.error ? "error: " : "warning: ") << f.message << "\n";
    anyError = anyError || f.error;
  }
  return anyError;
}

// A file that must be a binary mapping; false (with the message) when not.
bool refuseNonMapping(std::string_view path) {
  // The result is inverted: true means the caller must stop, and the message naming what the file
  // is instead has already been printed.
  const morv::MappingFileKind kind = morv::classifyMappingFile(path);
  if (kind == morv::MappingFileKind::kMapping) return false;
  std::cerr << "morvmap: " << morv::mappingKindMessage(kind, path) << "\n";
  return true;
}

// A path of "-" reads all of standard input and always succeeds; any other path goes through
// readWholeFile, whose failure is printed with its status text.
bool readText(std::string_view textPath, std::string* text) {
  if (textPath == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  if (morv::platform::Status st = morv::platform::readWholeFile(textPath, text); !st) {
    std::cerr << "morvmap: cannot read " << textPath << ": " << st.toString() << "\n";
    return false;
  }
  return true;
}

// Compiles a text into mapping bytes in memory (nothing is written).
bool compileText(std::string_view text, std::string_view mappingPath, morv::MappingFile* document,
                 std::vector<morv::FieldSources>* sources, std::string* bytes) {
  morv::MappingDiagnostics diag;
  // buildMappingBytes runs only when parsing succeeded, and the diagnostics of both steps are
  // printed together afterwards.
  bool ok = morv::parseMappingText(text, document, sources, &diag);
  if (ok) {
    morv::SaveOptions options;
    options.requireKeyField = false;  // the checks say it, with a reason
    ok = morv::buildMappingBytes(*document, *sources, mappingPath, options, bytes, &diag);
  }
  printDiagnostics(diag);
  return ok;
}

// Checks a text without writing anything: the text is compiled in memory under the name
// "CHECK.MPR", and a compile failure gives exit status 1 before any check runs.
int checkText(std::string_view path) {
  std::string text;
  if (!readText(path, &text)) return kFailed;
  morv::MappingFile document;
  std::vector<morv::FieldSources> sources;
  std::string bytes;
  if (!compileText(text, "CHECK.MPR", &document, &sources, &bytes)) {
    std::cerr << "morvmap: " << path << " is not a valid mapping text\n";
    return kFailed;
  }
  // The compiled bytes are parsed again so the checks see the same form a loaded mapping has; its
  // rule file is the embedded one, or empty when there is none.
  const morv::MappingFile built = morv::MappingFile::parse(bytes, nullptr);
  const std::string ruleFile = built.ruleFile().has_value() ? built.ruleFile()->bytes : "";
  return report(morv::tools::checkMapping(built, ruleFile)) ? kFailed : kOk;
}

// Dispatches on the file's classification: text goes to checkText, a binary mapping is loaded
// here, and any other kind is reported and gives exit status 1.
int check(std::string_view path) {
  const morv::MappingFileKind kind = morv::classifyMappingFile(path);
  if (kind == morv::MappingFileKind::kText) return checkText(path);
  if (kind != morv::MappingFileKind::kMapping) {
    std::cerr << "morvmap: " << morv::mappingKindMessage(kind, path) << "\n";
    return kFailed;
  }
  morv::MappingDiagnostics diag;
  morv::MappingFile mapping;
  const bool ok = morv::MappingFile::load(path, &mapping, &diag);
  // Load diagnostics are printed even when the load succeeded, before any check findings.
  printDiagnostics(diag);
  if (!ok) {
    std::cerr << "morvmap: cannot read " << path << "\n";
    return kFailed;
  }
  return report(morv::tools::checkMapping(mapping, ruleFileOf(mapping, path))) ? kFailed : kOk;
}

// Exits 0 once the file has been read, even when parsing or the side files produced warnings;
// those are printed after the text, so standard output holds only the dump.
int dump(std::string_view path) {
  if (refuseNonMapping(path)) return kFailed;
  morv::MappingDiagnostics diag;
  std::string bytes;
  if (morv::platform::Status st = morv::platform::readWholeFile(path, &bytes); !st) {
    std::cerr << "morvmap: cannot read " << path << ": " << st.toString() << "\n";
    return kFailed;
  }
  // The parsed mapping is dumped even when diagnostics were noted, so a damaged file still shows
  // what could be read.
  morv::MappingFile mapping = morv::MappingFile::parse(bytes, &diag);
  std::string ruleFile, conditionFile;
  // A mapping without a trailer has no embedded lists, so its rule and condition files are looked
  // for beside it.
  if (!mapping.hadTrailer()) {
    // An older mapping keeps its lists in the files beside it.  A missing
    // file means no lists; any other failure is said, or the dump would show
    // the fields without their rules.
    for (const auto& [file, target] :
         {std::pair{morv::ruleFilePathOf(path), &ruleFile},
          std::pair{morv::conditionFilePathOf(path), &conditionFile}}) {
      const morv::platform::Status st = morv::platform::readWholeFile(file, target);
      if (!st && st.code() != morv::platform::StatusCode::kNotFound) {
        morv::noteDiagnostic(&diag, "warning: cannot read " + file + ": " + st.toString());
      }
    }
  }
  std::cout << morv::dumpMappingText(mapping, ruleFile, conditionFile, &diag);
  printDiagnostics(diag);
  return kOk;
}

// Runs read, compile, reparse and check before saving, so nothing is written when the text does
// not compile; check errors block the save unless force is set, and warnings never do.
int build(std::string_view textPath, std::string_view outPath, bool force) {
  std::string text;
  if (!readText(textPath, &text)) return kFailed;
  morv::MappingFile document;
  std::vector<morv::FieldSources> sources;
  std::string bytes;
  if (!compileText(text, outPath, &document, &sources, &bytes)) return kFailed;
  const morv::MappingFile built = morv::MappingFile::parse(bytes, nullptr);
  const std::string ruleFile = built.ruleFile().has_value() ? built.ruleFile()->bytes : "";
  // report runs before force is tested, so the findings are printed even when --force goes on to
  // write the mapping.
  if (report(morv::tools::checkMapping(built, ruleFile)) && !force) {
    std::cerr << "morvmap: " << outPath << " not written (--force writes it anyway)\n";
    return kFailed;
  }
  morv::MappingDiagnostics diag;
  morv::SaveOptions options;
  // Matches the option in compileText, so a mapping whose missing key field the checks reported
  // can still be saved with --force.
  options.requireKeyField = false;
  const bool saved = morv::saveMapping(document, sources, outPath, options, &diag);
  printDiagnostics(diag);
  return saved ? kOk : kFailed;
}

// No arguments prints the plain table; exactly one argument must be "--markdown"; anything else is
// a usage error.
int keywords(const std::vector<std::string_view>& args) {
  if (args.size() > 1 || (args.size() == 1 && args[0] != "--markdown")) {
    return usageError("keywords takes only --markdown");
  }
  std::cout << morv::tools::keywordTableText(!args.empty());
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError("no command given");
  const std::string_view command = argv[1];
  std::vector<std::string_view> args(argv + 2, argv + argc);
  // "morvmap help" gives the general text and "morvmap help dump" the dump text; any further
  // arguments are ignored.
  if (isHelp(command)) return args.empty() ? commandHelp("") : commandHelp(args[0]);
  for (std::string_view a : args) {
    // A help flag anywhere after the command wins over every other argument, so "morvmap build x
    // -h" prints build's help and builds nothing.
    if (isHelp(a) && a != "help") return commandHelp(command);
  }
  if (command == "keywords") return keywords(args);
  if (command == "dump" || command == "check" || command == "sources") {
    if (args.size() != 1) return usageError(std::string(command) + " takes one file");
    if (command == "dump") return dump(args[0]);
    if (command == "check") return check(args[0]);
    // sources needs a binary mapping; restoreRuleSources then writes the rule and condition
    // sources, and its diagnostics are printed whether it succeeded or not.
    if (refuseNonMapping(args[0])) return kFailed;
    morv::MappingDiagnostics diag;
    const bool ok = morv::restoreRuleSources(args[0], &diag);
    printDiagnostics(diag);
    return ok ? kOk : kFailed;
  }
  if (command == "build") {
    std::string_view text, out;
    bool force = false;
    // Arguments may come in any order; "-o" takes the next argument, so "build a.txt -o" leaves
    // "-o" as a second text and fails with "build takes one text".
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "-o" && i + 1 < args.size()) {
        out = args[++i];
      } else if (args[i] == "--force") {
        force = true;
      } else if (text.empty()) {
        text = args[i];
      } else {
        return usageError("build takes one text");
      }
    }
    // Both the text and the output path are required; --force alone is not enough.
    if (text.empty() || out.empty()) return usageError("build needs TEXT and -o MAPPING.MPR");
    return build(text, out, force);
  }
  return usageError("unknown command " + std::string(command));
}
