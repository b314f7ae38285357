// Helpers the expressions family's handlers share.  Only engine/transform
// includes this.
#pragma once

#include <string>
#include <string_view>

#include "engine/base/log.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/mapping_context.h"
#include "engine/rules/rule_state.h"
#include "engine/transform/variables.h"
#include "platform/path.h"

namespace morv::expr_internal {

// Sets the value that holds after the list: the pending result goes, so
// that it cannot replace the value at the end.
inline void setValue(FieldRuleState& st, std::string_view v) {
  st.pending.clear();
  st.setText(v);
  st.cursor = 0;
}

// The argument with its variables expanded, at most the value's capacity.
inline std::string expandArgument(const RuleEnv& env, const FieldRuleState& st, std::string_view v) {
  return ExpandVariables(env.mapping.variables, v, st.capacity);
}

inline void logLine(const RuleEnv& env, const std::string& line) {
  if (env.mapping.log != nullptr) env.mapping.log->stamped(line);
}

// True while a conversion runs the rule (not a key lookup of the record
// store): keywords that change files or counters act only then, so that a
// lookup does not draw a number or write a file a second time.
inline bool inConversion(const RuleEnv& env) { return env.call.conversion != nullptr; }

inline std::string trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// True when `text` contains `what`, compared without regard to case.
inline bool containsIgnoreCase(std::string_view text, std::string_view what) {
  if (what.empty() || what.size() > text.size()) return false;
  for (std::size_t i = 0; i + what.size() <= text.size(); ++i) {
    if (platform::equalsIgnoreCase(text.substr(i, what.size()), what)) return true;
  }
  return false;
}

}  // namespace morv::expr_internal
