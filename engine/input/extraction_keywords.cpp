// The extraction keyword handlers and their registration.
//
// Every handler that cuts the value reads the current value (a pending
// result left by an earlier keyword is taken into the field text first),
// leaves its result in the field text and resets the cursor.  Counts come
// from the key ("SKIPUNTILCHAR[2") or the argument; a count that is not a
// number leaves the value as it is and says so in the engine log.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "engine/base/log.h"
#include "engine/input/extraction.h"
#include "engine/input/extraction_internal.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/keyword_registry.h"
#include "engine/rules/mapping_context.h"
#include "mapping/char_notation.h"
#include "platform/path.h"

namespace morv {

namespace extraction {

std::string& currentText(FieldRuleState& st) {
  if (!st.pending.empty()) {
    const std::string pending = std::move(st.pending);
    st.pending.clear();
    st.setText(pending);
  }
  st.cursor = std::min(st.cursor, st.text.size());
  return st.text;
}

void storeText(const RuleStep& step, FieldRuleState& st, RuleEnv& env, std::string_view value,
               std::size_t limit) {
  if (limit == 0) limit = st.capacity;
  std::string copy(value.substr(0, limit));
  if (value.size() > limit) {
    logRule(step, env, "value cut at " + std::to_string(limit) + " characters");
  }
  st.text = std::move(copy);
  st.pending.clear();
  st.cursor = 0;
}

void logRule(const RuleStep& step, RuleEnv& env, std::string_view what) {
  if (env.mapping.log == nullptr) return;
  // Control characters are shown in character notation, so that a line
  // break in an argument does not break the log line.
  std::string line = "Field rule " + toCharNotation(step.key, false);
  if (!step.value.empty()) line += "=" + toCharNotation(step.value, false);
  line += ": ";
  line += what;
  // A log line that cannot be written is passed over, like every log line.
  (void)env.mapping.log->stamped(line);
}

}  // namespace extraction

namespace {

using extraction::currentText;
using extraction::logRule;
using extraction::storeText;
using platform::equalsIgnoreCase;
using platform::startsWithIgnoreCase;

constexpr std::size_t kWrapExtra = 200;           // a wrapped value may grow by this much
constexpr std::size_t kPadLimit = 200;            // IFLENLESSTHAN...: values shorter than this
constexpr std::size_t kCenterLimit = 200;         // CENTERTEXT: widths up to this
constexpr std::size_t kSeparatorLength = 10;      // GETINPUTFILENAME[sep
constexpr std::string_view kNotANumber = "argument is not a count, value left unchanged";

// A non-negative decimal number at the start of `text` (blanks and a "["
// before it are passed over, text after it is ignored); false when there is
// none.
bool parseCount(std::string_view text, std::size_t* n) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '[') ++i;
  if (i < text.size() && text[i] == '+') ++i;
  unsigned long long v = 0;
  const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    *n = SIZE_MAX;
    return true;
  }
  if (r.ec != std::errc()) return false;
  *n = static_cast<std::size_t>(std::min<unsigned long long>(v, SIZE_MAX));
  return true;
}

// The argument as a count; logs and gives false when it is none.
bool argumentCount(const RuleStep& step, RuleEnv& env, std::size_t* n) {
  if (parseCount(step.value, n)) return true;
  logRule(step, env, kNotANumber);
  return false;
}

// The number written behind the keyword's name in the key
// ("MAXCHARSPERLINE[60"); logs and gives false when there is none.
bool keyNumber(const RuleStep& step, RuleEnv& env, std::size_t* n) {
  const std::size_t nameLength = std::min(step.spec->name.size(), step.key.size());
  if (parseCount(step.key.substr(nameLength), n)) return true;
  logRule(step, env, "no count behind the keyword, value left unchanged");
  return false;
}

// The count suffix of SKIPUNTILCHAR[k and its kin: 1 without one; a suffix
// that is no count of at least 1 is logged and counts as 1.
std::size_t countSuffix(const RuleStep& step, RuleEnv& env) {
  const std::size_t nameLength = std::min(step.spec->name.size(), step.key.size());
  const std::string_view rest = step.key.substr(nameLength);
  if (rest.empty()) return 1;
  std::size_t n = 0;
  if (rest.front() == '[' && parseCount(rest, &n) && n >= 1) return n;
  logRule(step, env, "count behind the keyword is not 1 or more, 1 used");
  return 1;
}

