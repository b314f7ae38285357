// Comparisons, conditional values, arithmetic, variables, input and output
// facts and the unique counter.  The file keywords are in file_keywords.cpp.
#include "engine/transform/expression_keywords.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/rules/field_table.h"
#include "engine/rules/keyword_registry.h"
#include "engine/transform/expression.h"
#include "engine/transform/keyword_support.h"
#include "engine/transform/rule_files.h"
#include "platform/file.h"

namespace morv {
namespace {

using namespace expr_internal;
namespace pf = platform;

constexpr std::string_view kDbField = "DBFIELD:";
constexpr std::size_t kStoredCompareLength = 20;  // IFEMPTY's look at the stored value
constexpr std::size_t kOutputLengthDigits = 12;
constexpr std::size_t kSearchChunk = 64 * 1024;
constexpr std::string_view kDeleteOffset = "DELETECURRENTWRITEOUTOFFSET";

// The number written right after a keyword's name in its key ("VV_12",
// "ARITHMETIC[2", "KEEPCURRENTINPUT_1"); `fallback` when there is none.
std::int64_t numberAfter(std::string_view key, std::size_t nameLength, std::int64_t fallback) {
  if (key.size() <= nameLength) return fallback;
  std::string_view rest = key.substr(nameLength);
  if (rest.front() == '[') rest.remove_prefix(1);
  bool digits = false;
  const std::int64_t n = LeadingInteger(rest, &digits);
  return digits ? n : fallback;
}

// The text between "[" and "]" of a key ("IFEQUALTHEN[ABC]" gives ABC); a
// missing "]" takes the rest.  False when the key has no "[" there.
bool bracketed(std::string_view key, std::size_t nameLength, std::string_view* inside) {
  if (key.size() <= nameLength || key[nameLength] != '[') return false;
  std::string_view rest = key.substr(nameLength + 1);
  const std::size_t close = rest.rfind(']');
  *inside = close == std::string_view::npos ? rest : rest.substr(0, close);
  return true;
}

// The field's stored value in the current row, first 20 characters,
// trimmed; empty without a found row.
std::string storedForEmptyTest(const RuleEnv& env) {
  if (env.call.entry == nullptr || !env.conversion.recordFound()) return {};
  const std::string stored = env.conversion.storedValue(*env.call.entry);
  return trimBlanks(std::string_view(stored).substr(0, kStoredCompareLength));
}

// An argument's value: the stored column named after "DBFIELD:" (trimmed),
// or the argument expanded.
std::string valueOrDbField(const RuleEnv& env, const FieldRuleState& st, std::string_view x) {
  if (pf::startsWithIgnoreCase(x, kDbField)) {
    return trimBlanks(env.conversion.storedValueByName(trimBlanks(x.substr(kDbField.size())), st.capacity));
  }
  return expandArgument(env, st, x);
}

// --- Comparisons and conditional values.

void compare(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (!CompareKeyword(step.key, env.mapping.variables)) return;
  setValue(st, expandArgument(env, st, step.value));
  st.fired = true;
}

void ifEmpty(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (st.assigned || !st.pending.empty() || !st.text.empty() || !storedForEmptyTest(env).empty()) return;
  setValue(st, valueOrDbField(env, st, step.value));
  st.fired = st.assigned = true;
}

void ifNotEmpty(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (st.assigned) return;
  if (st.pending.empty() && st.text.empty() && storedForEmptyTest(env).empty()) return;
  setValue(st, step.value);
  st.fired = st.assigned = true;
}

// IFINPUTEMPTY: the value the input gave (and the rule made so far) is
// empty, whatever the stored row holds.
void ifInputEmpty(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (!st.pending.empty() || !st.text.empty()) return;
  setValue(st, valueOrDbField(env, st, step.value));
  st.fired = true;
}

void elseKeyword(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (st.fired) return;
  setValue(st, valueOrDbField(env, st, step.value));
}

void ifEqualThen(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::string_view compareText;
  if (!bracketed(step.key, 11, &compareText)) return;
  if (!pf::equalsIgnoreCase(st.text, compareText)) return;
  setValue(st, valueOrDbField(env, st, step.value));
  st.fired = true;
}

// The value is emptied, the list ends, and the conversion writes no output
// for this input: the walk ends and what was written is dropped.
void stopHere(FieldRuleState& st, RuleEnv& env) {
  st.text.clear();
  st.pending.clear();
  st.endList = true;
  env.conversion.switches.stopWalk = true;
  env.conversion.switches.dropOutput = true;
}

void ifEqualThenStop(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (pf::equalsIgnoreCase(st.text, step.value)) stopHere(st, env);
}

// IFEQUALTHENSTOP-FILE: as IFEQUALTHENSTOP, the compare text being the first
// line of the file the argument names (a file that cannot be read never
// matches).
void ifEqualThenStopFile(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::string path, why, content;
  if (!ExpandRulePath(env.mapping.variables, step.value, &path, &why)) {
    logLine(env, "File path refused (" + why + "): " + path);
    return;
  }
  if (!pf::fileExists(path) || !ReadFileStart(path, 4096, &content)) return;
  content = content.substr(0, content.find_first_of("\r\n"));
  if (pf::equalsIgnoreCase(st.text, trimBlanks(content))) stopHere(st, env);
}

// Cuts the output back to the remembered offset.  A variable named after
// it (VV_n or WW_n) holding a count is counted down by one, so that a count
// of written segments stays true.
void deleteCurrentOffset(RuleEnv& env, std::string_view rest) {
  RuleSwitches& sw = env.conversion.switches;
  if (sw.rememberedWriteOffset < 0) return;
  if (!env.conversion.cutOutputTo(sw.rememberedWriteOffset)) {
    logLine(env, "Output cannot be cut back to offset " + std::to_string(sw.rememberedWriteOffset));
  }
  sw.rememberedWriteOffset = -1;
  const std::string name = trimBlanks(rest);
  if (std::string* v = namedVariable(env.mapping.variables, name)) {
    bool digits = false;
    const std::int64_t n = LeadingInteger(*v, &digits);
    if (digits && n > 0) *v = std::to_string(n - 1);
  }
}

void ifTrue(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (!st.fired || !pf::startsWithIgnoreCase(step.value, kDeleteOffset)) return;
  deleteCurrentOffset(env, step.value.substr(kDeleteOffset.size()));
}

void deleteCurrentWriteOutOffset(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  deleteCurrentOffset(env, step.value);
}

void currentWriteOutOffset(const RuleStep&, FieldRuleState&, RuleEnv& env) {
  if (!inConversion(env)) return;
  env.conversion.switches.rememberedWriteOffset = env.conversion.outputWriteOffset();
}

void testContain(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (containsIgnoreCase(st.text, step.value)) env.mapping.variables.testFlag = true;
}

// Looks for `what` in the file, chunk by chunk (the chunks overlap by the
// length of `what`, so that a match across two chunks is found).
bool fileContains(std::string_view path, std::string_view what) {
  if (what.empty()) return false;
  pf::File f;
  if (!pf::File::open(path, pf::Access::kRead, pf::Share::kReadWrite, pf::Disposition::kOpenExisting, &f)
           .isOk()) {
    return false;
  }
  std::string carry;
  std::string chunk(kSearchChunk, '\0');
  std::int64_t at = 0;
  for (;;) {
    std::size_t got = 0;
    if (!f.readAt(at, chunk.data(), chunk.size(), &got).isOk() || got == 0) break;
    at += static_cast<std::int64_t>(got);
    std::string window = carry + chunk.substr(0, got);
    if (containsIgnoreCase(window, what)) return true;
    carry = window.substr(window.size() - std::min(window.size(), what.size() - 1));
    if (got < chunk.size()) break;
  }
  return false;
}

void testInputSearch(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  if (fileContains(env.call.inputPath, step.value)) env.mapping.variables.testFlag = true;
}

void testFlag(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (env.mapping.variables.testFlag) setValue(st, step.value);
}

void testFlagReset(const RuleStep&, FieldRuleState&, RuleEnv& env) { env.mapping.variables.testFlag = false; }

void ifRecordFound(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (env.conversion.recordFound()) setValue(st, step.value);
}

void returnIfStartWith(const RuleStep& step, FieldRuleState& st, RuleEnv&) {
  if (beginsWithAlternative(st.text, step.value)) st.endList = true;
}

void dontTakeIfFirstChars(const RuleStep& step, FieldRuleState& st, RuleEnv&) {
  // An empty argument would match every value: it takes nothing away.
  if (step.value.empty() || !pf::startsWithIgnoreCase(st.working(), step.value)) return;
  st.text.clear();
  st.pending.clear();
  st.endList = true;
}

// --- Arithmetic.

// The expression of a keyword: its argument expanded, or the working value
// when the argument is empty.
std::string expressionOf(const RuleStep& step, const FieldRuleState& st, const RuleEnv& env) {
  return step.value.empty() ? st.working() : expandArgument(env, st, step.value);
}

void arithmetic(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::int64_t n = numberAfter(step.key, 10, 0);
  const int decimals = static_cast<int>(std::clamp<std::int64_t>(n, 0, 6));
  setValue(st, FormatDecimals(EvaluateExpression(expressionOf(step, st, env)), decimals));
}

void timeDurationFromSecond(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  setValue(st, FormatDuration(EvaluateExpression(expressionOf(step, st, env))));
}

void absoluteValue(const RuleStep&, FieldRuleState& st, RuleEnv&) {
  std::string& w = st.working();
  std::size_t first = w.find_first_not_of(" \t");
  if (first == std::string::npos) return;
  std::size_t last = w.find_last_not_of(" \t");
  const auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  const bool leading = w[first] == '-' && first + 1 < w.size() && numeric(w[first + 1]);
  const bool trailing = w[last] == '-' && last > first && numeric(w[last - 1]);
  if (!leading && !trailing) return;
  if (trailing) {
    std::size_t from = last;
    while (from > first && w[from - 1] == '-') --from;
    w.erase(from, last - from + 1);
  }
  if (leading) {
    std::size_t to = first;
    while (to < w.size() && w[to] == '-') ++to;
    w.erase(first, to - first);
  }
}

void convertNumber(const RuleStep& step, FieldRuleState& st, RuleEnv&) {
  const std::int64_t base = LeadingInteger(step.value);
  if (base < 2 || base > 36) return;
  std::string& w = st.working();
  if (base < 6 && w.size() > 10) return;
  bool digits = false, overflow = false;
  const std::int64_t v = LeadingInteger(w, &digits, &overflow);
  // A text that is no number, or one past 64 bits, stays as it is.
  if (!digits || overflow) return;
  std::uint64_t m = v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
  std::string out;
  do {
    out.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[m % static_cast<std::uint64_t>(base)]);
    m /= static_cast<std::uint64_t>(base);
  } while (m != 0);
  if (v < 0) out.push_back('-');
  std::reverse(out.begin(), out.end());
  w = out;
}

// ?1_ROUNDNUMBER: half away from zero, so that -2.7 gives -3 as 2.7 gives 3.
void roundNumber(const RuleStep&, FieldRuleState& st, RuleEnv&) {
  std::string& w = st.working();
  const std::size_t dot = w.find('.');
  if (dot == std::string::npos) return;
  std::int64_t n = LeadingInteger(std::string_view(w).substr(0, dot));
  const std::size_t sign = w.find_first_not_of(" \t");
  const bool negative = sign != std::string::npos && w[sign] == '-';
  if (dot + 1 < w.size() && w[dot + 1] >= '5' && w[dot + 1] <= '9') {
    if (negative && n > std::numeric_limits<std::int64_t>::min()) --n;
    if (!negative && n < std::numeric_limits<std::int64_t>::max()) ++n;
  }
  w = std::to_string(n);
}

// --- Variables.

void setVariable(const RuleStep& step, FieldRuleState& st, RuleEnv& env, bool ww) {
  RuleVariables& vars = env.mapping.variables;
  const std::int64_t n = numberAfter(step.key, 3, 0);
  const int count = ww ? RuleVariables::kWwCount : RuleVariables::kVvCount;
  if (n < 1 || n > count || (ww && !vars.extendedTable)) return;
  const std::size_t width = ww ? RuleVariables::kWwWidth : RuleVariables::kVvWidth;
  std::string value = step.value.empty() ? st.working() : ExpandVariables(vars, step.value, width);
  if (value.size() > width) value.resize(width);
  std::string& slot = ww ? vars.ww[static_cast<std::size_t>(n - 1)] : vars.vv[static_cast<std::size_t>(n - 1)];
  slot = std::move(value);
}

void vvKeyword(const RuleStep& step, FieldRuleState& st, RuleEnv& env) { setVariable(step, st, env, false); }
void wwKeyword(const RuleStep& step, FieldRuleState& st, RuleEnv& env) { setVariable(step, st, env, true); }

void ffKeyword(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::int64_t n = numberAfter(step.key, 3, 0);
  if (n < 1 || n > RuleVariables::kFfCount || !inConversion(env)) return;
  RuleVariables& vars = env.mapping.variables;
  const std::string value = step.value.empty() ? st.working() : ExpandVariables(vars, step.value, kFileVariableWidth);
  if (!StoreFileVariable(vars, env.mapping.mappingPath, static_cast<int>(n), value)) {
    logLine(env, "File variable not written: " + FileVariablePath(env.mapping.mappingPath, static_cast<int>(n)));
  }
}

void getVv(const RuleStep& step, FieldRuleState& st, RuleEnv& env) { setValue(st, expandArgument(env, st, step.value)); }

void keepInputForLaterUse(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  env.mapping.variables.keptInput = st.working().substr(0, RuleVariables::kKeptWidth);
}

void ifEmptyGetKeepInput(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  if (st.pending.empty() && st.text.empty()) setValue(st, env.mapping.variables.keptInput);
}

void ifKeepInput(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::string_view prefix;
  if (!bracketed(step.key, 11, &prefix)) return;
  const std::string& kept = env.mapping.variables.keptInput;
  if (!prefix.empty() && !kept.empty() && pf::startsWithIgnoreCase(kept, prefix)) setValue(st, step.value);
}

void keepCurrentInput(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::int64_t n = std::clamp<std::int64_t>(numberAfter(step.key, 17, 0), 0, 1);
  env.mapping.variables.keepSlots[static_cast<std::size_t>(n)] = st.working().substr(0, RuleVariables::kKeepSlotWidth);
}

void getFromSlashI(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  setValue(st, env.mapping.variables.slashIText);
}

// --- Input and output facts.

void getInputFileLength(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  std::int64_t size = 0;
  if (!pf::fileSize(env.call.inputPath, &size).isOk()) {
    logLine(env, "Input size not known: " + std::string(env.call.inputPath));
    return;
  }
  setValue(st, std::to_string(size));
}

// The run writes the output's size over these zeros when it is complete.
void getOutputFileLength(const RuleStep&, FieldRuleState& st, RuleEnv&) {
  setValue(st, std::string(kOutputLengthDigits, '0'));
  st.outcome.reservesOutputLength = true;
}

// Lines are CRs plus LFs that follow no CR, plus one for a last line without
// its end; an empty text has no line.
struct LineCounter {
  std::int64_t lines = 0, chars = 0;
  char last = '\0';
  void add(std::string_view s) {
    for (const char c : s) {
      if (c == '\r' || (c == '\n' && last != '\r')) ++lines;
      last = c;
    }
    chars += static_cast<std::int64_t>(s.size());
  }
  std::int64_t total() const { return lines + (chars > 0 && last != '\r' && last != '\n' ? 1 : 0); }
};

bool countFile(std::string_view path, LineCounter* counter) {
  pf::File f;
  if (!pf::File::open(path, pf::Access::kRead, pf::Share::kReadWrite, pf::Disposition::kOpenExisting, &f)
           .isOk()) {
    return false;
  }
  std::string chunk(kSearchChunk, '\0');
  std::int64_t at = 0;
  for (;;) {
    std::size_t got = 0;
    if (!f.readAt(at, chunk.data(), chunk.size(), &got).isOk()) return false;
    if (got == 0) break;
    counter->add(std::string_view(chunk).substr(0, got));
    at += static_cast<std::int64_t>(got);
  }
  return true;
}

// The COUNTINPUT forms: of the input file or of the field text, lines or
// bytes.  A key of the COUNTINPUT prefix that is none of the four named
// forms counts what its name says (FIELD or the file; CHARS or lines).
void countInput(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string key(step.key);
  const bool field = containsIgnoreCase(key, "FIELD");
  const bool chars = containsIgnoreCase(key, "CHARS");
  LineCounter counter;
  if (field) {
    counter.add(st.text);
  } else if (!countFile(env.call.inputPath, &counter)) {
    logLine(env, "Input cannot be read to count: " + std::string(env.call.inputPath));
    return;
  }
  const std::string count = std::to_string(chars ? counter.chars : counter.total());
  st.pending.clear();
  if (std::string* v = namedVariable(env.mapping.variables, trimBlanks(step.value))) {
    *v = count;
  } else {
    setValue(st, count);
  }
}

// --- Counters.

template <bool kAlwaysNew>
void uniqueCounter(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (!inConversion(env)) return;
  if (!kAlwaysNew && env.call.entry != nullptr && env.conversion.recordFound()) {
    const std::string stored = trimBlanks(env.conversion.storedValue(*env.call.entry));
    if (!stored.empty()) {
      setValue(st, stored);
      return;
    }
  }
  std::int64_t value = 0;
  std::string why;
  if (!DrawCounter(BesideMapping(env.mapping.mappingPath, "UCT"), ParseCounterRange(step.value), &value, &why)) {
    logLine(env, why);
    setValue(st, "");
    return;
  }
  setValue(st, std::to_string(value));
}

// --- Open rows of the family.

// MERGEPRIORSQLKEY: the prior key of a found record (the stored value of
// the column the argument names, or of this field) is put in front of the
// value, unless the value already begins with it.
void mergePriorSqlKey(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (!env.conversion.recordFound()) return;
  const std::string column = trimBlanks(step.value);
  std::string prior;
  if (!column.empty()) {
    prior = trimBlanks(env.conversion.storedValueByName(column, st.capacity));
  } else if (env.call.entry != nullptr) {
    prior = trimBlanks(env.conversion.storedValue(*env.call.entry));
  }
  std::string& w = st.working();
  if (prior.empty() || pf::startsWithIgnoreCase(w, prior)) return;
  w = (prior + w).substr(0, &w == &st.text ? st.capacity : st.pendingCapacity);
}

// INSERTFF: a form feed (page break) in front of every occurrence of the
// argument in the value; an empty argument puts one at the value's end.
void insertFormFeed(const RuleStep& step, FieldRuleState& st, RuleEnv&) {
  std::string& w = st.working();
  const std::size_t cap = &w == &st.text ? st.capacity : st.pendingCapacity;
  std::string out;
  if (step.value.empty()) {
    out = w + '\f';
  } else {
    for (std::size_t i = 0; i < w.size();) {
      if (i + step.value.size() <= w.size() && pf::equalsIgnoreCase(std::string_view(w).substr(i, step.value.size()), step.value)) {
        out += '\f';
        out.append(w, i, step.value.size());
        i += step.value.size();
      } else {
        out += w[i++];
      }
    }
  }
  if (out.size() <= cap) w = out;
}

}  // namespace

