// The interpreter frame: pass filtering, dispatch, the keys the frame applies
// itself, and the steps after the list.
#include "engine/rules/field_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "engine/rules/dictionary.h"
#include "engine/rules/field_table.h"
#include "engine/rules/keyword_table.h"
#include "engine/rules/mapping_context.h"
#include "platform/path.h"

namespace morv {
namespace {

using platform::startsWithIgnoreCase;

constexpr std::size_t kSavedCopyLength = 50;
constexpr std::size_t kPendingExtra = 300;
constexpr std::size_t kMinimumValueBuffer = 150;
constexpr std::size_t kAddTextLimit = 200;       // ADDINTOP / ADDINBOTTOM keep below length + 200
constexpr std::size_t kAddTextExpansion = 5000;  // longest expanded ADDINTOP text
constexpr std::size_t kOutputNameLength = 50;
constexpr std::size_t kOrderEntryDbNameLength = 8;
constexpr std::size_t kSideValueLength = 50;
constexpr std::size_t kStoredCompareLength = 20;   // DONTWRITEOUTIFDBQUALTO, IFDBCONTAINEMPTY
constexpr std::size_t kChangeCompareLength = 250;  // DONTWRITEOUTIFVALUENOTCHANGE
constexpr std::size_t kTemplatePrefixLength = 3;   // USEREPEATLINE4TEMPLATE
constexpr std::string_view kAlternativeSeparator = "{?";
// CASEOFF turns off the mapping-wide case conversion for the rest of the run.
constexpr SharedFlag kCaseOff{static_cast<std::uint16_t>(mpr::format::kOptionFlagsA), 0x80};

long long leadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  long long n = 0;
  auto [ptr, ec] = std::from_chars(first, last, n);
  (void)ptr;
  return ec == std::errc() ? n : 0;
}

std::int32_t clampToInt32(long long v) {
  return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

std::string trimTrailingBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A sub-mapping entry: "M_", two characters, ":".
bool isSubMappingKey(std::string_view key) {
  return key.size() >= 5 && (key[0] == 'M' || key[0] == 'm') && key[1] == '_' && key[4] == ':';
}

// Sets the value so that it holds after the list: the pending result goes.
void setValue(FieldRuleState& st, std::string_view v) {
  st.pending.clear();
  st.setText(v);
  st.cursor = 0;
}

// The field's stored value as the comparisons read it: its first 20
// characters (fewer for a shorter field), trailing blanks removed.
std::string storedForCompare(const RuleEnv& env, const FieldRuleState& st) {
  if (env.call.entry == nullptr || !env.conversion.recordFound()) return {};
  std::string stored = env.conversion.storedValue(*env.call.entry);
  std::size_t n = kStoredCompareLength;
  if (st.fieldLength > 0 && static_cast<std::size_t>(st.fieldLength) < n) n = st.fieldLength;
  if (stored.size() > n) stored.resize(n);
  return trimTrailingBlanks(stored);
}

std::string expand(RuleEnv& env, std::string_view templ, std::size_t size, bool stopOnEmpty) {
  std::string out;
  if (env.mapping.handlers.expandFieldReferences) {
    out = env.mapping.handlers.expandFieldReferences(templ, size, stopOnEmpty, env);
  } else {
    out = std::string(templ);
  }
  if (out.size() > size) out.resize(size);
  return out;
}

void useDictionaryFolder(const RuleStep& step, FieldRuleState& st, RuleEnv& env,
                         FieldRuleState::FinalSwitch which) {
  std::string result;
  if (LookUpDictionary(env.mapping.dictionaries, st.working(), step.value, true, &result) == 1) {
    setValue(st, result);
    st.finalSwitch = which;
  }
}

// The keys the interpreter applies itself.
void applyFrameKey(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string_view name = step.spec->name;
  MappingContext& ctx = env.mapping;
  ConversionHandle& run = env.conversion;
  const FieldTableEntry* field = env.call.entry;

  if (name == "DONTAUTOTRIMCRLF") {
    ctx.dontAutoTrimCrLf = true;
  } else if (name == "GETOUTPUTFILENAME") {
    setValue(st, run.outputFinalPath());
  } else if (name == "GETHL7TEMPLATELINE") {
    run.switches.hl7TemplateLine = st.working();
  } else if (name == "DONTWRITEOUTIFVALUENOTCHANGE") {
    if (field != nullptr && run.recordFound()) {
      std::string stored = run.storedValue(*field);
      if (stored.size() > kChangeCompareLength) stored.resize(kChangeCompareLength);
      st.outcome.changeChecked = true;
      st.outcome.valueChanged = trimTrailingBlanks(stored) != trimTrailingBlanks(st.working());
    }
  } else if (name == "USEREPEATLINE4TEMPLATE") {
    run.switches.repeatLineTemplates = true;
    if (!step.value.empty()) {
      const std::string_view want = step.value.substr(0, kTemplatePrefixLength);
      const std::size_t n = std::min(ctx.hl7TemplateIndex.size(), mpr::kHl7TemplateEntries);
      for (std::size_t i = 0; i < n; ++i) {
        if (startsWithIgnoreCase(ctx.hl7TemplateIndex[i].prefix, want)) {
          run.switches.templateIndexEntry = static_cast<int>(i + 1);
          break;
        }
      }
    }
  } else if (name == "UPDATEEVENEMPTY") {
    st.outcome.updateEvenEmpty = true;
  } else if (name == "XMLTAGFORTHISFIELD") {
    st.xmlTag = std::string(step.value);
  } else if (name == "IFRECORDNOTFOUNDSTOPWRITEOUT") {
    if (!run.recordFound()) {
      st.result = kRuleStopWriteOut;
      st.endList = true;
    }
  } else if (name == "UPDATEDBVALUEAFTER4WRITEOUT") {
    if (field != nullptr) run.writeColumn(*field, st.working());
    run.switches.columnChangedAfterWriteOut = true;
  } else if (name == "IFNEWRECORDEXCLUDE") {
    if (!run.recordFound() && beginsWithAlternative(st.working(), step.value)) {
      st.result = kRuleExcludeNewRecord;
      st.endList = true;
    }
  } else if (name == "SAMEASBEFOREFLAG") {
    st.sameAsBeforeFlag = true;
  } else if (name == "APPENDIFNOTSAMEASBEFORE") {
    st.appendIfNotSameAsBefore = true;
  } else if (name == "FILE2DIRECTORY") {
    useDictionaryFolder(step, st, env, FieldRuleState::FinalSwitch::kOutputFolder);
  } else if (name == "FILE2DIRECTORYTEMPLATE" || name == "FILE2DIRECTORY4CONTENT") {
    if (run.hasOutput() && !st.working().empty()) {
      useDictionaryFolder(step, st, env,
                          name == "FILE2DIRECTORYTEMPLATE"
                              ? FieldRuleState::FinalSwitch::kTemplateFolder
                              : FieldRuleState::FinalSwitch::kContentFolder);
    }
  } else if (name == "DICTIONARYNAME") {
    ctx.dictionaryName = std::string(step.value);
  } else if (name == "USEDICTIONARY") {
    std::string result;
    if (LookUpDictionary(ctx.dictionaries, st.working(), step.value, false, &result) == 1) {
      std::string& target = st.working();
      target = result.substr(0, &target == &st.text ? st.capacity : st.pendingCapacity);
    }
  } else if (name == "COUNTER_") {
    long long n = leadingNumber(step.key.substr(std::min<std::size_t>(8, step.key.size())));
    if (n < 0 || n > 2) n = 0;
    ctx.outputCounters[static_cast<std::size_t>(n)] = clampToInt32(leadingNumber(step.value) - 1);
  } else if (name == "CASEOFF") {
    ctx.formatBlock.setFlag(kCaseOff, true);
  } else if (name == "COMBINEDFIELDS") {
    st.pending.clear();
    st.text.clear();
    const std::size_t size = st.fieldLength > 0 ? static_cast<std::size_t>(st.fieldLength) : 0;
    setValue(st, expand(env, step.value, size, false));
  } else if (name == "DONTWRITEOUTIFDBQUALTO") {
    if (platform::equalsIgnoreCase(storedForCompare(env, st), step.value)) {
      run.switches.dropOutput = true;
    }
  } else if (name == "DONTWRITEOUTIFQUALTO") {
    if (step.value.empty()) {
      if (st.text.empty()) run.switches.dropOutput = true;
    } else {
      const std::string& w = st.working();
      if (!w.empty() && startsWithIgnoreCase(w, step.value)) run.switches.dropOutput = true;
    }
  } else if (name == "IFDBCONTAINEMPTY") {
    if (storedForCompare(env, st).empty()) st.setText(step.value);
  } else if (name == "IFEQUALDELETERECORD" || name == "IFEQUALDELETERECORDONLY" ||
             name == "IFEQUALDELETERECORDNOW") {
    // Both empty counts as equal; the list goes on after a match.
    if (platform::equalsIgnoreCase(st.working(), step.value)) {
      const bool now = name == "IFEQUALDELETERECORDNOW";
      st.result = now ? kRuleDeleteRecordNow : kRuleDeleteRecord;
      if (now || run.switches.deleteRequest == RuleSwitches::DeleteRequest::kNone) {
        run.switches.deleteRequest =
            now ? RuleSwitches::DeleteRequest::kNow : RuleSwitches::DeleteRequest::kAtEnd;
      }
      if (name == "IFEQUALDELETERECORDONLY") run.switches.deleteSuppressesOutput = true;
    }
  } else if (name == "REPEATWRITEOUT") {
    st.result = clampToInt32(leadingNumber(step.value));
  } else if (name == "OUTNAME") {
    st.outcome.outputName = std::string(step.value.substr(0, kOutputNameLength));
    st.outcome.hasOutputName = true;
  } else if (name == "ADDINTOP") {
    st.addInTop = expand(env, step.value, kAddTextExpansion, false);
    st.hasAddInTop = true;
  } else if (name == "ADDINTOPIFNOTEMPTY") {
    if (!st.working().empty()) {
      st.addInTop = expand(env, step.value, kAddTextExpansion, true);
      st.hasAddInTop = true;
    }
  } else if (name == "ADDINBOTTOM") {
    st.addInBottom = expand(env, step.value, kAddTextExpansion, false);
    st.hasAddInBottom = true;
  } else if (name == "FIELDUPPERCASE") {
    st.outcome.caseMark = CaseMark::kUpper;
  } else if (name == "FIELDLOWERCASE") {
    st.outcome.caseMark = CaseMark::kLower;
  } else if (name == "FIELDTITLECASE") {
    st.outcome.caseMark = CaseMark::kTitle;
  }
  // 2NDREADMAPSTOP4BIGFILE only ends a second-read pass (checked before dispatch).
}

void dispatch(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  switch (step.spec->group) {
    case KeywordGroup::kFrame:
      applyFrameKey(step, st, env);
      return;
    case KeywordGroup::kNoOp:
      return;
    default: {
      const KeywordHandler* handler = env.mapping.handlers.forGroup(step.spec->group);
      if (handler != nullptr && *handler) (*handler)(step, st, env);
      return;
    }
  }
}

// Decides how an entry takes part in the pass: skipped, applied (with the
// key it is applied under), or the end of the pass.
enum class PassAction { kApply, kSkip, kEnd };

PassAction passAction(const FieldRuleCall& call, std::string_view key, std::string_view* applied) {
  *applied = key;
  switch (call.pass) {
    case RulePass::kNormal:
      return isSubMappingKey(key) ? PassAction::kSkip : PassAction::kApply;
    case RulePass::kSubMapping:
      if (isSubMappingKey(key)) {
        if (call.subMappingName.size() == 4 &&
            platform::equalsIgnoreCase(key.substr(0, 4), call.subMappingName)) {
          *applied = key.substr(5);
          return PassAction::kApply;
        }
        return PassAction::kSkip;
      }
      return startsWithIgnoreCase(key, "KM_BARDEPXML2HL7") ? PassAction::kEnd : PassAction::kApply;
    case RulePass::kSecondRead:
      if (platform::equalsIgnoreCase(key, "2NDREADMAPSTOP4BIGFILE") ||
          startsWithIgnoreCase(key, "M_") || startsWithIgnoreCase(key, "KM_BARDEPXML2HL7") ||
          startsWithIgnoreCase(key, "VV_")) {
        return PassAction::kEnd;
      }
      return PassAction::kApply;
  }
  return PassAction::kApply;
}

// Puts `add` before or behind the value while the result stays shorter than
// the field length plus 200 characters (and within the value's capacity).
void addAround(FieldRuleState& st, const std::string& add, bool inFront) {
  const std::size_t length = st.fieldLength > 0 ? static_cast<std::size_t>(st.fieldLength) : 0;
  const std::size_t total = st.text.size() + add.size();
  if (total >= length + kAddTextLimit || total > st.capacity) return;
  st.text = inFront ? add + st.text : st.text + add;
}

void finishList(FieldRuleState& st, RuleEnv& env) {
  ConversionHandle& run = env.conversion;
  if (!st.pending.empty()) {
    st.setText(st.pending);
    st.pending.clear();
  }
  if (st.hasAddInTop) addAround(st, st.addInTop, true);
  if (st.hasAddInBottom) addAround(st, st.addInBottom, false);

  if ((st.sameAsBeforeFlag || st.appendIfNotSameAsBefore) && env.call.entry != nullptr &&
      run.recordFound()) {
    const std::string stored = trimTrailingBlanks(run.storedValue(*env.call.entry));
    const std::string current = trimTrailingBlanks(st.text);
    if (st.sameAsBeforeFlag && stored == current) run.switches.sameAsBefore = true;
    // A changed value is kept behind the stored one, so a column collects its history.
    if (st.appendIfNotSameAsBefore && !stored.empty() && stored != current) {
      st.setText(stored + current);
    }
  }
  if (st.outcome.updateEvenEmpty && st.text.empty() && env.call.entry != nullptr &&
      run.recordFound()) {
    run.writeColumn(*env.call.entry, "");
  }
}

void applyFinalSwitches(FieldRuleState& st, RuleEnv& env) {
  RuleSwitches& sw = env.conversion.switches;
  auto folder = [](const std::string& v) {
    return startsWithIgnoreCase(v, "[MQ]") ? v : platform::withTrailingSeparator(v);
  };
  switch (st.finalSwitch) {
    case FieldRuleState::FinalSwitch::kNone:
      break;
    case FieldRuleState::FinalSwitch::kOutputFolder:
      sw.outputFolder = folder(st.text);
      break;
    case FieldRuleState::FinalSwitch::kTemplateFolder:
      sw.templateFolder = folder(st.text);
      break;
    case FieldRuleState::FinalSwitch::kContentFolder:
      sw.contentFolder = folder(st.text);
      break;
    case FieldRuleState::FinalSwitch::kOrderEntryDbName:
      sw.orderEntryDbName = st.text.substr(0, kOrderEntryDbNameLength);
      break;
    case FieldRuleState::FinalSwitch::kSideValue:
      sw.sideValue = st.text.substr(0, kSideValueLength);
      break;
  }
  if (!st.xmlTag.empty()) {
    // The tag pair is never cut: a value cut inside its tags would be broken XML.
    st.text = "<" + st.xmlTag + ">" + st.text + "</" + st.xmlTag + ">";
  }
}

}  // namespace

bool beginsWithAlternative(std::string_view text, std::string_view argument) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = argument.find(kAlternativeSeparator, start);
    const std::string_view alt = argument.substr(start, sep == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : sep - start);
    if (startsWithIgnoreCase(text, alt)) return true;
    if (sep == std::string_view::npos) return false;
    start = sep + kAlternativeSeparator.size();
  }
}

