// The table of every field-rule keyword the engine recognises: its name, how a
// rule key is matched against it (whole key or a leading prefix), and the group
// of keywords that carries it out.
//
// A rule key is resolved once, when its rule list is first read, so that the
// interpreter dispatches on the resolved entry without comparing texts again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace morv {

// The family a keyword belongs to.  Each row is carried out by the handler
// bound to it in a KeywordRegistry (keyword_registry.h); the interpreter binds
// the kFrame rows itself, the later libraries bind their families' rows.
enum class KeywordGroup : std::uint8_t {
  kFrame,             // applied by the interpreter frame itself
  kNoOp,              // recognised, leaves the value alone (read elsewhere by lookup)
  kExtraction,        // cutting, cleaning and reshaping the field text
  kDates,             // dates, times, ages, phone numbers
  kExpressions,       // comparisons, conditions, arithmetic, variables, file keywords
  kCellTables,        // cell tables, lists and file-system operations (RC_, KM_, ?1_, MAX)
  kEncodings,         // escaping, encryption, decoding, related input files
  kFieldReferences,   // line templates built from stored fields
  kRecordStore,       // record-store update rules
  kOutput,            // report and HL7 templates, generated OBX segments, XML output
  kHl7Input,          // HL7 input acknowledgement queries
  kDeviceConverters,  // product-specific converters and sub-mappings
  kRunControl,        // keys that steer the run and the input's disposition
  kValueTranslation,  // a key that is no keyword: a value translation row
};

inline constexpr int kKeywordGroupCount = static_cast<int>(KeywordGroup::kValueTranslation) + 1;

// How a key matches a keyword.  `prefix` 0 means the whole key must equal the
// name; otherwise only the first `prefix` characters of the key are compared
// with the name (so the key may carry a count, a bracketed argument or a name).
struct KeywordSpec {
  std::string_view name;
  std::uint8_t prefix;
  KeywordGroup group;
};

// True when `key` matches `spec`, comparing the letters A to Z without regard
// to case.
bool keywordMatches(const KeywordSpec& spec, std::string_view key);

// The keyword that a rule key stands for, tried in dispatch order: first the
// keywords the interpreter applies or routes itself, then the consulted groups,
// then the keys that leave the value alone.  A key that matches nothing is a
// value translation row (the returned spec has group kValueTranslation and an
// empty name).  Never returns null.
const KeywordSpec* resolveKeyword(std::string_view key);

// True when `key` is a sub-mapping entry: "M_", two characters, ":" and the
// key that the sub-mapping pass applies.
bool isSubMappingKey(std::string_view key);
// The length of a sub-mapping entry's prefix ("M_xx:").
inline constexpr std::size_t kSubMappingPrefix = 5;

// Every row of the table, in dispatch order.
std::span<const KeywordSpec> allKeywords();

// The position of `spec` in allKeywords(), or -1 for the value translation
// row (or any spec that is not a row of the table).
int keywordIndex(const KeywordSpec& spec);

// The row that resolveKeyword returns for a key that is no keyword.
const KeywordSpec& valueTranslationRow();

// The keyword entry named exactly `name` (case-sensitive), or null.  For handlers that
// want to compare a resolved spec with a known keyword by identity.
const KeywordSpec* keywordByName(std::string_view name);

}  // namespace morv
