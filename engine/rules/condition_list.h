// The engine's side of the condition file: the per-field condition check of
// the conversion run and the condition-located fields of text reports.
#pragma once

#include <string_view>

namespace morv {

struct PassState;
struct FieldTableEntry;

// Checks the field's condition list for the active set against `value`:
// 1 passed, 0 failed, -1 failed on a "SEG_" entry; `*action` receives the
// failure action letter ('K', 'R', or 0).
int CheckFieldConditions(PassState& pass, const FieldTableEntry& field, std::string_view value,
                         char* action);

// Wild-card match of `pattern` against the start of `text`, as the condition
// lists use it.
bool WildMatch(std::string_view pattern, std::string_view text);

}  // namespace morv
