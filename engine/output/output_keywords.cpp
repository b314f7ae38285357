#include "engine/output/output_keywords.h"

#include "engine/output/output_position.h"
#include "engine/run/pass_state.h"
#include "platform/path.h"

namespace morv {

// Defined with the conversion run: the pass behind a conversion handle, or
// null for a handle that is no conversion run.
PassState* passOfConversion(ConversionHandle& conversion);

namespace {

void applyOutputKey(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  PassState* pass = passOfConversion(env.conversion);
  if (pass == nullptr) return;
  OutputPassState& os = pass->output;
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