void FieldRuleState::setText(std::string_view v) {
  text.assign(v.substr(0, capacity));
}

const KeywordHandler* KeywordGroupHandlers::forGroup(KeywordGroup group) const {
  switch (group) {
    case KeywordGroup::kExtraction: return &extraction;
    case KeywordGroup::kDates: return &dates;
    case KeywordGroup::kExpressions: return &expressions;
    case KeywordGroup::kCellTables: return &cellTables;
    case KeywordGroup::kEncodings: return &encodings;
    case KeywordGroup::kFieldReferences: return &fieldReferences;
    case KeywordGroup::kRecordStore: return &recordStore;
    case KeywordGroup::kOutput: return &output;
    case KeywordGroup::kHl7Input: return &hl7Input;
    case KeywordGroup::kDeviceConverters: return &deviceConverters;
    case KeywordGroup::kRunControl: return &runControl;
    case KeywordGroup::kValueTranslation: return &valueTranslation;
    case KeywordGroup::kFrame:
    case KeywordGroup::kNoOp: return nullptr;
  }
  return nullptr;
}

int ApplyFieldRules(MappingContext& ctx, const FieldRuleCall& call, std::string* value) {
  if (!ctx.ruleFile.load(ctx.rulePath())) {
    LogMissingRuleFile(ctx);
    return kRuleGoOn;
  }
  ConversionHandle noConversion;
  RuleEnv env{ctx, call, call.conversion != nullptr ? *call.conversion : noConversion};

  FieldRuleState st;
  st.fieldLength = call.fieldLength;
  const std::size_t length = call.fieldLength > 0 ? static_cast<std::size_t>(call.fieldLength) : 0;
  st.capacity = call.valueCapacity != 0 ? call.valueCapacity
                                        : std::max(kMinimumValueBuffer, length + kPendingExtra);
  st.pendingCapacity = length + kPendingExtra;
  st.setText(*value);
  st.savedCopy = st.text.substr(0, kSavedCopyLength);

  const ResolvedRuleList& list = ctx.ruleFile.list(call.listOffset);
  std::size_t next = 0;
  for (; next < list.size() && !st.endList; ++next) {
    const ResolvedRule& rule = list[next];
    std::string_view applied;
    const PassAction action = passAction(call, rule.key, &applied);
    if (action == PassAction::kSkip) continue;
    if (action == PassAction::kEnd) {
      st.endList = true;
      break;
    }
    const KeywordSpec* spec = applied.size() == rule.key.size() ? rule.spec : resolveKeyword(applied);
    const RuleStep step{applied, rule.value, spec, static_cast<int>(next)};
    dispatch(step, st, env);
  }
  const bool endedEarly = next < list.size();
  st.outcome.endedEarly = endedEarly;

  finishList(st, env);

  if (endedEarly && ctx.handlers.cathDictionary) {
    for (std::size_t i = next; i < list.size(); ++i) {
      if (platform::equalsIgnoreCase(list[i].key, "REPLACETHIS2CATHCORDIC")) {
        ctx.handlers.cathDictionary(list[i].value.empty() ? '\0' : list[i].value.front());
      }
    }
  }
  applyFinalSwitches(st, env);

  *value = std::move(st.text);
  if (call.outcome != nullptr) *call.outcome = std::move(st.outcome);
  return st.result;
}

}  // namespace morv