void RegisterExpressionKeywords(KeywordRegistry& registry) {
  const struct {
    std::string_view name;
    void (*apply)(const RuleStep&, FieldRuleState&, RuleEnv&);
  } rows[] = {
      {"IFSTR", compare},
      {"IFNUM", compare},
      {"IFEMPTY", ifEmpty},
      {"IFNOTEMPTY", ifNotEmpty},
      {"IFINPUTEMPTY", ifInputEmpty},
      {"ELSE", elseKeyword},
      {"IFEQUALTHEN", ifEqualThen},
      {"IFEQUALTHENSTOP", ifEqualThenStop},
      {"IFEQUALTHENSTOP-FILE", ifEqualThenStopFile},
      {"IFTRUE", ifTrue},
      {"CURRENTWRITEOUTOFFSET", currentWriteOutOffset},
      {"DELETECURRENTWRITEOUTOFFSET", deleteCurrentWriteOutOffset},
      {"TESTCONTAIN", testContain},
      {"TESTINPUTSEARCH", testInputSearch},
      {"TESTFLAG", testFlag},
      {"TESTFLAGRESET", testFlagReset},
      {"IFRECORDFOUND", ifRecordFound},
      {"RETURNIFSTARTWITH", returnIfStartWith},
      {"DONTTAKEIFFIRSTCHARS", dontTakeIfFirstChars},
      {"ARITHMETIC", arithmetic},
      {"ABSOLUTEVALUE", absoluteValue},
      {"CONVERTNUMBER", convertNumber},
      {"?1_ROUNDNUMBER", roundNumber},
      {"TIMEDURATIONFROMSECOND", timeDurationFromSecond},
      {"VV_", vvKeyword},
      {"WW_", wwKeyword},
      {"FF_", ffKeyword},
      {"GETVV", getVv},
      {"GETVV_INPUT", getVv},
      {"KEEPINPUTFORLATERUSE", keepInputForLaterUse},
      {"IFEMPTYGETKEEPINPUT", ifEmptyGetKeepInput},
      {"IFKEEPINPUT[", ifKeepInput},
      {"KEEPCURRENTINPUT_", keepCurrentInput},
      {"GETFROMSLASH_I", getFromSlashI},
      {"GETINPUTFILELENGTH", getInputFileLength},
      {"GETOUTPUTFILELENGTH", getOutputFileLength},
      {"COUNTINPUTFILELINES", countInput},
      {"COUNTINPUTFILECHARS", countInput},
      {"COUNTINPUTFIELDLINES", countInput},
      {"COUNTINPUTFIELDCHARS", countInput},
      {"COUNTINPUT", countInput},
      {"UNIQUECOUNTER", uniqueCounter<false>},
      {"UNIQUECOUNTER2", uniqueCounter<true>},
      {"MERGEPRIORSQLKEY", mergePriorSqlKey},
      {"INSERTFF", insertFormFeed},
  };
  for (const auto& row : rows) registry.bind(row.name, row.apply);
  RegisterFileKeywords(registry);
}

}  // namespace morv
