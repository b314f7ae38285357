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

// Skips leading blanks and tabs, allows one '+', then reads a decimal number with from_chars and
// ignores any text after it. For example " +12abc" gives 12. Text that does not start with a
// number gives 0, and so does a number too large for long long, because from_chars then reports an
// error.
long long leadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  long long n = 0;
  const std::from_chars_result parsed = std::from_chars(first, last, n);
  return parsed.ec == std::errc() ? n : 0;
}

// Keeps numbers read from rule arguments inside the int32 range, so "99999999999" becomes
// INT32_MAX rather than wrapping.
std::int32_t clampToInt32(long long v) {
  return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

std::string trimTrailingBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Sets the value so that it holds after the list: the pending result goes.
void setValue(FieldRuleState& st, std::string_view v) {
  // The pending result is cleared because finishList would otherwise copy it over this value;
  // st.setText cuts the value to st.capacity.
  st.pending.clear();
  st.setText(v);
  st.cursor = 0;
}

// The field's stored value as the comparisons read it: its first 20
// characters (fewer for a shorter field), trailing blanks removed.
std::string storedForCompare(const RuleEnv& env, const FieldRuleState& st) {
  // With no field entry or no stored row, every comparison sees an empty stored value.
  if (env.call.entry == nullptr || !env.conversion.recordFound()) return {};
  std::string stored = env.conversion.storedValue(*env.call.entry);
  std::size_t n = kStoredCompareLength;
  // A field length of 8 limits the comparison to 8 characters; a field length of 0 or less keeps
  // the limit at 20.
  if (st.fieldLength > 0 && static_cast<std::size_t>(st.fieldLength) < n) n = st.fieldLength;
  if (stored.size() > n) stored.resize(n);
  return trimTrailingBlanks(stored);
}

// The hook expands field references in the template when it is present; otherwise the template is
// taken as it stands. Either way the result is cut to `size` characters.
std::string expand(RuleEnv& env, std::string_view templ, std::size_t size, bool stopOnEmpty) {
  std::string out;
  if (env.mapping.hooks.expandFieldReferences) {
    out = env.mapping.hooks.expandFieldReferences(templ, size, stopOnEmpty, env);
  } else {
    out = std::string(templ);
  }
  if (out.size() > size) out.resize(size);
  return out;
}

// Looks the current working value up in folder mode. On a match the value becomes the dictionary
// result and `which` is recorded for applyFinalSwitches, which turns it into a folder switch.
// Without a match the value and the final switch stay as they were.
void useDictionaryFolder(const RuleStep& step, FieldRuleState& st, RuleEnv& env,
                         FieldRuleState::FinalSwitch which) {
  std::string result;
  if (LookUpDictionary(env.mapping.dictionaries, st.working(), step.value, true, &result) == 1) {
    setValue(st, result);
    st.finalSwitch = which;
  }
}

// The keys the interpreter applies itself, one handler per keyword.

void dontAutoTrimCrLf(const RuleStep&, FieldRuleState&, RuleEnv& env) {
  // Set on the mapping context, so it lasts beyond this field call.
  env.mapping.dontAutoTrimCrLf = true;
}

void getOutputFileName(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  setValue(st, env.conversion.outputFinalPath());
}

void getHl7TemplateLine(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  // Copies the working value into the run's switches; the field value itself is unchanged.
  env.conversion.switches.hl7TemplateLine = st.working();
}

// Compares the first 250 characters of the stored value with the working value, trailing blanks
// removed from both. With no field entry or no stored row, changeChecked stays false and
// valueChanged is not touched.
void dontWriteOutIfValueNotChange(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  const FieldTableEntry* field = env.call.entry;
  if (field == nullptr || !env.conversion.recordFound()) return;
  std::string stored = env.conversion.storedValue(*field);
  if (stored.size() > kChangeCompareLength) stored.resize(kChangeCompareLength);
  st.outcome.changeChecked = true;
  st.outcome.valueChanged = trimTrailingBlanks(stored) != trimTrailingBlanks(st.working());
}

void useRepeatLineForTemplate(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  MappingContext& ctx = env.mapping;
  RuleSwitches& sw = env.conversion.switches;
  sw.repeatLineTemplates = true;
  // An empty argument only turns on repeat-line templates.
  if (step.value.empty()) return;
  // Only the first three characters of the argument count. The first index entry whose prefix
  // begins with them is stored, numbered from 1; with no match templateIndexEntry keeps its
  // earlier value.
  const std::string_view want = step.value.substr(0, kTemplatePrefixLength);
  const std::size_t n = std::min(ctx.hl7TemplateIndex.size(), mpr::kHl7TemplateEntries);
  for (std::size_t i = 0; i < n; ++i) {
    if (startsWithIgnoreCase(ctx.hl7TemplateIndex[i].prefix, want)) {
      sw.templateIndexEntry = static_cast<int>(i + 1);
      break;
    }
  }
}

void updateEvenEmpty(const RuleStep&, FieldRuleState& st, RuleEnv&) {
  st.outcome.updateEvenEmpty = true;
}

void xmlTagForThisField(const RuleStep& step, FieldRuleState& st, RuleEnv&) {
  st.xmlTag = std::string(step.value);
}

// Acts only when the run has no stored row; setting endList stops the entry loop after this entry.
void ifRecordNotFoundStopWriteOut(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  if (env.conversion.recordFound()) return;
  st.result = kRuleStopWriteOut;
  st.endList = true;
}

// Writes the working value to the column right away. The switch is set even when the call has no
// field entry.
void updateDbValueAfterWriteOut(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  if (env.call.entry != nullptr) env.conversion.writeColumn(*env.call.entry, st.working());
  env.conversion.switches.columnChangedAfterWriteOut = true;
}

// Applies only to a new record (no stored row) whose working value begins with one of the
// "{?"-separated alternatives of the argument.
void ifNewRecordExclude(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (!env.conversion.recordFound() && beginsWithAlternative(st.working(), step.value)) {
    st.result = kRuleExcludeNewRecord;
    st.endList = true;
  }
}

void sameAsBeforeFlag(const RuleStep&, FieldRuleState& st, RuleEnv&) {
  st.sameAsBeforeFlag = true;
}

void appendIfNotSameAsBefore(const RuleStep&, FieldRuleState& st, RuleEnv&) {
  st.appendIfNotSameAsBefore = true;
}

void fileToDirectory(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  useDictionaryFolder(step, st, env, FieldRuleState::FinalSwitch::kOutputFolder);
}

// FILE2DIRECTORYTEMPLATE and FILE2DIRECTORY4CONTENT: only with an output and a value.
template <FieldRuleState::FinalSwitch kWhich>
void fileToOutputDirectory(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  // Needs both an output in the run and a non-empty working value; otherwise the entry does
  // nothing.
  if (env.conversion.hasOutput() && !st.working().empty()) {
    useDictionaryFolder(step, st, env, kWhich);
  }
}

void dictionaryName(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  env.mapping.dictionaryName = std::string(step.value);
}

void useDictionary(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::string result;
  if (LookUpDictionary(env.mapping.dictionaries, st.working(), step.value, false, &result) == 1) {
    std::string& target = st.working();
    // working() returns either text or pending, and the address test picks the matching limit:
    // capacity for text, pendingCapacity for pending.
    target = result.substr(0, &target == &st.text ? st.capacity : st.pendingCapacity);
  }
}

void counter(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  // Reads the digits after the first eight characters of the key, so "COUNTER_2" selects counter
  // 2; any number outside 0 to 2 selects counter 0.
  long long n = leadingNumber(step.key.substr(std::min<std::size_t>(8, step.key.size())));
  if (n < 0 || n > 2) n = 0;
  // The value is stored minus one, so "COUNTER_1=10" sets counter 1 to 9, and an argument without
  // a number stores -1.
  env.mapping.outputCounters[static_cast<std::size_t>(n)] =
      clampToInt32(leadingNumber(step.value) - 1);
}

void caseOff(const RuleStep&, FieldRuleState&, RuleEnv& env) {
  env.mapping.formatBlock.setFlag(kCaseOff, true);
}

void combinedFields(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  st.pending.clear();
  st.text.clear();
  // The expansion is limited to the field length, so a field length of 0 or less leaves the value
  // empty.
  const std::size_t size = st.fieldLength > 0 ? static_cast<std::size_t>(st.fieldLength) : 0;
  setValue(st, expand(env, step.value, size, false));
}

void dontWriteOutIfDbEqualTo(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (platform::equalsIgnoreCase(storedForCompare(env, st), step.value)) {
    env.conversion.switches.dropOutput = true;
  }
}

void dontWriteOutIfEqualTo(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  bool& drop = env.conversion.switches.dropOutput;
  // An empty argument tests text, not the pending result; a non-empty argument tests whether the
  // working value begins with it, ignoring case.
  if (step.value.empty()) {
    if (st.text.empty()) drop = true;
  } else {
    const std::string& w = st.working();
    if (!w.empty() && startsWithIgnoreCase(w, step.value)) drop = true;
  }
}

void ifDbContainEmpty(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  // A missing row also counts as empty. Pending is left alone here, so a pending result still
  // replaces this value in finishList.
  if (storedForCompare(env, st).empty()) st.setText(step.value);
}

// The IFEQUALDELETERECORD family.  Both empty counts as equal; the list goes
// on after a match.
template <bool kNow, bool kOnly>
void ifEqualDeleteRecord(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (!platform::equalsIgnoreCase(st.working(), step.value)) return;
  RuleSwitches& sw = env.conversion.switches;
  // The NOW form always sets the request to kNow. The other forms set kAtEnd only when no request
  // exists yet, so an earlier kNow is kept.
  st.result = kNow ? kRuleDeleteRecordNow : kRuleDeleteRecord;
  if (kNow || sw.deleteRequest == RuleSwitches::DeleteRequest::kNone) {
    sw.deleteRequest = kNow ? RuleSwitches::DeleteRequest::kNow : RuleSwitches::DeleteRequest::kAtEnd;
  }
  if (kOnly) sw.deleteSuppressesOutput = true;
}

void repeatWriteOut(const RuleStep& step, FieldRuleState& st, RuleEnv&) {
  // The result becomes the argument's number, so "3" gives 3; an argument that is not a number
  // gives 0.
  st.result = clampToInt32(leadingNumber(step.value));
}

void outName(const RuleStep& step, FieldRuleState& st, RuleEnv&) {
  st.outcome.outputName = std::string(step.value.substr(0, kOutputNameLength));
  st.outcome.hasOutputName = true;
}

void addInTop(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  // Expanded to at most 5000 characters and added to the value only in finishList; a later
  // ADDINTOP replaces an earlier one.
  st.addInTop = expand(env, step.value, kAddTextExpansion, false);
  st.hasAddInTop = true;
}

void addInTopIfNotEmpty(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (st.working().empty()) return;
  // Skipped when the working value is empty; the expansion is asked to stop on an empty field
  // reference.
  st.addInTop = expand(env, step.value, kAddTextExpansion, true);
  st.hasAddInTop = true;
}

void addInBottom(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  st.addInBottom = expand(env, step.value, kAddTextExpansion, false);
  st.hasAddInBottom = true;
}

template <CaseMark kMark>
void fieldCase(const RuleStep&, FieldRuleState& st, RuleEnv&) {
  st.outcome.caseMark = kMark;
}

// 2NDREADMAPSTOP4BIGFILE only ends a second-read pass, which passAction
// checks before dispatch; in the other passes it leaves the value alone.
void secondReadStop(const RuleStep&, FieldRuleState&, RuleEnv&) {}

void dispatch(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  // A keyword with no bound handler is passed over without effect.
  const KeywordHandler* handler = env.mapping.keywords.handlerOf(*step.spec);
  if (handler != nullptr) (*handler)(step, st, env);
}

// Decides how an entry takes part in the pass: skipped, applied (with the
// key it is applied under), or the end of the pass.
enum class PassAction { kApply, kSkip, kEnd };

PassAction passAction(const FieldRuleCall& call, std::string_view key, std::string_view* applied) {
  *applied = key;
  // Normal pass: sub-mapping keys are skipped. Sub-mapping pass: only sub-mapping keys whose first
  // four characters equal the four-character sub-mapping name apply, with kSubMappingPrefix
  // characters removed; a key beginning "KM_BARDEPXML2HL7" ends the pass. Second-read pass: the
  // listed keys end it.
  switch (call.pass) {
    case RulePass::kNormal:
      return isSubMappingKey(key) ? PassAction::kSkip : PassAction::kApply;
    case RulePass::kSubMapping:
      if (isSubMappingKey(key)) {
        if (call.subMappingName.size() == 4 &&
            platform::equalsIgnoreCase(key.substr(0, 4), call.subMappingName)) {
          *applied = key.substr(kSubMappingPrefix);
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
  // Reached only for a pass value outside the enumeration.
  return PassAction::kApply;
}

// Puts `add` before or behind the value while the result stays shorter than
// the field length plus 200 characters (and within the value's capacity).
void addAround(FieldRuleState& st, const std::string& add, bool inFront) {
  // For a field length of 10 and a text of 5 characters, a 204-character add gives 209 and is
  // applied, while a 205-character add gives 210 and is dropped whole, not cut.
  const std::size_t length = st.fieldLength > 0 ? static_cast<std::size_t>(st.fieldLength) : 0;
  const std::size_t total = st.text.size() + add.size();
  if (total >= length + kAddTextLimit || total > st.capacity) return;
  st.text = inFront ? add + st.text : st.text + add;
}

void finishList(FieldRuleState& st, RuleEnv& env) {
  ConversionHandle& run = env.conversion;
  // This order is required: the pending result replaces the text first, then the add texts, then
  // the history compare and the empty update, each seeing the value the step before left.
  if (!st.pending.empty()) {
    st.setText(st.pending);
    st.pending.clear();
  }
  if (st.hasAddInTop) addAround(st, st.addInTop, true);
  if (st.hasAddInBottom) addAround(st, st.addInBottom, false);

  if ((st.sameAsBeforeFlag || st.appendIfNotSameAsBefore) && env.call.entry != nullptr &&
      run.recordFound()) {
    // Both sides lose trailing blanks before the compare. The appended value goes through setText,
    // so it is cut to capacity.
    const std::string stored = trimTrailingBlanks(run.storedValue(*env.call.entry));
    const std::string current = trimTrailingBlanks(st.text);
    if (st.sameAsBeforeFlag && stored == current) run.switches.sameAsBefore = true;
    // A changed value is kept behind the stored one, so a column collects its history.
    if (st.appendIfNotSameAsBefore && !stored.empty() && stored != current) {
      st.setText(stored + current);
    }
  }
  // The empty value is written to the column only when a stored row exists and the field has an
  // entry.
  if (st.outcome.updateEvenEmpty && st.text.empty() && env.call.entry != nullptr &&
      run.recordFound()) {
    run.writeColumn(*env.call.entry, "");
  }
}

void applyFinalSwitches(FieldRuleState& st, RuleEnv& env) {
  RuleSwitches& sw = env.conversion.switches;
  // Folder values get a trailing separator unless they begin "[MQ]". The switches read the text
  // before the XML tag is added below.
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
  // Splits the argument at each "{?" and tests every part as a prefix, ignoring case. For example
  // "AB{?CD" matches "cdx". Because an empty part matches any text, "A{?" matches everything.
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
  // A capacity of 0 leaves the text empty.
  text.assign(v.substr(0, capacity));
}

void RegisterFrameKeywords(KeywordRegistry& registry) {
  using FS = FieldRuleState::FinalSwitch;
  const struct {
    std::string_view name;
    void (*apply)(const RuleStep&, FieldRuleState&, RuleEnv&);
  } frame[] = {
      {"2NDREADMAPSTOP4BIGFILE", secondReadStop},
      {"DONTAUTOTRIMCRLF", dontAutoTrimCrLf},
      {"GETOUTPUTFILENAME", getOutputFileName},
      {"GETHL7TEMPLATELINE", getHl7TemplateLine},
      {"DONTWRITEOUTIFVALUENOTCHANGE", dontWriteOutIfValueNotChange},
      {"USEREPEATLINE4TEMPLATE", useRepeatLineForTemplate},
      {"UPDATEEVENEMPTY", updateEvenEmpty},
      {"XMLTAGFORTHISFIELD", xmlTagForThisField},
      {"IFRECORDNOTFOUNDSTOPWRITEOUT", ifRecordNotFoundStopWriteOut},
      {"UPDATEDBVALUEAFTER4WRITEOUT", updateDbValueAfterWriteOut},
      {"IFNEWRECORDEXCLUDE", ifNewRecordExclude},
      {"SAMEASBEFOREFLAG", sameAsBeforeFlag},
      {"APPENDIFNOTSAMEASBEFORE", appendIfNotSameAsBefore},
      {"FILE2DIRECTORYTEMPLATE", fileToOutputDirectory<FS::kTemplateFolder>},
      {"FILE2DIRECTORY4CONTENT", fileToOutputDirectory<FS::kContentFolder>},
      {"FILE2DIRECTORY", fileToDirectory},
      {"DICTIONARYNAME", dictionaryName},
      {"USEDICTIONARY", useDictionary},
      {"COUNTER_", counter},
      {"CASEOFF", caseOff},
      {"COMBINEDFIELDS", combinedFields},
      {"DONTWRITEOUTIFDBQUALTO", dontWriteOutIfDbEqualTo},
      {"DONTWRITEOUTIFQUALTO", dontWriteOutIfEqualTo},
      {"IFDBCONTAINEMPTY", ifDbContainEmpty},
      {"REPEATWRITEOUT", repeatWriteOut},
      {"IFEQUALDELETERECORDONLY", ifEqualDeleteRecord<false, true>},
      {"IFEQUALDELETERECORDNOW", ifEqualDeleteRecord<true, false>},
      {"IFEQUALDELETERECORD", ifEqualDeleteRecord<false, false>},
      {"OUTNAME", outName},
      {"ADDINTOPIFNOTEMPTY", addInTopIfNotEmpty},
      {"ADDINTOP", addInTop},
      {"ADDINBOTTOM", addInBottom},
      {"FIELDUPPERCASE", fieldCase<CaseMark::kUpper>},
      {"FIELDLOWERCASE", fieldCase<CaseMark::kLower>},
      {"FIELDTITLECASE", fieldCase<CaseMark::kTitle>},
  };
  // Binds each keyword name to its handler in the registry passed in.
  for (const auto& row : frame) registry.bind(row.name, row.apply);
}

int ApplyFieldRules(MappingContext& ctx, const FieldRuleCall& call, std::string* value) {
  // When the rule file cannot be loaded, this is logged and kRuleGoOn is returned with the value
  // untouched.
  if (!ctx.ruleFile.load(ctx.rulePath())) {
    LogMissingRuleFile(ctx);
    return kRuleGoOn;
  }
  // A call without a conversion gets a default handle, so handlers reach env.conversion the same
  // way in both cases.
  ConversionHandle noConversion;
  RuleEnv env{ctx, call, call.conversion != nullptr ? *call.conversion : noConversion};

  FieldRuleState st;
  st.fieldLength = call.fieldLength;
  const std::size_t length = call.fieldLength > 0 ? static_cast<std::size_t>(call.fieldLength) : 0;
  // A capacity given by the caller wins; otherwise it is the field length plus 300, at least 150.
  // A field length of 40 gives 340.
  st.capacity = call.valueCapacity != 0 ? call.valueCapacity
                                        : std::max(kMinimumValueBuffer, length + kPendingExtra);
  st.pendingCapacity = length + kPendingExtra;
  // The incoming value is cut to capacity before any entry runs.
  st.setText(*value);
  st.savedCopy = st.text.substr(0, kSavedCopyLength);

  const ResolvedRuleList& list = ctx.ruleFile.list(call.listOffset);
  std::size_t next = 0;
  // Ends when a handler sets endList or when passAction reports the end of the pass.
  for (; next < list.size() && !st.endList; ++next) {
    const ResolvedRule& rule = list[next];
    std::string_view applied;
    const PassAction action = passAction(call, rule.key, &applied);
    if (action == PassAction::kSkip) continue;
    if (action == PassAction::kEnd) {
      st.endList = true;
      break;
    }
    // The resolved spec is reused when the key applies whole; a key stripped of its sub-mapping
    // prefix is resolved again.
    const KeywordSpec* spec = applied.size() == rule.key.size() ? rule.spec : resolveKeyword(applied);
    const RuleStep step{applied, rule.value, spec, static_cast<int>(next)};
    dispatch(step, st, env);
  }
  // After an end reported by passAction, next points at that entry. After endList set by a
  // handler, next is one past it, so a handler ending the list on its last entry does not count as
  // early.
  const bool endedEarly = next < list.size();
  st.outcome.endedEarly = endedEarly;

  finishList(st, env);

  // Even after an early end, each REPLACETHIS2CATHCORDIC entry from next on still reaches the
  // hook, with the first character of its value or '\0'.
  if (endedEarly && ctx.hooks.cathDictionary) {
    for (std::size_t i = next; i < list.size(); ++i) {
      if (platform::equalsIgnoreCase(list[i].key, "REPLACETHIS2CATHCORDIC")) {
        ctx.hooks.cathDictionary(list[i].value.empty() ? '\0' : list[i].value.front());
      }
    }
  }
  // Runs after finishList, so folder switches and the XML tag see the final value.
  applyFinalSwitches(st, env);

  *value = std::move(st.text);
  // The outcome goes to the caller only when it asked for one; the result is whatever the handlers
  // last set.
  if (call.outcome != nullptr) *call.outcome = std::move(st.outcome);
  return st.result;
}

}  // namespace morv