// The target limit of a value kept where it was found.
std::size_t limitOf(const FieldRuleState& st, const std::string& where) {
  return &where == &st.text ? st.capacity : st.pendingCapacity;
}

// --- Cutting --------------------------------------------------------------

void skipNumOfChars(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::size_t n = 0;
  if (!argumentCount(step, env, &n)) return;
  const std::string& t = currentText(st);
  const std::size_t from = n > t.size() - st.cursor ? t.size() : st.cursor + n;
  storeText(step, st, env, std::string_view(t).substr(from));
}

// SKIPUNTILCHAR, SKIPAFTERCHAR and their LAST forms.
template <bool kAfter, bool kLast>
void skipToMatch(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::size_t k = kLast ? 0 : countSuffix(step, env);
  const std::string& t = currentText(st);
  std::size_t found = std::string::npos, foundLength = 0, matches = 0;
  for (std::size_t i = st.cursor; i < t.size(); ++i) {
    std::size_t length = 0;
    if (!MatchAlternatives(t, i, step.value, &length)) continue;
    found = i;
    foundLength = length;
    if (!kLast && ++matches == k) break;  // matches may overlap: go on one character later
  }
  if (found == std::string::npos) {
    storeText(step, st, env, {});
    return;
  }
  storeText(step, st, env, std::string_view(t).substr(kAfter ? found + foundLength : found));
}

void readInNumOfChars(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::size_t n = 0;
  if (!argumentCount(step, env, &n)) return;
  const std::string& t = currentText(st);
  storeText(step, st, env, std::string_view(t).substr(0, n));
}

void readInUntilChar(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::size_t k = countSuffix(step, env);
  const std::string& t = currentText(st);
  std::size_t end = t.size(), matches = 0;
  for (std::size_t i = st.cursor; i < t.size(); ++i) {
    if (MatchAlternatives(t, i, step.value, nullptr) && ++matches == k) {
      end = i;
      break;
    }
  }
  storeText(step, st, env, std::string_view(t).substr(st.cursor, end - st.cursor));
}

// Position of the line end at or after `from` (LF, or CR not followed by
// LF); the text's size when there is none.
std::size_t lineEnd(std::string_view t, std::size_t from) {
  for (std::size_t i = from; i < t.size(); ++i) {
    if (t[i] == '\n') return i;
    if (t[i] == '\r' && (i + 1 >= t.size() || t[i + 1] != '\n')) return i;
  }
  return t.size();
}

// A READINLINE form that read nothing empties the value and ends the rule.
void endRuleOnEmpty(FieldRuleState& st) {
  st.text.clear();
  st.pending.clear();
  st.cursor = 0;
  st.endList = true;
}

// READINLINE and READINMULTILINES: the line at the cursor and every
// following line that begins with the argument (one of its alternatives).
template <bool kAlternatives>
void readInLine(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string& t = currentText(st);
  std::size_t from = st.cursor;
  std::size_t end = t.size();
  for (;;) {
    const std::size_t e = lineEnd(t, from);
    if (e >= t.size()) break;
    const std::string_view next = std::string_view(t).substr(e + 1);
    const bool goOn = kAlternatives ? MatchAlternatives(next, 0, step.value, nullptr)
                                    : startsWithIgnoreCase(next, step.value);
    if (!goOn) {
      end = e;
      break;
    }
    from = e + 1;
  }
  const std::string line = t.substr(st.cursor, end - st.cursor);
  if (line.empty()) {
    endRuleOnEmpty(st);
    return;
  }
  storeText(step, st, env, line);
}

void readInLineAll(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string& t = currentText(st);
  std::string out;
  for (std::size_t s = 0; s < t.size();) {
    const std::size_t e = lineEnd(t, s);
    std::size_t length = 0;
    if (MatchAlternatives(t, s, step.value, &length)) {
      out.append(t, s + length, e - std::min(e, s + length));
      if (e < t.size()) out.push_back(t[e]);
    }
    s = e + 1;
  }
  if (out.empty()) {
    endRuleOnEmpty(st);
    return;
  }
  storeText(step, st, env, out);
}

template <NumericExtract kHow>
void numericClass(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string& t = currentText(st);
  storeText(step, st, env, ExtractNumericClass(t, kHow, step.value));
}

