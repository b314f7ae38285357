// What the extraction keyword handlers share: taking the pending result
// into the field text, storing a result within the field's capacity, and
// the log line of a rule argument that cannot be used.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/rules/keyword_registry.h"
#include "engine/rules/rule_state.h"

namespace morv::extraction {

// The value an extraction keyword reads: a pending result left by an
// earlier keyword becomes the field text first, so that the rules act on
// the current value in list order.
std::string& currentText(FieldRuleState& st);

// Makes `value` the field text (the pending result cleared, the cursor
// reset).  A value longer than `limit` (0: the field's capacity) is cut
// there and the cut is logged, naming the keyword.
void storeText(const RuleStep& step, FieldRuleState& st, RuleEnv& env, std::string_view value,
               std::size_t limit = 0);

// Writes one stamped engine log line about a rule entry:
// "Field rule KEY=VALUE: <what>".
void logRule(const RuleStep& step, RuleEnv& env, std::string_view what);

// Binds the value translation row (value_translation.cpp).
void BindValueTranslation(KeywordRegistry& registry);

}  // namespace morv::extraction
