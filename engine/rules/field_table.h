// The field table: one entry per field of the mapping, in mapping order, that
// carries the field's settings and its position in the current input, and a
// binary search tree over the entries by field name (HL7 input) or label
// (every other input layout), keys compared without regard to case.
//
// The table is the engine's own work structure, rebuilt for each conversion.
// It is held in memory in exactly the shape of the 135-byte-entry file the
// engine has always used (entry 1 a fixed header entry and the root; an entry
// whose key is already present is not inserted, so the first field with a key
// wins), so every walk finds what the file would have given.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "mapping/layout.h"

namespace morv {

class FieldRecord;
struct MappingContext;

struct FieldTableEntry {
  std::uint32_t left = 0;        // entry number of the lower subtree, 0 if none
  std::uint32_t right = 0;       // entry number of the equal-or-higher subtree, 0 if none
  std::int16_t fieldIndex = -1;  // record position in the mapping counted from 0; -1 header
  std::int32_t length = 0;       // field length in characters
  std::string name;              // at most 20 characters
  std::string label;             // at most 50, cut to the label length when that is set
  std::uint8_t roles = 0;
  std::uint8_t byte82 = 0;       // record bytes the engine carries without interpreting
  std::uint8_t byte85 = 0;
  std::uint16_t bytes104 = 0;
  std::uint8_t ruleListBits = 0;
  std::uint32_t ruleListOffset[2] = {0, 0};       // primary, secondary
  std::uint32_t conditionListOffset[2] = {0, 0};  // primary, secondary
  std::uint8_t useOutBoundInput = 0;
  std::uint32_t conditionBits = 0;
  std::uint32_t ruleBitsA = 0;
  std::uint8_t ruleBitsB = 0;
  std::uint8_t ruleBitsC = 0;
  std::uint8_t outputNameNumber = 0;
  std::uint8_t labelLength = 0;
  // Where the field lies in the current input; -1 when it was not found.
  std::int32_t inputPosition = -1;
  std::int32_t inputLength = 0;
  std::int32_t secondPosition = -1;
  std::int32_t secondLength = 0;

  std::uint32_t rules(InputSet set) const { return ruleListOffset[static_cast<int>(set)]; }
  std::uint32_t conditions(InputSet set) const {
    return conditionListOffset[static_cast<int>(set)];
  }
  // Field number counted from 1 (0 for the header entry).
  int fieldNumber() const { return fieldIndex + 1; }

  static FieldTableEntry fromRecord(const FieldRecord& record, int index);
  static FieldTableEntry header();
};

class FieldTable {
 public:
  // Starts an empty table holding only the header entry.  `byLabel` chooses
  // the tree key: the label, or the name when false.
  void reset(bool byLabel);

  // Inserts `entry` as the next entry unless its key is already in the tree.
  // Returns the new entry number, or 0 when the key was present.
  std::uint32_t insert(FieldTableEntry entry);

  // Walks the tree for `key` (without regard to case), comparing it with
  // the entries' labels when `byLabel`, else with their names.  Returns the
  // entry number, 0 when not found.
  std::uint32_t find(std::string_view key, bool byLabel) const;

  // Resets every entry's input position to "not found".
  void clearInputPositions();

  bool byLabel() const { return byLabel_; }
  // Entries in table order; entries()[0] is entry 1, the header.
  const std::vector<FieldTableEntry>& entries() const { return entries_; }
  // Entry by number (from 1), or null.
  const FieldTableEntry* entry(std::uint32_t number) const;
  FieldTableEntry* entry(std::uint32_t number);
  // Fields in the table (entries without the header).
  int fieldCount() const { return entries_.empty() ? 0 : static_cast<int>(entries_.size()) - 1; }

 private:
  const std::string& keyOf(const FieldTableEntry& e, bool byLabel) const {
    return byLabel ? e.label : e.name;
  }
  std::vector<FieldTableEntry> entries_;
  bool byLabel_ = true;
};

// Builds the field table of the context's mapping for a new conversion:
// every field record up to the end record or the end of the file, keyed by
// name when the working input layout is 0 (HL7), else by label.
// Returns the number of fields in the table, or -1 when the mapping has no
// field ("Please Check: <mapping path>") or 5000 or more ("Max Columns:
// <mapping path>"); both go to the day's log and leave the table empty.
// An unchanged mapping file (same last-write time and size) is not read
// again: the table is kept and only its input positions are reset.
int BuildFieldTable(MappingContext& ctx);

// The entry number of `key` in the context's field table, 0 when absent.
std::uint32_t FindFieldEntry(const MappingContext& ctx, std::string_view key, bool byLabel);

// Finds `key` like FindFieldEntry and stores the four input-position values
// into the entry.  Returns the entry number, 0 when not found.
std::uint32_t SetFieldInputPosition(MappingContext& ctx, std::string_view key,
                                    std::int32_t position, std::int32_t length,
                                    std::int32_t secondPosition, std::int32_t secondLength,
                                    bool byLabel);

// The count above which BuildFieldTable refuses a mapping.
inline constexpr int kMaxFieldTableFields = 5000;

}  // namespace morv