template <bool kNot>
void readInIfLeadingChar(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (step.value.empty()) return;  // an empty argument decides nothing
  const bool begins = startsWithIgnoreCase(currentText(st), step.value);
  if (begins == kNot) storeText(step, st, env, {});
}

// --- Cleaning -------------------------------------------------------------

void strip(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::string& w = st.working();
  const bool onPending = &w == &st.pending;
  const char c = step.value.empty() ? '\0' : step.value.front();
  if (startsWithIgnoreCase(step.key, "STRIPLEADINGCHAR")) {
    StripChars(w, c, '\0');
  } else if (startsWithIgnoreCase(step.key, "STRIPENDINGCHAR")) {
    StripChars(w, '\0', c);
  } else if (startsWithIgnoreCase(step.key, "STRIPBOTHENDSSPACE")) {
    TrimSpace(w);
    if (onPending) st.text.clear();
  } else if (startsWithIgnoreCase(step.key, "STRIPBOTHENDS")) {
    StripChars(w, c, c);
    if (onPending) st.text.clear();
  } else {
    logRule(step, env, "unknown STRIP form, value left unchanged");
    return;
  }
  st.cursor = 0;
}

void mapSpacesToSpace(const RuleStep&, FieldRuleState& st, RuleEnv&) {
  MapSpacesToSpace(st.working());
  st.cursor = 0;
}

void maxSameCharsLen(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::size_t n = 0;
  if (!argumentCount(step, env, &n)) return;
  LimitSameCharRuns(st.working(), n);
}

// --- Composing ------------------------------------------------------------

void writeIn(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::string out = st.pending;
  if (st.pending.size() + step.value.size() < st.capacity) out.append(step.value);
  out += st.text;
  storeText(step, st, env, out);
}

void getChars(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string& t = currentText(st);
  const std::string_view x = step.value;
  const bool right = startsWithIgnoreCase(x, "R:");
  if (!right && !startsWithIgnoreCase(x, "L:")) return;
  std::size_t n = 0;
  if (!parseCount(x.substr(2), &n)) {
    logRule(step, env, kNotANumber);
    return;
  }
  if (t.size() <= n) return;
  storeText(step, st, env, right ? std::string_view(t).substr(t.size() - n)
                                 : std::string_view(t).substr(0, n));
}

void useStandard(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  storeText(step, st, env, step.value);
}

void ifExactLen(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::size_t n = 0;
  if (!keyNumber(step, env, &n)) return;
  const std::string& t = currentText(st);
  if (t.size() != n) return;
  if (t.empty()) {
    storeText(step, st, env, step.value);
    return;
  }
  std::string out;
  std::size_t next = 0;
  for (char m : step.value) {
    if (m != '?') {
      out.push_back(m);
    } else if (next < t.size()) {
      out.push_back(t[next++]);
    }
  }
  storeText(step, st, env, out);
}

template <bool kPrefix>
void ifLenLessThan(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::size_t n = 0;
  if (!keyNumber(step, env, &n)) return;
  std::string& w = st.working();
  if (w.size() >= n || w.size() >= kPadLimit || step.value.empty()) return;
  if (n > limitOf(st, w)) {
    logRule(step, env, "length is beyond the field's size, value left unchanged");
    return;
  }
  std::string pad;
  while (pad.size() < n - w.size()) pad.append(step.value);
  pad.resize(n - w.size());
  w = kPrefix ? pad + w : w + pad;
  st.cursor = 0;
}

void centerText(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::size_t n = 0;
  if (!argumentCount(step, env, &n)) return;
  std::string& w = st.working();
  if (n > kCenterLimit || w.size() > n) return;
  TrimSpace(w);
  const std::size_t pad = (n - w.size()) / 2;
  if (pad > 1) w.insert(0, pad, ' ');
  st.cursor = 0;
}

void fullNameGet(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  NamePart part = NamePart::kLast;
  if (equalsIgnoreCase(step.key, "FULLNAMEGETFIRSTNAME")) part = NamePart::kFirst;
  if (equalsIgnoreCase(step.key, "FULLNAMEGETMIDDLENAME")) part = NamePart::kMiddle;
  if (equalsIgnoreCase(step.key, "FULLNAMEGETSUFFIX")) part = NamePart::kSuffix;
  std::string result = PersonNamePart(currentText(st), part);
  std::size_t n = 0;
  if (part == NamePart::kMiddle && parseCount(step.value, &n) && n >= 1 && n <= st.capacity &&
      result.size() > n) {
    result.resize(n);
  }
  storeText(step, st, env, result);
}

