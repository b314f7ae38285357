// Internal state of RecordStore, shared by its source files (record_store.cpp,
// record_store_lookup.cpp, record_store_report.cpp).  Not for other parts.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/log.h"
#include "engine/store/dbf/dbf_engine.h"
#include "engine/store/record_store.h"

namespace morv {

struct RecordStore::Impl {
  dbf::DbfEngine db;
  bool open = false;
  bool syncWrites = true;
  std::string tablePath;
  EngineLog log;  // copy of the pass's log for messages of later operations
  bool hasLog = false;

  // Field number (from 1) -> column number; 0 when the table lacks it.
  std::vector<int> columnOfField;
  std::vector<std::string> fieldNames;  // the mapping's field names
  // Field name (upper-case) -> column number, for names the columns do not
  // carry themselves (longer than ten characters and the like).
  std::unordered_map<std::string, int> columnOfName;

  // Key table: the one loaded from the mapping, and the working copy.
  KeyTable pristine;
  bool pristineLoaded = false;
  std::string pristineMapping;
  int pristineSet = 0;
  KeyTable keys;

  // Lookup.
  std::string compositeKey;
  std::string seekText;
  LookupOutcome outcome = LookupOutcome::kNotFound;
  bool keyLookupRunning = false;
  UpdateAllRequest request = UpdateAllRequest::kNone;
  bool requestNoAdd = false;
  std::string requestOtherKey;
  int requestSlot = -1;
  bool noAddInForce = false;  // a NOADD update-all rule took effect for this input
  bool caseOff = false;
  int caseRule = 0;           // OutputCase of the active set
  bool xmlKeys = false;       // output format XML: keys are escaped
  bool xmlEscapeOn = false;
  bool recordLines = false;   // "  +New Record#" lines are written

  // Current row.
  bool noRecord = false;
  bool suspended = false;
  bool rowIsNew = false;
  bool rowFound = false;
  std::uint32_t lockedRow = 0;  // row whose record lock we hold, 0 none
  bool appendLocked = false;

  // UNIQUEFORFIRSTUPDATE values handed out in this pass (strictly rising).
  long long lastUnique = 0;

  dbf::DbfSettings settings() const;
  bool rowUsable() const { return open && !noRecord && !suspended && (rowIsNew || rowFound); }

  void note(std::string_view text) const {
    if (hasLog) log.line(text);
  }
  void releaseLocks();
  void forgetRow() {
    releaseLocks();
    rowIsNew = false;
    rowFound = false;
  }
  // Column of a field number (from 1), 0 when none.
  int columnOf(int field) const;
  int columnByName(std::string_view name) const;
  // The column of a key slot's field.
  int columnOfSlot(const KeySlot& slot) const { return columnOf(slot.fieldIndex + 1); }
  std::string readColumn(int column);  // as stored (memo text for M)
  bool selectSlotTag(const KeySlot& slot);
  // Seeks `value` (trimmed) on the selected tag for a column of `width`:
  // followed by one blank unless it fills the column.  kOk when found,
  // kNotFound when no key begins with it, kDamaged/kFailed when the tag
  // could not be read (the engine's reason in `*why` when given).
  StoreResult seekValue(std::string_view value, int column, std::string* why = nullptr);
  // Locks the current row and reads it again; false when it could not be had.
  bool lockCurrentRow();
};

// The store's result for a dBASE engine status: the navigation outcomes and a
// missing file are kNotFound, corruption is damage, a held lock, an I/O error
// and a closed table are failures that may pass.
StoreResult resultOf(const dbf::DbfStatus& status);

// Key value as the lookup compares it: cut to 49 characters, trailing blanks,
// tabs, CR and LF removed, the mapping's case rule and, for XML outputs, the
// element escaping applied.
std::string PrepareKeyValue(std::string_view value, int caseRule, bool xml, bool xmlEscapeOn);
// Trailing blanks, tabs, CR and LF removed.
std::string TrimKeyText(std::string_view text);

}  // namespace morv
