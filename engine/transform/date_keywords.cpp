// The date, time, age and phone keywords of the field rules, and DontCare.
#include "engine/transform/date_keywords.h"

#include <charconv>

#include "engine/base/log.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/keyword_registry.h"
#include "engine/rules/mapping_context.h"
#include "engine/rules/rule_state.h"
#include "engine/transform/dates.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

using platform::equalsIgnoreCase;
using platform::startsWithIgnoreCase;

constexpr std::size_t kSavedCopyLength = 50;
constexpr std::size_t kLoggedValue = 60;
constexpr std::size_t kTimestampWaitMs = 50;  // a stuck tick counter must not hang the run

// The value produced from nothing: the field text; the pending result goes.
void setValue(FieldRuleState& st, std::string_view v) {
  st.pending.clear();
  st.setText(v);
  st.cursor = 0;
}

// Most bytes the working value may hold where it sits.
std::size_t workingCapacity(FieldRuleState& st) {
  return &st.working() == &st.text ? st.capacity : st.pendingCapacity;
}

// Puts a converted value back where the working value was found.
void setWorking(FieldRuleState& st, std::string_view v) {
  std::string& w = st.working();
  w.assign(v.substr(0, workingCapacity(st)));
}

// One log line for a value that a keyword could not convert and left as it
// was, so that a bad date in an input is found without comparing outputs.
void logKept(const RuleEnv& env, const RuleStep& step, std::string_view value) {
  if (env.mapping.log == nullptr) return;
  std::string text = "Value kept, " + std::string(step.key);
  if (!step.value.empty()) text += "=" + std::string(step.value);
  std::string shown(value.substr(0, kLoggedValue));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';  // one log line, whatever the value holds
  }
  text += " cannot convert \"" + shown + "\"";
  if (!env.call.inputPath.empty()) text += " (input " + std::string(env.call.inputPath) + ")";
  env.mapping.log->stamped(text);
}

bool blank(std::string_view v) { return v.find_first_not_of(" \t\r\n") == std::string_view::npos; }

DateEnv dateEnv(RuleEnv& env) {
  MappingContext& ctx = env.mapping;
  if (!ctx.ageThresholdsRead) {
    const AgeThresholds t = ReadAgeThresholds(ctx.engineFolder);
    ctx.ageThresholds = {t.years, t.months, t.weeks};
    ctx.ageThresholdsRead = true;
  }
  DateEnv d;
  d.now = platform::calendarSeconds();
  d.thresholds = {ctx.ageThresholds[0], ctx.ageThresholds[1], ctx.ageThresholds[2]};
  d.variables = &ctx.variables;
  return d;
}

