// The engine's side of the condition file: the per-field condition check of
// the conversion run, the positioning entries that locate fields in free
// text reports, and the two matchers they use (argument alternatives and
// wild-card patterns).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mapping/rule_list.h"

namespace morv {

struct MappingContext;
struct FieldTableEntry;
class EngineLog;

// Reads the stored value of a field (by name) in the current record-store
// row into `*value`; false when there is no current row.
using StoredFieldReader = std::function<bool(std::string_view fieldName, std::string* value)>;

// What the condition checks reach: the mapping (its condition file, cached
// in the mapping context), the engine log (whose folder holds the early log
// that names an unreadable condition file) and, for lists that compare with
// the stored row, the reader of stored values (null: no row).
struct ConditionContext {
  MappingContext& mapping;
  const EngineLog& log;
  const StoredFieldReader* storedField = nullptr;
};

// Evaluates one condition list against `*value`.  `storeValue` is the
// field's value in the matching record-store row (empty when none).
// Returns 1 (holds), 0 (fails) or -1 (fails on a "SEG_" entry); `*mark`
// receives the character of the last "[c]" prefix met, upper-cased, or 0.
// A failed pattern test (MUSTBE...) clears `*value`.
int EvaluateConditions(const RuleList& list, std::string* value, std::string_view storeValue,
                       char* mark);

// Checks the field's condition list for the active set against `*value`:
// 1 passed (also when the field has no list for the set, or the condition
// file cannot be read: that is logged), 0 failed, -1 failed on a "SEG_"
// entry.  `*action` receives the condition mark ('K', 'R', ... or 0).  A
// failed pattern test clears `*value`.
int CheckFieldConditions(const ConditionContext& ctx, const FieldTableEntry& field, std::string* value,
                         char* action);
// The same; a value held in a std::string is cleared in place.
inline int CheckFieldConditions(const ConditionContext& ctx, const FieldTableEntry& field, std::string& value,
                                char* action) {
  return CheckFieldConditions(ctx, field, &value, action);
}
// The same for a value that the caller cannot change (the clearing is not
// seen).
int CheckFieldConditions(const ConditionContext& ctx, const FieldTableEntry& field, std::string_view value,
                         char* action);

// Runs the positioning entries of `list` over `text` from `*position` on:
// GotoOffset and the SearchFor family.  Returns the final position, or -1
// (a search failed, or no positioning entry moved the position).
std::int64_t LocateInText(const RuleList& list, std::int64_t* position, std::string_view text);

// The same for the list at `listOffset` of the mapping's condition file.
// -1 (after two lines in the early log) when the file cannot be read.
std::int64_t LocateByConditions(const ConditionContext& ctx, std::int64_t* position, std::uint32_t listOffset,
                                std::string_view text);

// The match length at the start of `text` of the first alternative of
// `argument` (alternatives separated by "{?", compared without regard to
// case), or -1.  An empty alternative matches with length 0.
int MatchAlternatives(std::string_view argument, std::string_view text);

// The match length at the start of `text` of the wild-card pattern, or -1:
// "~?" marks a wild-card place (one arbitrary character, one more for each
// "?" right after it), "{?" begins an alternative; a pattern without either
// marker never matches.
int MatchWild(std::string_view pattern, std::string_view text);

// The mapping's condition file, read once per pass and read again when its
// last-write time or size changed since `Revalidate`; null when it cannot be
// read.
const std::string* ConditionFileBytes(const ConditionContext& ctx);
void RevalidateConditionFile(const ConditionContext& ctx);

}  // namespace morv
