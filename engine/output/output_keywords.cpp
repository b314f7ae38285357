#include "engine/output/output_keywords.h"

#include "engine/output/convert.h"
#include "engine/output/output_position.h"
#include "engine/output/output_state.h"
#include "engine/rules/rule_state.h"
#include "platform/path.h"

namespace morv {

namespace {

void applyOutputKey(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  ConversionContext* conv = conversionOf(env.conversion);
  if (conv == nullptr) return;
  OutputPassState& os = conv->output;
  const std::string_view name = step.spec->name;
  if (name == "HL7LINESEPARATECRLF") {
    os.hl7CrLf = true;
  } else if (name == "COUNTERFORHL7SEGMENT_1") {
    os.noObxCounter = platform::equalsIgnoreCase(step.value, "NO");
  } else if (name == "REPLACEHL7SEGMENT") {
    os.position.pendingSegment = std::string(step.value.substr(0, kMaxPendingSegment));
  } else if (name == "NEWFILE4REPEATHL7SEGMENTS") {
    if (!os.position.repetitions.inUse()) os.position.repetitions.start();
  }
}

}  // namespace

void InstallOutputKeywords(KeywordGroupHandlers& handlers) {
  if (!handlers.output) handlers.output = applyOutputKey;
}

}  // namespace morv
