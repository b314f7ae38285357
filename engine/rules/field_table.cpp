// Field table: entries from the field records, the tree walk, and the
// per-conversion rebuild.
#include "engine/rules/field_table.h"

#include "engine/base/log.h"
#include "engine/rules/mapping_context.h"
#include "mapping/field_record.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

// The header entry built from these values is always entry 1 and the root of the tree, so every
// insert and find compares against its name or label first; a field whose key equals the header's,
// ignoring case, is never inserted.
constexpr std::string_view kHeaderName = "NNHL7_##_##";
constexpr std::string_view kHeaderLabel = "Field Description";
constexpr std::int32_t kHeaderLength = 30;

// Writes nothing when the context has no log; otherwise it uses the log's open day, and the
// current calendar time when no day is open.
void logToDay(const MappingContext& ctx, std::string_view text) {
  if (ctx.log == nullptr) return;
  const std::time_t day = ctx.log->dayOpen() ? ctx.log->day() : platform::calendarSeconds();
  (void)appendDayLog(ctx.log->folder(), day, text);  // a log that cannot be written is passed over
}

}  // namespace

// `index` is the record's position counted from 0; BuildFieldTable passes it only for mappings
// below 5000 records, so it fits the 16-bit field.
FieldTableEntry FieldTableEntry::fromRecord(const FieldRecord& record, int index) {
  FieldTableEntry e;
  e.fieldIndex = static_cast<std::int16_t>(index);
  e.length = record.length();
  e.name = record.name();
  e.label = record.labelForUse();
  e.roles = record.roles();
  e.byte82 = record.further82(0);
  e.byte85 = record.further85();
  e.bytes104 = record.further104();
  e.ruleListBits = record.ruleListBits();
  // Both input sets are copied, each stored at the array slot equal to its enum value.
  for (InputSet s : {InputSet::kPrimary, InputSet::kSecondary}) {
    e.ruleListOffset[static_cast<int>(s)] = record.ruleListOffset(s);
    e.conditionListOffset[static_cast<int>(s)] = record.conditionListOffset(s);
  }
  e.useOutBoundInput = record.useOutBoundInput();
  e.conditionBits = record.conditionBits();
  e.ruleBitsA = record.ruleBitsA();
  e.ruleBitsB = record.ruleBitsB();
  e.ruleBitsC = record.ruleBitsC();
  e.outputNameNumber = record.outputNameNumber();
  e.labelLength = record.labelLength();
  return e;
}

// fieldIndex -1 makes fieldNumber() give 0 for the header; its other settings keep their defaults.
FieldTableEntry FieldTableEntry::header() {
  FieldTableEntry e;
  e.fieldIndex = -1;
  e.length = kHeaderLength;
  e.name = std::string(kHeaderName);
  e.label = std::string(kHeaderLabel);
  return e;
}

// Leaves exactly one entry, so fieldCount() is 0 and entry 1 is the root again.
void FieldTable::reset(bool byLabel) {
  byLabel_ = byLabel;
  entries_.clear();
  entries_.push_back(FieldTableEntry::header());
}

std::uint32_t FieldTable::insert(FieldTableEntry entry) {
  if (entries_.empty()) reset(byLabel_);
  // Links are cleared so that a reused entry cannot carry children from another table.
  entry.left = entry.right = 0;
  const std::string& key = keyOf(entry, byLabel_);
  // Entry numbers count from 1, so the new entry's number is the size after the push; with only
  // the header present (size 1) it becomes entry 2, linked as header.left or header.right.
  const std::uint32_t number = static_cast<std::uint32_t>(entries_.size() + 1);
  std::uint32_t e = 1;
  for (;;) {
    FieldTableEntry& node = entries_[e - 1];
    const int cmp = platform::compareIgnoreCase(key, keyOf(node, byLabel_));
    if (cmp == 0) return 0;  // the first field with this key keeps it
    std::uint32_t& child = cmp < 0 ? node.left : node.right;
    if (child == 0) {
      // The link is written before push_back, because push_back may reallocate entries_ and leave
      // `node` and `child` dangling.
      child = number;
      break;
    }
    e = child;
  }
  entries_.push_back(std::move(entry));
  return number;
}