template <bool kFixed>
void maxCharsPerLine(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::size_t n = 0;
  if (!keyNumber(step, env, &n)) return;
  const std::size_t limit = st.capacity + kWrapExtra;
  bool cut = false;
  const std::string& t = currentText(st);
  const std::string out = kFixed ? HardWrap(t, n, step.value, limit, &cut)
                                 : WordWrap(t, n, step.value, limit, &cut);
  if (cut) logRule(step, env, "wrapped value cut at " + std::to_string(limit) + " characters");
  storeText(step, st, env, out, limit);
}

// The CONVERT2... units: the value read as a decimal number, multiplied by
// `factor` or divided by it, written with one decimal.
template <bool kMultiply>
void convertUnit(double factor, const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string& t = currentText(st);
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i == t.size()) return;  // an empty value stays empty
  double v = 0;
  const char* first = t.data() + i;
  const char* last = t.data() + t.size();
  if (*first == '+') ++first;
  // Only digits make a number: "nan" or "inf" at the start of a word do not.
  const char* digits = first != last && *first == '-' ? first + 1 : first;
  if (digits != last && *digits == '.') ++digits;
  const bool startsNumber = digits != last && *digits >= '0' && *digits <= '9';
  const auto r = startsNumber ? std::from_chars(first, last, v)
                              : std::from_chars_result{first, std::errc::invalid_argument};
  if (r.ec != std::errc()) {
    logRule(step, env, "value \"" + t.substr(0, 40) + "\" is not a number, left unchanged");
    return;
  }
  char out[64];
  std::snprintf(out, sizeof out, "%.01f", kMultiply ? v * factor : v / factor);
  storeText(step, st, env, out);
}

constexpr double kInch = 2.54;
constexpr double kPound = 2.20462;

void inToCm(const RuleStep& s, FieldRuleState& st, RuleEnv& e) {
  convertUnit<true>(kInch, s, st, e);
}
void cmToIn(const RuleStep& s, FieldRuleState& st, RuleEnv& e) {
  convertUnit<false>(kInch, s, st, e);
}
void lbToKg(const RuleStep& s, FieldRuleState& st, RuleEnv& e) {
  convertUnit<false>(kPound, s, st, e);
}
void kgToLb(const RuleStep& s, FieldRuleState& st, RuleEnv& e) {
  convertUnit<true>(kPound, s, st, e);
}

// --- Input file and paths -------------------------------------------------

void getInputFileName(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::size_t nameLength = std::min(step.spec->name.size(), step.key.size());
  const std::string_view rest = step.key.substr(nameLength);
  const bool separatorForm = startsWithIgnoreCase(rest, "SEPARATOR");
  std::string_view separator;
  if (!separatorForm && !rest.empty() && rest.front() == '[') {
    separator = rest.substr(1, kSeparatorLength);
  }
  storeText(step, st, env,
            InputFileNamePiece(env.call.inputPath, step.value, separator, separatorForm));
}

void adjustPathSlashForDb(const RuleStep&, FieldRuleState& st, RuleEnv&) {
  std::string& w = st.working();
  std::replace(w.begin(), w.end(), '/', '\\');
}

void linesPerPage(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  std::size_t n = 0;
  if (!parseCount(step.value, &n) && !keyNumber(step, env, &n)) return;
  if (n < 1) {
    logRule(step, env, "lines per page must be 1 or more, value left unchanged");
    return;
  }
  const std::string& t = currentText(st);
  std::string out;
  std::size_t lines = 0;
  for (std::size_t s = 0; s < t.size();) {
    const std::size_t e = lineEnd(t, s);
    out.append(t, s, e < t.size() ? e + 1 - s : e - s);
    s = e + 1;
    if (e < t.size() && ++lines % n == 0 && s < t.size()) out.push_back('\f');
  }
  storeText(step, st, env, out);
}

// The value is written out as usual, but a row found in the record store
// keeps its stored value in this field's column; a new row gets the value,
// so that it is complete.
void writeOutDontUpdateDb(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  if (env.conversion.recordFound()) st.outcome.keepStoredColumn = true;
}

}  // namespace

