// Variable expansion: the references to the engine-wide variables, the
// dates of today and the kept input that keyword arguments may hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rules/rule_variables.h"

namespace morv {

// Copies `text` with its references replaced, left to right:
//   VV_n (n 1..15)          the content of VV_n; the digits are consumed
//   QT_DATE / QT_MONTH / QT_YEAR   today as YYYYMMDD / YYYYMM / YYYY; when a
//                           folder separator follows, the folder the result
//                           names so far is created
//   FF_n (n 1..30, present) and WW_n (n 1..30), with the extended table
//   GETKEEP                 the kept input
// A VV_ reference with a number out of range loses its first character and
// the rest is copied as text.  A reference whose content would make the
// result longer than `size` is dropped; plain characters stop at `size`.
std::string ExpandVariables(const RuleVariables& vars, std::string_view text, std::size_t size);

// Where an expansion put text that did not stand in the rule itself: the
// spans of the result that came from a variable or the kept input (and so,
// possibly, from input data), and the lengths of the result after which a
// date reference asked for its folder.  File keywords check the spans
// before they touch the disk and make the date folders only then.
struct ExpansionTrace {
  struct Span {
    std::size_t start = 0;
    std::size_t length = 0;
  };
  std::vector<Span> substituted;
  std::vector<std::size_t> dateFolders;
};

// ExpandVariables that records what it substituted into `*trace` instead of
// creating the date folders itself (with a null trace it is ExpandVariables).
std::string ExpandVariablesTraced(const RuleVariables& vars, std::string_view text, std::size_t size,
                                  ExpansionTrace* trace);

// Clears what belongs to one input: VV_, WW_, the kept input and the two
// keep slots.  The FF_ variables (kept in files), the test flag (cleared by
// TESTFLAGRESET only) and the /I text stay.
void ClearInputVariables(RuleVariables& vars);

// The variable that `name` names ("VV_3", "WW_12"), or null when it names
// none (wrong prefix, a number out of range, or trailing text).  WW_ names
// need the extended table.
const std::string* namedVariable(const RuleVariables& vars, std::string_view name);
std::string* namedVariable(RuleVariables& vars, std::string_view name);

}  // namespace morv
