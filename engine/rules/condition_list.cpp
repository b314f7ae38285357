// Condition lists: the record tests of the conversion run and the
// positioning entries of text reports.
#include "engine/rules/condition_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/base/log.h"
#include "engine/rules/mapping_context.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {

namespace {

// Folds only ASCII a–z to upper case; every other byte, including bytes above 127, is returned
// unchanged, so all the case-insensitive helpers below ignore case for ASCII letters only.
unsigned char upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// An empty prefix always matches, and a text shorter than the prefix never does.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upper(static_cast<unsigned char>(text[i])) != upper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

// strncasecmp over the length of `a` (the argument): `v` shorter than `a`
// compares as if ended by a NUL.
int compareOverArgument(std::string_view v, std::string_view a) {
  // Only the length of `a` is walked, so a longer `v` compares equal once `a` is used up: v "ABCD"
  // against a "abc" gives 0, while v "AB" against a "abc" puts 0 against 'C' at position 2 and
  // gives -1.
  for (std::size_t i = 0; i < a.size(); ++i) {
    int cv = i < v.size() ? upper(static_cast<unsigned char>(v[i])) : 0;
    int ca = upper(static_cast<unsigned char>(a[i]));
    if (cv != ca) return cv < ca ? -1 : 1;
    // Both sides are 0 here, which works as the NUL that ends a C string in strncasecmp.
    if (cv == 0) return 0;
  }
  return 0;
}

// The empty string counts as numeric, and digits, blanks, dots and signs are accepted in any
// order, so "- 3" also passes.
bool isNumeric(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '+' || c == '-')) return false;
  }
  return true;
}

// Both helpers copy into a std::string to get the NUL terminator that atof and atoll need. Each
// reads the leading number and gives 0 when there is none.
double toDouble(std::string_view s) { return std::atof(std::string(s).c_str()); }
long long toWhole(std::string_view s) { return std::atoll(std::string(s).c_str()); }

// Position by position: '#' a digit, '&' a non-digit, '?' anything, any
// other character itself without regard to case.
bool matchesPattern(std::string_view v, std::string_view pattern) {
  // Only the first pattern.size() positions are checked, so longer values can still match. For
  // example, pattern "#" matches "7abc", and an empty pattern matches any value.
  if (v.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    unsigned char p = static_cast<unsigned char>(pattern[i]);
    unsigned char c = static_cast<unsigned char>(v[i]);
    bool digit = c >= '0' && c <= '9';
    if (p == '#') {
      if (!digit) return false;
    } else if (p == '&') {
      if (digit) return false;
    } else if (p != '?') {
      if (upper(p) != upper(c)) return false;
    }
  }
  return true;
}

enum class Test {
  kUnknown, kNotEmpty, kEmpty, kGreaterThan, kLessThan, kEqualTo, kNotEqualTo,
  kGreaterOrEqualTo, kLessThanOrEqualTo, kRange, kRangeNot, kExactString, kNumeric, kAlpha,
  kLength, kTakeFalseBelow
};

// Names are compared case-insensitively. The full names are tried first, and then the two Range
// prefixes, whose keys may carry more text after the prefix.
Test classify(std::string_view name) {
  static const struct {
    const char* name;
    Test test;
  } kTests[] = {
      {"NotEmpty", Test::kNotEmpty},
      {"Empty", Test::kEmpty},
      {"GreaterThan", Test::kGreaterThan},
      {"LessThan", Test::kLessThan},
      {"EqualTo", Test::kEqualTo},
      {"NotEqualTo", Test::kNotEqualTo},
      {"GreaterOrEqualTo", Test::kGreaterOrEqualTo},
      {"LessThanOrEqualTo", Test::kLessThanOrEqualTo},
      {"MUSTBEEXACTSTRING", Test::kExactString},
      {"MUSTBENUMERIC", Test::kNumeric},
      {"MUSTBEALPHA", Test::kAlpha},
      {"MUSTBELENGTH", Test::kLength},
      {"TakeFalseBelow", Test::kTakeFalseBelow},
  };
  for (const auto& t : kTests) {
    if (equalsNoCase(name, t.name)) return t.test;
  }
  // "Range!" must be tried before "Range", because every "Range!…" name also starts with "Range".
  if (startsWithNoCase(name, "Range!")) return Test::kRangeNot;
  if (startsWithNoCase(name, "Range")) return Test::kRange;
  return Test::kUnknown;
}

