// The rule file cache and the single-keyword lookup.
#include "engine/rules/rule_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "engine/base/log.h"
#include "engine/rules/keyword_table.h"
#include "engine/rules/mapping_context.h"
#include "mapping/rule_list.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

using platform::startsWithIgnoreCase;

// Both the stored value and the value with its line end appended are cut to this size, so a
// 100-byte value in mode 1 becomes 102 bytes and is cut back to 100, losing the CR LF.
constexpr std::size_t kMaxLookupValue = 100;
constexpr std::string_view kCounterToken = "<Counter_";
constexpr std::size_t kCounterTokenLength = 11;  // "<Counter_", the digit, the closing character
constexpr std::size_t kHeadingNumberAt = 13;     // the number behind "FIELDHEADING" and one character

// Leading decimal number of `text` (an optional sign, then digits), 0 when none.
long long leadingNumber(std::string_view text) {
  // Blanks and tabs are skipped before the number; a failed or out-of-range parse gives 0, so "
  // 12x" gives 12 and "x" gives 0.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  long long n = 0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over here.
  if (first != last && *first == '+') ++first;
  const std::from_chars_result parsed = std::from_chars(first, last, n);
  return parsed.ec == std::errc() ? n : 0;
}

// Scans every start position and returns the first one; an empty needle matches at 0.
std::size_t findIgnoreCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (platform::equalsIgnoreCase(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

int headingNumberOf(std::string_view key) {
  if (startsWithIgnoreCase(key, "FIELDHEADING")) {
    const long long n =
        key.size() > kHeadingNumberAt ? leadingNumber(key.substr(kHeadingNumberAt)) : 0;
    // Clamped to 1..1000000, so a bare "FIELDHEADING" (too short to hold a number) gives 1 and
    // never the 0 that means no heading.
    return n < 1 ? 1 : (n > 1000000 ? 1000000 : static_cast<int>(n));
  }
  if (platform::equalsIgnoreCase(key, "CATHCOR_HL7GROUP2")) return 2;
  if (platform::equalsIgnoreCase(key, "CATHCOR_HL7GROUP3")) return 3;
  return 0;
}

}  // namespace

bool RuleFileCache::load(std::string_view path) {
  // The path is compared exactly, so the same file named in another case is read again.
  if (loaded_ && path_ == path) return true;
  // Cleared before reading so that a failed read leaves no old bytes or lists and loaded_ false,
  // letting the next call retry.
  invalidate();
  std::string bytes;
  if (!platform::readWholeFile(path, &bytes).isOk()) return false;
  path_ = std::string(path);
  bytes_ = std::move(bytes);
  loaded_ = true;
  return true;
}

const ResolvedRuleList& RuleFileCache::list(std::uint32_t offset) {
  // Lists are cached by offset; the returned reference stays valid after later inserts and lasts
  // until invalidate().
  auto it = lists_.find(offset);
  if (it != lists_.end()) return it->second;
  ResolvedRuleList resolved;
  // Without a file an empty list is cached, and the next successful load clears it through
  // invalidate().
  if (loaded_) {
    const RuleList raw = readRuleList(bytes_, offset, nullptr);
    resolved.reserve(raw.entries.size());
    for (const RuleEntry& e : raw.entries) {
      resolved.push_back(ResolvedRule{e.key, std::string(e.text()), resolveKeyword(e.key)});
    }
  }
  return lists_.emplace(offset, std::move(resolved)).first->second;
}

void RuleFileCache::invalidate() {
  path_.clear();
  bytes_.clear();
  lists_.clear();
  loaded_ = false;
}

void LogMissingRuleFile(const MappingContext& ctx) {
  // Without a log object nothing is written.
  if (ctx.log == nullptr) return;
  const std::string early = earlyLogPath(ctx.log->folder());
  // A log that cannot be written is passed over.
  (void)appendLog(early, "Please check mapping file:", true, false);
  (void)appendLog(early, ctx.rulePath(), true, false);
}

void ReplaceCounterToken(MappingContext& ctx, std::string* value) {
  const std::size_t at = findIgnoreCase(*value, kCounterToken);
  if (at == std::string::npos) return;
  const std::string_view rest = std::string_view(*value).substr(at + kCounterToken.size());
  long long n = leadingNumber(rest);
  // "<Counter_1>" leaves "1>" and picks counter 1; "<Counter_7>" or a missing digit picks counter
  // 0.
  if (n < 0 || n > 2) n = 0;
  std::int32_t& counter = ctx.outputCounters[static_cast<std::size_t>(n)];
  // The counter stops at INT32_MAX instead of wrapping.
  counter = counter == INT32_MAX ? INT32_MAX : counter + 1;
  // A token cut short by the end of the value is replaced only up to that end: "ab<Counter_1"
  // replaces 10 characters and becomes "ab" plus the counter.
  const std::size_t span = std::min(kCounterTokenLength, value->size() - at);
  value->replace(at, span, std::to_string(counter));
}

int GetRuleValue(MappingContext& ctx, std::uint32_t listOffset, std::string* value, int mode,
                 std::string_view keyword, std::string* matchedKey, RuleValueInfo* info) {
  // Cleared first so that every return of 0 leaves an empty value and default info.
  value->clear();
  if (info != nullptr) *info = RuleValueInfo{};
  if (!ctx.ruleFile.load(ctx.rulePath())) {
    LogMissingRuleFile(ctx);
    return 0;
  }
  const bool indexMode = mode == kIndexMode || matchedKey != nullptr;
  for (const ResolvedRule& entry : ctx.ruleFile.list(listOffset)) {
    const std::string_view key = entry.key;
    bool match = false;
    if (!indexMode) {
      match = platform::equalsIgnoreCase(key, keyword);
    } else if (startsWithIgnoreCase(key, "INDEXFILTER")) {
      match = platform::equalsIgnoreCase(key, keyword);
    } else if (startsWithIgnoreCase(key, "THISINDEXISDESCENDING")) {
      // The key is compared without regard to case but the keyword exactly; a
      // THISINDEXISDESCENDING entry never matches another keyword.
      if (keyword == "THISINDEXISDESCENDING") {
        if (info != nullptr) info->descending = true;
        return 1;
      }
    } else {
      match = startsWithIgnoreCase(key, keyword);
    }
    if (!match) continue;

    *value = entry.value.substr(0, kMaxLookupValue);
    // Mode 0 and kIndexMode append nothing.
    if (mode == 1) {
      *value += "\r\n";
    } else if (mode != 0 && mode != kIndexMode) {
      *value += '\r';
    }
    if (value->size() > kMaxLookupValue) value->resize(kMaxLookupValue);
    if (matchedKey != nullptr) *matchedKey = entry.key;

    int heading = 0;
    if (!value->empty()) {
      // The context's heading number changes only for a non-empty value of a heading key;
      // otherwise it keeps its last value.
      heading = headingNumberOf(key);
      if (heading != 0) ctx.headingNumber = heading;
      ReplaceCounterToken(ctx, value);
    }
    if (info != nullptr) info->headingNumber = heading;
    // The hook sees the value after the counter token was replaced.
    if (heading == 2 && ctx.hooks.cathGroupValue) ctx.hooks.cathGroupValue(*value);
    return 1;
  }
  return 0;
}

}  // namespace morv
