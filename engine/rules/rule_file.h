// The rule file of a pass (<base>.MPP beside the mapping), read once and held
// in memory, and the lookup of one keyword in a field's rule list.
//
// Each list is decoded on first use and its keys are resolved against the
// keyword table then, so that applying a field's rules for the thousandth
// input costs no file access and no keyword comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morv {

struct KeywordSpec;
struct MappingContext;

// One rule entry with its keyword resolved.
struct ResolvedRule {
  std::string key;
  std::string value;          // the value as a string (up to its first NUL)
  const KeywordSpec* spec;    // never null; group kValueTranslation when no keyword
};

using ResolvedRuleList = std::vector<ResolvedRule>;

class RuleFileCache {
 public:
  // Makes sure the file at `path` is loaded.  Returns false when it cannot be
  // read; a later call tries again.
  bool load(std::string_view path);

  // The list whose length word lies at `offset`.  An offset of 0, below the
  // file's preamble or past its end gives an empty list.  Requires load().
  const ResolvedRuleList& list(std::uint32_t offset);

  // Forgets the file, e.g. after the rule file beside the mapping was
  // rewritten.
  void invalidate();

  bool loaded() const { return loaded_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string bytes_;
  bool loaded_ = false;
  std::unordered_map<std::uint32_t, ResolvedRuleList> lists_;
};

// GetRuleValue modes: 0 the value as stored, 1 with CR LF appended, any other
// mode except kIndexMode with CR appended; kIndexMode selects the index match.
inline constexpr int kIndexMode = 9999;

// What a lookup learned beside the value.
struct RuleValueInfo {
  bool descending = false;  // THISINDEXISDESCENDING was met in index mode
  int headingNumber = 0;    // FIELDHEADING / CATHCOR_HL7GROUPn number, 0 when none
};

// Finds `keyword` in the rule list at `listOffset` of the context's rule
// file and copies the first matching entry's value into `*value` (at most
// 100 bytes, the line end of `mode` included).
//
// Plain mode (mode other than kIndexMode and no `matchedKey`): the entry's
// key equals the keyword, without regard to case.  Index mode (kIndexMode or
// `matchedKey` given): "INDEXFILTER..." keys must equal the keyword;
// a THISINDEXISDESCENDING entry matches only the exact keyword
// "THISINDEXISDESCENDING" and then sets `info->descending` without a value;
// any other key matches when it begins with the keyword.
//
// A non-empty value's first "<Counter_N" token is replaced by the next value
// of output counter N (N outside 0..2 uses counter 0).  Returns 1 on a match,
// 0 otherwise (`*value` is then empty).  When the rule file cannot be read,
// "Please check mapping file:" and the rule file's path go to the early
// engine log.
int GetRuleValue(MappingContext& ctx, std::uint32_t listOffset, std::string* value, int mode,
                 std::string_view keyword, std::string* matchedKey = nullptr,
                 RuleValueInfo* info = nullptr);

// Replaces the first "<Counter_N" token (eleven characters with its closing
// character) of `value` by the incremented counter.  Exposed for the frame.
void ReplaceCounterToken(MappingContext& ctx, std::string* value);

// Logs that the rule file cannot be read (two lines in the early log).
void LogMissingRuleFile(const MappingContext& ctx);

}  // namespace morv
