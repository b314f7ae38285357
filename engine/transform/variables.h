// Variable expansion: the references to the engine-wide variables, the
// dates of today and the kept input that keyword arguments may hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// The variable that `name` names ("VV_3", "WW_12"), or null when it names
// none (wrong prefix, a number out of range, or trailing text).  WW_ names
// need the extended table.
const std::string* namedVariable(const RuleVariables& vars, std::string_view name);
std::string* namedVariable(RuleVariables& vars, std::string_view name);

}  // namespace morv