void RegisterExtractionKeywords(KeywordRegistry& registry) {
  using NE = NumericExtract;
  const struct {
    std::string_view name;
    void (*apply)(const RuleStep&, FieldRuleState&, RuleEnv&);
  } keywords[] = {
      {"GETINPUTFILENAME", getInputFileName},
      {"MAPSPACES2SPACE", mapSpacesToSpace},
      {"CONVERT2METRICin2cm", inToCm},
      {"CONVERT2IMPERIALcm2in", cmToIn},
      {"CONVERT2METRIClb2kg", lbToKg},
      {"CONVERT2IMPERIALkg2lb", kgToLb},
      {"WRITEIN", writeIn},
      {"MAXCHARSPERLINE[", maxCharsPerLine<false>},
      {"MAXCHARSPERLINEFIX[", maxCharsPerLine<true>},
      {"READINLINE", readInLine<false>},
      {"READINMULTILINES", readInLine<true>},
      {"READINLINEALL", readInLineAll},
      {"READINUNTILCHAR", readInUntilChar},
      {"READINNUMOFCHARS", readInNumOfChars},
      {"SKIPUNTILCHAR", skipToMatch<false, false>},
      {"SKIPAFTERCHAR", skipToMatch<true, false>},
      {"SKIPUNTILCHARLAST", skipToMatch<false, true>},
      {"SKIPAFTERCHARLAST", skipToMatch<true, true>},
      {"SKIPNUMOFCHARS", skipNumOfChars},
      {"STRIP", strip},
      {"READINNUMERICONLY", numericClass<NE::kNumericOnly>},
      {"READINALPHAONLY", numericClass<NE::kAlphaOnly>},
      {"READINUNTILALPHA", numericClass<NE::kUntilAlpha>},
      {"READINUNTILNUMERIC", numericClass<NE::kUntilNumeric>},
      {"SKIPALPHA", numericClass<NE::kSkipAlpha>},
      {"SKIPNUMERIC", numericClass<NE::kSkipNumeric>},
      {"ADJUSTPATHSLASH4DB", adjustPathSlashForDb},
      {"CENTERTEXT", centerText},
      {"LINESPERPAGE", linesPerPage},
      {"IFEXACTLEN[", ifExactLen},
      {"MUSTBEEXACTSTRING",
       [](const RuleStep& s, FieldRuleState& st, RuleEnv& e) {
         if (!MatchesExactPattern(currentText(st), s.value)) storeText(s, st, e, {});
       }},
      {"MUSTBENUMERIC",
       [](const RuleStep& s, FieldRuleState& st, RuleEnv& e) {
         if (!MatchesExactPattern(currentText(st), "#")) storeText(s, st, e, {});
       }},
      {"MUSTBEALPHA",
       [](const RuleStep& s, FieldRuleState& st, RuleEnv& e) {
         if (!MatchesExactPattern(currentText(st), "&")) storeText(s, st, e, {});
       }},
      {"MUSTBELENGTH",
       [](const RuleStep& s, FieldRuleState& st, RuleEnv& e) {
         std::size_t n = 0;
         if (!argumentCount(s, e, &n)) return;
         if (currentText(st).size() != n) storeText(s, st, e, {});
       }},
      {"IFLENLESSTHANPREFIX[", ifLenLessThan<true>},
      {"IFLENLESSTHANSUFFIX[", ifLenLessThan<false>},
      {"GETCHARS", getChars},
      {"USESTANDARD_", useStandard},
      {"FULLNAMEGETLASTNAME", fullNameGet},
      {"FULLNAMEGETFIRSTNAME", fullNameGet},
      {"FULLNAMEGETMIDDLENAME", fullNameGet},
      {"FULLNAMEGETSUFFIX", fullNameGet},
      {"FULLNAMEGET", fullNameGet},
      {"READINIFLEADINGCHARNOT", readInIfLeadingChar<true>},
      {"READINIFLEADINGCHAR", readInIfLeadingChar<false>},
      {"MAXSAMECHARSLEN", maxSameCharsLen},
      {"WRITEOUTDONTUPDATEDB", writeOutDontUpdateDb},
  };
  for (const auto& k : keywords) registry.bind(k.name, k.apply);
  extraction::BindValueTranslation(registry);
}

}  // namespace morv
