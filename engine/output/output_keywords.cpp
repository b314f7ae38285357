/*
 * Binds four output-group keywords to handlers that each record a setting in the conversion's
 * output pass state, for the per-field writers to read later. Each handler reaches that state
 * through the conversion handle of the rule environment and does nothing when the handle yields no
 * conversion.
 */
#include "engine/output/output_keywords.h"

#include "engine/output/convert.h"
#include "engine/output/output_position.h"
#include "engine/output/output_state.h"
#include "engine/rules/keyword_registry.h"
#include "engine/rules/rule_state.h"
#include "platform/path.h"

namespace morv {

namespace {

// The output state of the pass behind the handle, or null.
OutputPassState* outputOf(RuleEnv& env) {
  ConversionContext* conv = conversionOf(env.conversion);
  return conv != nullptr ? &conv->output : nullptr;
}

void hl7LineSeparateCrLf(const RuleStep&, FieldRuleState&, RuleEnv& env) {
  if (OutputPassState* os = outputOf(env)) os->hl7CrLf = true;
}

void counterForHl7Segment(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  if (OutputPassState* os = outputOf(env)) {
    // Only "NO", in any case, sets the flag; any other value clears it again.
    os->noObxCounter = platform::equalsIgnoreCase(step.value, "NO");
  }
}

void replaceHl7Segment(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  if (OutputPassState* os = outputOf(env)) {
    // The value is cut to 20 characters.
    os->position.pendingSegment = std::string(step.value.substr(0, kMaxPendingSegment));
  }
}

void newFileForRepeatHl7Segments(const RuleStep&, FieldRuleState&, RuleEnv& env) {
  OutputPassState* os = outputOf(env);
  // A table already in use is left alone, so repeating the keyword does not wipe the offsets
  // recorded so far.
  if (os != nullptr && !os->position.repetitions.inUse()) os->position.repetitions.start();
}

}  // namespace

void RegisterOutputKeywords(KeywordRegistry& registry) {
  registry.bindIfUnbound("HL7LINESEPARATECRLF", hl7LineSeparateCrLf);
  registry.bindIfUnbound("COUNTERFORHL7SEGMENT_1", counterForHl7Segment);
  registry.bindIfUnbound("REPLACEHL7SEGMENT", replaceHl7Segment);
  registry.bindIfUnbound("NEWFILE4REPEATHL7SEGMENTS", newFileForRepeatHl7Segments);
}

}  // namespace morv
