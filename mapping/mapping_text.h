// The readable text form of a whole mapping, used by the tool morvmap and by
// tests to write fixture mappings by hand.
//
//   ; comment
//   [mapping]                      settings shared by both input sets
//   store_path = C:\DB\LAB.DBF
//   [inbound]                      primary input set
//   input_path = C:\IN\*.HL7
//   input_layout = 0
//   group_output_files = yes
//   [outbound]                     secondary input set
//   [field PID_3]                  one section per field, in mapping order
//   length = 20
//   label = Patient ID
//   roles = key, write_out_in
//   rules in =                     rule source lines, indented
//     CUTFROM=5
//   conditions in =
//     NotEmpty
//   [raw]                          header bytes without a name (hex)
//   [custom icon]                  embedded icon bytes (hex)
//
// A ";" at the start of a line or after a blank begins a comment (rule
// lines excepted).  Texts use character notation ("C(13)" is the byte 13).  Settings equal to
// their default may be omitted; the dump omits them.  Values the compiler
// derives (list offsets, rule and condition bits, key and index tables) are
// not part of the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mapping/compiler.h"
#include "mapping/diagnostics.h"
#include "mapping/mapping_file.h"
#include "mapping/save.h"

namespace morv {

// The text form of a mapping, with the rule and condition sources of every
// field restored from its lists.
std::string dumpMappingText(const MappingFile& mapping, MappingDiagnostics* diag);
// The same for a mapping without embedded companions, whose lists are in
// the separate rule and condition files given here (either may be empty).
std::string dumpMappingText(const MappingFile& mapping, std::string_view ruleFile,
                            std::string_view conditionFile, MappingDiagnostics* diag);

// Parses the text form into a document and its field sources (ready for
// buildMappingBytes / saveMapping).  Returns false when the text has errors;
// `diag` names each with its line number.
bool parseMappingText(std::string_view text, MappingFile* document,
                      std::vector<FieldSources>* sources, MappingDiagnostics* diag);

// Parses `text` and saves the mapping at `outPath` through the same compile
// and save steps as the editor ("There is no key field" is only a warning).
bool buildMappingFromText(std::string_view text, std::string_view outPath,
                          MappingDiagnostics* diag);

}  // namespace morv
