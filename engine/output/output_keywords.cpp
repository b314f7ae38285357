#include "engine/output/output_keywords.h"

#include "engine/output/output_position.h"
#include "engine/rules/keyword_registry.h"
#include "engine/run/pass_state.h"
#include "platform/path.h"

namespace morv {

// Defined with the conversion run: the pass behind a conversion handle, or
// null for a handle that is no conversion run.
PassState* passOfConversion(ConversionHandle& conversion);

namespace {

// The output state of the pass behind the handle, or null.
OutputPassState* outputOf(RuleEnv& env) {
  PassState* pass = passOfConversion(env.conversion);
  return pass != nullptr ? &pass->output : nullptr;
}

void hl7LineSeparateCrLf(const RuleStep&, FieldRuleState&, RuleEnv& env) {
  if (OutputPassState* os = outputOf(env)) os->hl7CrLf = true;
}

void counterForHl7Segment(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  if (OutputPassState* os = outputOf(env)) {
    os->noObxCounter = platform::equalsIgnoreCase(step.value, "NO");
  }
}

void replaceHl7Segment(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  if (OutputPassState* os = outputOf(env)) {
    os->position.pendingSegment = std::string(step.value.substr(0, kMaxPendingSegment));
  }
}

void newFileForRepeatHl7Segments(const RuleStep&, FieldRuleState&, RuleEnv& env) {
  OutputPassState* os = outputOf(env);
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
