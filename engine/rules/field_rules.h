// The field-rule interpreter: applies one field's rule list to the field's
// value, entry by entry in list order, calling for each entry the handler
// bound to its resolved keyword row (see KeywordRegistry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/rules/rule_state.h"

namespace morv {

struct MappingContext;
struct FieldTableEntry;

// Kinds of pass over a rule list.  Sub-mapping and second-read passes are
// started by the device converters.
enum class RulePass : std::uint8_t {
  kNormal,      // entries of sub-mappings ("M_xx:") are skipped
  kSubMapping,  // only "M_xx:" entries of `subMappingName` (and plain entries) apply
  kSecondRead,  // second read of a large input; stops at the first sub-mapping or variable entry
};

// One call of the interpreter, as the conversion run makes it.
struct FieldRuleCall {
  std::uint32_t listOffset = 0;     // the field's list for the active input set
  std::int32_t fieldLength = 0;     // the field's length in characters
  const FieldTableEntry* entry = nullptr;  // the field's table entry (may be null)
  std::string_view inputPath;       // the current input file
  ConversionHandle* conversion = nullptr;  // null: no record store, no output
  // Most bytes the value may hold; 0 means the field length plus 300 (at
  // least 150), which leaves room for ADDINTOP / ADDINBOTTOM.
  std::size_t valueCapacity = 0;
  RulePass pass = RulePass::kNormal;
  std::string_view subMappingName;  // "M_" and two characters, for kSubMapping
  FieldRuleOutcome* outcome = nullptr;  // receives what the rule tells about the field
  // Cell tables: this is the conversion that writes the record (not a
  // convert-first pass, not a key rule of the record store).  The file
  // keywords (KM_FILE..., KM_RETURNIFNOTSTARTWITH) act only then.
  bool writesRecord = false;
};

// Applies the rule list of `call.listOffset` to `*value` and returns the
// result code (FieldRuleResult, or the count of REPEATWRITEOUT).  When the
// rule file cannot be read, "Please check mapping file:" and its path go to
// the early engine log and the value stays as it was (result 0).
int ApplyFieldRules(MappingContext& ctx, const FieldRuleCall& call, std::string* value);

// True when `text` begins with one of the alternatives of `argument`
// (separated by "{?"), compared without regard to case.  An empty
// alternative matches every text.
bool beginsWithAlternative(std::string_view text, std::string_view argument);

}  // namespace morv