bool inRange(std::string_view v, std::string_view a) {
  // The bounds are split at the last '|', '}', '~' or DEL byte. For v "Bob" and a "A|M", the text
  // comparison puts 'B' after "A" (1 ≥ 0) and before "M" (-1 ≤ 0), so the value is in range.
  // Without a separator, high is empty.
  std::size_t split = a.find_last_of(std::string_view("|}~\x7f", 4));
  std::string_view low = split == std::string_view::npos ? a : a.substr(0, split);
  std::string_view high = split == std::string_view::npos ? std::string_view() : a.substr(split + 1);
  if (isNumeric(v) && isNumeric(low) && isNumeric(high)) {
    double x = toDouble(v);
    return toDouble(low) <= x && x <= toDouble(high);
  }
  return compareOverArgument(v, low) >= 0 && compareOverArgument(v, high) <= 0;
}

// The comparison of V with A for the ordering tests: whole numbers or
// fractions when both are numeric, else text over the length of A.
int compareValue(std::string_view v, std::string_view a, bool fractions) {
  // If the argument is empty in a whole-number comparison, the code falls through to the text
  // comparison. For v "007" and a "7" with fractions off, both become 7, so the result is 0.
  if (isNumeric(v) && isNumeric(a) && (fractions || !a.empty())) {
    if (fractions) {
      double x = toDouble(v), y = toDouble(a);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    long long x = toWhole(v), y = toWhole(a);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return compareOverArgument(v, a);
}

// `*value` is changed only by the three pattern tests, which clear it when they fail.
// TakeFalseBelow and unknown names always hold.
bool runTest(Test test, std::string* value, std::string_view a, std::string_view storeValue) {
  std::string_view v = *value;
  switch (test) {
    case Test::kNotEmpty: return !v.empty();
    case Test::kEmpty: return v.empty();
    case Test::kGreaterThan:
      // A value greater than the stored row's value holds. An empty stored value holds for any
      // value.
      if (equalsNoCase(a, "VALUE_IN_DB")) {
        return storeValue.empty() || compareOverArgument(v, storeValue) > 0;
      }
      return compareValue(v, a, true) > 0;
    case Test::kLessThan: return compareValue(v, a, true) < 0;
    case Test::kEqualTo:
      if (v.empty() && a.empty()) return true;
      return compareValue(v, a, false) == 0;
    case Test::kNotEqualTo:
      if (v.empty() && a.empty()) return false;
      return compareValue(v, a, false) != 0;
    case Test::kGreaterOrEqualTo: return compareValue(v, a, false) >= 0;
    case Test::kLessThanOrEqualTo: return compareValue(v, a, false) <= 0;
    case Test::kRange: return inRange(v, a);
    case Test::kRangeNot: return !inRange(v, a);
    case Test::kExactString:
    case Test::kNumeric:
    case Test::kAlpha: {
      std::string_view pattern = test == Test::kExactString ? a : (test == Test::kNumeric ? "#" : "&");
      if (matchesPattern(v, pattern)) return true;
      value->clear();
      return false;
    }
    // Counts bytes, not characters, against the argument read as a whole number.
    case Test::kLength: return static_cast<long long>(v.size()) == toWhole(a);
    case Test::kTakeFalseBelow:
    case Test::kUnknown: return true;
  }
  return true;
}

// Most bytes of the stored row's value that a condition list compares with.
constexpr std::size_t kMaxComparedStoredValue = 100;

// Writes the two lines to the early log in the log folder, naming the condition file that could
// not be read.
void logConditionFile(const ConditionContext& ctx) {
  const std::string path = earlyLogPath(ctx.log.folder());
  appendLog(path, "Please check condition file:", true, false);
  appendLog(path, ctx.mapping.conditionPath(), true, false);
}

}  // namespace

// Returns 1 when the list holds and 0 when it fails. It returns -1 when it fails and the last test
// run carried SEG_. `*mark` receives the upper-cased letter of the last "[x]" prefix parsed,
// including prefixes on entries whose test is unknown.
int EvaluateConditions(const RuleList& list, std::string* value, std::string_view storeValue,
                       char* mark) {
  if (mark != nullptr) *mark = 0;
  bool result = true;
  bool equalFailed = false;
  bool takeFalseBelow = false;
  bool lastSegment = false;
  for (const RuleEntry& entry : list.entries) {
    std::string_view name = entry.key;
    bool either = false, segment = false;
    // Prefixes at the start of the key.
    for (bool more = true; more;) {
      more = false;
      if (startsWithNoCase(name, "OR_")) {
        either = true;
        name.remove_prefix(3);
        more = true;
      } else if (startsWithNoCase(name, "SEG_")) {
        segment = true;
        name.remove_prefix(4);
        more = true;
      } else if (name.size() >= 3 && name[0] == '[' && name[2] == ']') {
        if (mark != nullptr) *mark = static_cast<char>(upper(static_cast<unsigned char>(name[1])));
        name.remove_prefix(3);
        more = true;
      }
    }
    const Test test = classify(name);
    if (test == Test::kUnknown) continue;
    if (test == Test::kTakeFalseBelow) {
      takeFalseBelow = true;
      continue;
    }
    const bool holds = runTest(test, value, entry.text(), storeValue);
    lastSegment = segment;
    // Every test after a TakeFalseBelow entry runs inverted.
    if (takeFalseBelow) {
      // Inverted: the first failing condition lets the list hold.
      if (!holds) return 1;
      continue;
    }
    // A holding EqualTo ends the list at once. A failing one is remembered, and at the end it
    // decides the result on its own.
    if (test == Test::kEqualTo) {
      if (holds) return 1;
      equalFailed = true;
      if (either) result = false;
    } else if (either) {
      if (holds) {
        result = true;
        break;
      }
      result = false;
    } else if (!holds) {
      result = false;
    }
    if (!result && !either) break;
  }
  if (takeFalseBelow) result = false;
  // For example, with [EqualTo A, EqualTo B] and value "C", both tests fail and the result is
  // false unless TakeFalseBelow was seen.
  if (equalFailed) result = takeFalseBelow;
  if (result) return 1;
  return lastSegment ? -1 : 0;
}

// The bytes are cached on the mapping, keyed by the condition path. The returned pointer points
// into that cache and is cleared on the next reload. If the read fails, the cache is left unloaded
// with its bytes empty, and the function returns null.
const std::string* ConditionFileBytes(const ConditionContext& ctx) {
  ConditionFileCache& cache = ctx.mapping.conditionFile;
  const std::string path = ctx.mapping.conditionPath();
  if (cache.loaded && cache.path == path) return &cache.bytes;
  cache.loaded = false;
  cache.path = path;
  cache.bytes.clear();
  if (!platform::readWholeFile(path, &cache.bytes).isOk()) return nullptr;
  // Without its time or size the cache is simply read again at the next
  // revalidation (the defaults never match a real file).
  (void)platform::lastWriteTime(path, &cache.sourceTime);
  (void)platform::fileSize(path, &cache.sourceSize);
  cache.loaded = true;
  return &cache.bytes;
}

// Only marks the cache stale. The next ConditionFileBytes call rereads the file when the path
// changed, or when its write time or size differs or can no longer be read.
void RevalidateConditionFile(const ConditionContext& ctx) {
  ConditionFileCache& cache = ctx.mapping.conditionFile;
  if (!cache.loaded) return;
  std::time_t when = 0;
  std::int64_t size = -1;
  if (cache.path != ctx.mapping.conditionPath() ||
      !platform::lastWriteTime(cache.path, &when).isOk() ||
      !platform::fileSize(cache.path, &size).isOk() || when != cache.sourceTime ||
      size != cache.sourceSize) {
    cache.loaded = false;
  }
}

// Holds (returns 1) when the field has no list for the active input set, when the condition file
// cannot be read (this is logged), or when the list is empty. `*action` receives the list's mark.
int CheckFieldConditions(const ConditionContext& ctx, const FieldTableEntry& field, std::string* value,
                         char* action) {
  if (action != nullptr) *action = 0;
  const InputSet set = ctx.mapping.activeSet();
  const std::uint32_t offset = field.conditions(set);
  if (offset < 1 || (field.ruleListBits & mpr::field::kHasConditions.mask(set)) == 0) return 1;
  const std::string* bytes = ConditionFileBytes(ctx);
  if (bytes == nullptr) {
    logConditionFile(ctx);
    return 1;
  }
  const RuleList list = readRuleList(*bytes, offset, nullptr);
  if (list.empty()) return 1;
  std::string storeValue;
  if (ctx.storedField != nullptr && (*ctx.storedField)(field.name, &storeValue)) {
    // The stored row value is cut to 100 bytes and then loses its trailing blanks before the
    // comparison.
    if (storeValue.size() > kMaxComparedStoredValue) storeValue.resize(kMaxComparedStoredValue);
    while (!storeValue.empty() && storeValue.back() == ' ') storeValue.pop_back();
  }
  return EvaluateConditions(list, value, storeValue, action);
}

// Works on a copy, so a failed pattern test that clears the value does not reach the caller.
int CheckFieldConditions(const ConditionContext& ctx, const FieldTableEntry& field, std::string_view value,
                         char* action) {
  std::string copy(value);
  return CheckFieldConditions(ctx, field, &copy, action);
}

// Splits the argument at each "{?" and returns the length of the first alternative that starts the
// text, ignoring case. For "ABC{?DE" and text "dexx" the result is 2. An empty alternative matches
// with length 0, and -1 means no alternative matched.
int MatchAlternatives(std::string_view argument, std::string_view text) {
  std::size_t begin = 0;
  while (true) {
    std::size_t end = argument.find("{?", begin);
    std::string_view alt = argument.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (startsWithNoCase(text, alt)) return static_cast<int>(alt.size());
    if (end == std::string_view::npos) return -1;
    begin = end + 2;
  }
}

// Returns -1 when the pattern has no marker at all.
int MatchWild(std::string_view pattern, std::string_view text) {
  auto nextMarker = [&pattern](std::size_t from) {
    std::size_t a = pattern.find("~?", from);
    std::size_t b = pattern.find("{?", from);
    return std::min(a, b);
  };
  const std::size_t first = nextMarker(0);
  if (first == std::string_view::npos) return -1;
  // Through the wild card (only the first "~?", standing right behind the
  // prefix).
  if (pattern.compare(first, 2, "~?") == 0) {
    std::string_view prefix = pattern.substr(0, first);
    std::size_t after = first + 2;
    std::size_t wild = 1;
    while (after < pattern.size() && pattern[after] == '?') {
      ++wild;
      ++after;
    }
    std::size_t restEnd = nextMarker(after);
    std::string_view rest =
        pattern.substr(after, restEnd == std::string_view::npos ? restEnd : restEnd - after);
    const std::size_t total = prefix.size() + wild + rest.size();
    if (text.size() >= total && startsWithNoCase(text, prefix) &&
        startsWithNoCase(text.substr(prefix.size() + wild), rest)) {
      return static_cast<int>(total);
    }
  }
  // The alternatives.
  for (std::size_t at = pattern.find("{?"); at != std::string_view::npos;
       at = pattern.find("{?", at + 2)) {
    std::size_t end = nextMarker(at + 2);
    std::string_view alt =
        pattern.substr(at + 2, end == std::string_view::npos ? end : end - (at + 2));
    if (!alt.empty() && startsWithNoCase(text, alt)) return static_cast<int>(alt.size());
  }
  return -1;
}

// Entries run in order, and each one starts from the position left by the one before. The function
// returns the last position it set, -1 when none was set, and -1 when a search fails.
std::int64_t LocateInText(const RuleList& list, std::int64_t* position, std::string_view text) {
  std::int64_t result = -1;
  const auto length = static_cast<std::int64_t>(text.size());
  for (const RuleEntry& entry : list.entries) {
    std::string_view key = entry.key;
    std::string_view argument = entry.text();
    if (equalsNoCase(key, "GotoOffset")) {
      *position = toWhole(argument);
      result = *position;
      continue;
    }
    if (!startsWithNoCase(key, "SearchFor")) continue;
    key.remove_prefix(9);
    bool wild = false, include = false;
    if (startsWithNoCase(key, "Wild")) {
      wild = true;
      key.remove_prefix(4);
    }
    if (startsWithNoCase(key, "Include")) {
      include = true;
      key.remove_prefix(7);
    }
    // One character, then the occurrence count.
    long long wanted = key.size() > 1 ? toWhole(key.substr(1)) : 1;
    if (wanted < 1) wanted = 1;
    // An empty search argument stops the list, keeping the position reached so far.
    if (argument.empty()) break;
    std::int64_t pos = std::max<std::int64_t>(*position, 0);
    long long found = 0;
    int matched = -1;
    for (; pos < length; ++pos) {
      std::string_view here = text.substr(static_cast<std::size_t>(pos));
      matched = wild ? MatchWild(argument, here) : MatchAlternatives(argument, here);
      // The start moves by one byte each time, so occurrences may overlap.
      if (matched >= 0 && ++found == wanted) break;
    }
    // Also reached when the starting position is already at or past the end of the text.
    if (pos >= length) return -1;
    *position = include ? pos : pos + matched;
    result = *position;
  }
  return result;
}

// An unreadable condition file is logged and gives -1, the same value a failed search gives.
std::int64_t LocateByConditions(const ConditionContext& ctx, std::int64_t* position, std::uint32_t listOffset,
                                std::string_view text) {
  const std::string* bytes = ConditionFileBytes(ctx);
  if (bytes == nullptr) {
    logConditionFile(ctx);
    return -1;
  }
  const RuleList list = readRuleList(*bytes, listOffset, nullptr);
  return LocateInText(list, position, text);
}

}  // namespace morv