// A whole signed decimal number (blanks around it allowed); false otherwise.
bool wholeNumber(std::string_view text, long long* out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

void dateConvert(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  constexpr std::size_t kPrefix = 3;  // "DT_"
  const std::string_view inputFormat = step.key.substr(std::min(kPrefix, step.key.size()));
  std::string v = st.working();
  if (ConvertDate(&v, inputFormat, step.value, workingCapacity(st), dateEnv(env))) {
    setWorking(st, v);
  } else if (!blank(v)) {
    logKept(env, step, v);
  }
  st.savedCopy = st.text.substr(0, kSavedCopyLength);
}

// The keywords that convert the working value in place.
template <bool (*kConvert)(std::string*)>
void convertWorking(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::string v = st.working();
  if (kConvert(&v)) {
    setWorking(st, v);
  } else if (!blank(v)) {
    logKept(env, step, v);
  }
}

void julianDateCounter(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::string problem;
  setValue(st, JulianDateCounter(env.mapping.mappingPath, platform::calendarSeconds(), &problem));
  if (!problem.empty() && env.mapping.log != nullptr) {
    env.mapping.log->stamped(problem + " (mapping " + env.mapping.mappingPath + ")");
  }
}

void inputFileDateTime(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::time_t written = 0;
  const platform::Status s = platform::lastWriteTime(env.call.inputPath, &written);
  if (!s.isOk()) {
    if (env.mapping.log != nullptr) {
      env.mapping.log->stamped("GETINPUTFILEDATETIME: time of the input unknown, value kept (" +
                               s.toString() + ")");
    }
    return;
  }
  setValue(st, platform::formatLocalTime("%Y%m%d%H%M%S", written));
}

template <int kSign>
void addHours(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  long long hours = 0;
  std::string v = st.working();
  if (!wholeNumber(step.value, &hours) || !AddHours(&v, kSign * hours)) {
    if (!blank(v)) logKept(env, step, v);
    return;
  }
  setWorking(st, v);
}

void gmtToLocal(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  long long hours = 0;
  std::string v = st.working();
  const bool number = step.value.empty() || wholeNumber(step.value, &hours);
  if (!number || !ShiftGmtToLocal(&v, hours)) {
    if (!blank(v)) logKept(env, step, v);
    return;
  }
  setWorking(st, v);
}

// The whole input was shifted before it was read (ShiftInputTimesFromGmt,
// a step of the run before the conversion); the field's value is not
// touched again.
void gmtToLocalInFile(const RuleStep&, FieldRuleState&, RuleEnv&) {}

// The parts of the input path that DontCare hands out; null for any other
// "INPUTFILE..." argument (taken literally).
bool inputFilePart(std::string_view argument, std::string_view path, std::string* out) {
  const std::size_t nameAt = platform::nameStart(path);
  const std::string_view name = path.substr(nameAt);
  const std::size_t dot = name.rfind('.');
  const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  if (equalsIgnoreCase(argument, "INPUTFILENAMEWITHPATH")) {
    *out = std::string(path);
  } else if (equalsIgnoreCase(argument, "INPUTFILENAMEWITHPATHNOEXT")) {
    // Only a dot of the name starts the extension, never one of a folder.
    *out = std::string(path.substr(0, nameAt)) + std::string(base);
  } else if (equalsIgnoreCase(argument, "INPUTFILENAME")) {
    *out = std::string(name);
  } else if (equalsIgnoreCase(argument, "INPUTFILENAMENOEXT")) {
    *out = std::string(base);
  } else if (equalsIgnoreCase(argument, "INPUTFILEPATH")) {
    // The folder without its last separator; "C:" of "C:NAME" stays whole.
    const bool separator = nameAt > 0 && platform::isSeparator(path[nameAt - 1]);
    *out = std::string(path.substr(0, separator ? nameAt - 1 : nameAt));
  } else {
    return false;
  }
  return true;
}

std::string timestamp(MappingContext& ctx) {
  std::uint32_t tick = platform::tickCount();
  if (ctx.timestampIssued) {
    // Two time stamps never share a tick.
    for (std::size_t waited = 0; tick == ctx.lastTimestampTick && waited < kTimestampWaitMs;
         ++waited) {
      platform::sleepMs(1);
      tick = platform::tickCount();
    }
  }
  ctx.lastTimestampTick = tick;
  ctx.timestampIssued = true;
  return std::to_string(NextTimestamp(platform::calendarSeconds(), tick, &ctx.lastTimestamp));
}

void dontCare(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string_view arg = step.value;
  std::string value;
  std::string_view format;
  if (startsWithIgnoreCase(arg, "OUT_DT_")) {
    format = arg.substr(7);
  } else if (startsWithIgnoreCase(arg, "IN_OUT_DT_")) {
    format = arg.substr(10);
  }
  if (startsWithIgnoreCase(arg, "OUT_DT_") || startsWithIgnoreCase(arg, "IN_OUT_DT_")) {
    value = equalsIgnoreCase(format, "TIMESTAMP")
                ? timestamp(env.mapping)
                : FormatNow(format, platform::calendarSeconds(), platform::tickCount());
  } else if (startsWithIgnoreCase(arg, "DBFIELD:")) {
    std::string_view name = arg.substr(8);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    value = env.conversion.storedValueByName(name, st.capacity);
    const std::size_t last = value.find_last_not_of(" \t\r\n");
    value.resize(last == std::string::npos ? 0 : last + 1);
    const std::size_t first = value.find_first_not_of(" \t");
    value.erase(0, first == std::string::npos ? value.size() : first);
  } else if (!inputFilePart(arg, env.call.inputPath, &value)) {
    value = std::string(arg);
  }
  setValue(st, value);
}

}  // namespace

void RegisterDateKeywords(KeywordRegistry& registry) {
  const struct {
    std::string_view name;
    void (*apply)(const RuleStep&, FieldRuleState&, RuleEnv&);
  } keywords[] = {
      {"DT_", dateConvert},
      {"PHONEFORMAT", convertWorking<FormatPhone>},
      {"CIVIL2MILITARYTIME", convertWorking<CivilToMilitary>},
      {"MILITARY2CIVILTIME", convertWorking<MilitaryToCivil>},
      {"YYYYMMDD2JULIANDATE", convertWorking<JulianFromDate>},
      {"GETJULIANDATE_COUNTER", julianDateCounter},
      {"GETINPUTFILEDATETIME", inputFileDateTime},
      {"ADDHOURS", addHours<1>},
      {"SUBTRACTHOURS", addHours<-1>},
      {"?1_GMT2LOCAL", gmtToLocal},
      {"?1_GMT2LOCAL4INFILE", gmtToLocalInFile},
      {"DontCare", dontCare},
  };
  for (const auto& k : keywords) registry.bind(k.name, k.apply);
}

}  // namespace morv