std::uint32_t FieldTable::find(std::string_view key, bool byLabel) const {
  // An empty table has no root; the `<= size` guard also ends the walk on a link past the end.
  std::uint32_t e = entries_.empty() ? 0 : 1;
  while (e != 0 && e <= entries_.size()) {
    const FieldTableEntry& node = entries_[e - 1];
    const int cmp = platform::compareIgnoreCase(key, keyOf(node, byLabel));
    if (cmp == 0) return e;
    e = cmp < 0 ? node.left : node.right;
  }
  return 0;
}

void FieldTable::clearInputPositions() {
  for (FieldTableEntry& e : entries_) {
    e.inputPosition = -1;
    e.inputLength = 0;
    e.secondPosition = -1;
    e.secondLength = 0;
  }
}

const FieldTableEntry* FieldTable::entry(std::uint32_t number) const {
  // Number 0, which find returns for a missing key, gives null here.
  return number >= 1 && number <= entries_.size() ? &entries_[number - 1] : nullptr;
}
FieldTableEntry* FieldTable::entry(std::uint32_t number) {
  return number >= 1 && number <= entries_.size() ? &entries_[number - 1] : nullptr;
}

int BuildFieldTable(MappingContext& ctx) {
  const bool byLabel = ctx.inputLayout() != kLayoutHl7;
  std::time_t when = 0;
  std::int64_t size = -1;
  // The cache stamp needs both the write time and the size; if either cannot be read, nothing is
  // stored below and every call reads the mapping again.
  const bool stamped = platform::lastWriteTime(ctx.mappingPath, &when).isOk() &&
                       platform::fileSize(ctx.mappingPath, &size).isOk();
  // An unchanged mapping gives the same table; only the positions of the
  // previous input are cleared.
  if (stamped && ctx.fieldTableSourceSize == size && ctx.fieldTableSourceTime == when &&
      ctx.fieldTableLayoutKey == static_cast<int>(byLabel) && ctx.fieldTable.fieldCount() > 0) {
    ctx.fieldTable.clearInputPositions();
    return ctx.fieldTable.fieldCount();
  }
  // Clearing the size stamp first means a build that fails below cannot leave an earlier stamp
  // matching.
  ctx.fieldTableSourceSize = -1;
  ctx.fieldTable.reset(byLabel);

  MappingFile mapping;
  int count = 0;
  if (MappingFile::load(ctx.mappingPath, &mapping, nullptr)) {
    // With 5000 or more records nothing is inserted; count is set so the check below takes the
    // "Max Columns" branch.
    if (mapping.fields().size() >= static_cast<std::size_t>(kMaxFieldTableFields)) {
      count = kMaxFieldTableFields;
    } else {
      int index = 0;
      for (const FieldRecord& record : mapping.fields()) {
        // Only inserted entries are counted: with three records of which two share a key, count is
        // 2.
        if (ctx.fieldTable.insert(FieldTableEntry::fromRecord(record, index)) != 0) ++count;
        ++index;
      }
    }
  }
  // Count stays 0 when the mapping cannot be loaded, has no records, or none could be inserted.
  if (count < 1 || count >= kMaxFieldTableFields) {
    logToDay(ctx, (count < 1 ? "Please Check: " : "Max Columns: ") + ctx.mappingPath);
    ctx.fieldTable.reset(byLabel);
    return -1;
  }
  // The stamp is stored only after a successful build, so only a good table is reused.
  if (stamped) {
    ctx.fieldTableSourceTime = when;
    ctx.fieldTableSourceSize = size;
    ctx.fieldTableLayoutKey = static_cast<int>(byLabel);
  }
  return count;
}

std::uint32_t FindFieldEntry(const MappingContext& ctx, std::string_view key, bool byLabel) {
  return ctx.fieldTable.find(key, byLabel);
}

std::uint32_t SetFieldInputPosition(MappingContext& ctx, std::string_view key,
                                    std::int32_t position, std::int32_t length,
                                    std::int32_t secondPosition, std::int32_t secondLength,
                                    bool byLabel) {
  const std::uint32_t number = ctx.fieldTable.find(key, byLabel);
  FieldTableEntry* e = ctx.fieldTable.entry(number);
  if (e == nullptr) return 0;
  e->inputPosition = position;
  e->inputLength = length;
  e->secondPosition = secondPosition;
  e->secondLength = secondLength;
  return number;
}

}  // namespace morv
