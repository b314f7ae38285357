// The checks of `morvmap check` and `morvmap build`: mistakes that would
// make the engine lose inputs or write nothing useful are errors, things
// that only look suspicious are warnings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mapping/mapping_file.h"

namespace morv::tools {

struct CheckFinding {
  bool error = false;   // false: a warning
  std::string message;  // one line, without "error: " / "warning: "
};

// Checks a loaded mapping whose rule lists are in `ruleFile` (the rule
// file's bytes; empty when it has none).
std::vector<CheckFinding> checkMapping(const MappingFile& mapping, std::string_view ruleFile);

// True when an HL7 input names a field by this element name ("PID_3",
// "PID_3_1", "NTE23", "MSH_9_1_2").
bool isHl7ElementName(std::string_view name);

// True when a rule key that matches no keyword looks like a mistyped or
// invented keyword rather than the input value of a value translation row:
// it is written in upper-case letters, digits and "_" and is at least 10
// characters long, or it is one or two letters away from a keyword.
// `nearest` receives the closest keyword's name when there is one.
bool looksLikeKeyword(std::string_view key, std::string* nearest);

}  // namespace morv::tools
