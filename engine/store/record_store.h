// The interface database: one dBASE table per mapping, one row per business
// record, looked up by the composite key of the mapping's key fields.
//
// RecordStore owns the open table (at most one).  Every row operation does
// nothing and reports 0 when no table is open, when the current input has
// no row (the no-record flag), or while writing is suspended (a conversion
// run only for its outputs); stamp time and note update ignore the
// suspension.  Field numbers are 1-based column numbers: field n of the
// mapping is column n, the four added columns and the "[CATHCOR]" columns
// follow.
//
// Per input the run loop:
//   store.loadKeyTable(mappingPath, mapping);   // fresh key table, values cleared
//   ... the reader captures key values into store.keys() ...
//   outcome = store.findRecord(mapping, inputPath, side);
//   new record:  store.startNewRow();  ... convert ...
//                store.stampTime(); store.commitNewRow(log); store.flush();
//   found:       ... convert ...  store.stampTime(); store.noteUpdate(log); store.flush();
//   update all:  store.updateAll(outcome, mapping, convert, context, keyMode, side);
//   store.endInput();                           // releases the row (also done by findRecord)
//
// Sharing: several engines (different /B instances) may use one table at the
// same time.  A found row is locked from the lookup until it is written back
// (so no engine overwrites another's update with a stale copy), and a key
// that was not found holds the table's append lock until its new row is
// committed or the input ends (so two engines never add the same key twice).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/key_table.h"

namespace morv {

class EngineLog;
struct MappingContext;
struct RunSettings;
class KeywordRegistry;

// What a record-store operation came to.  Damage is kept apart from a
// failure that may pass, so that a caller can tell a table that needs repair
// from a write to try again on a later pass, and both from an absent row.
enum class [[nodiscard]] StoreResult {
  kOk,
  kSkipped,   // nothing done, by design: no table open, no current row, the
              // input has no row, or writing is suspended
  kNotFound,  // what was asked for is not there: the mapping names no table,
              // the table, the column or the tag is missing, no key matches
  kDamaged,   // the table or one of its index files is corrupt or truncated
  kFailed,    // the system refused a read or write, or another program holds
              // a lock: the same call may succeed later
  kInvalid,   // a value the column cannot hold, or a file variant the dBASE
              // engine does not handle
};

inline bool succeeded(StoreResult r) { return r == StoreResult::kOk; }
// The name of a result, for log lines and test messages.
const char* resultName(StoreResult r);

// Whether the mapping's table exists.  The values are the integers of the
// database state LoadMappingHeader gives (PassState::run.databaseState), so
// that the two compare with one cast: -1 not named, 0 named but missing,
// 1 exists.
enum class [[nodiscard]] TableState : int { kNotNamed = -1, kMissing = 0, kExists = 1 };

// Outcome of find record (findRecord is [[nodiscard]]).
enum class LookupOutcome {
  kNotFound,
  kFound,
  kKeyEmpty,
  kUpdateAllByFirstKey,
  kUpdateAllByOtherKey,
  kLookupFailed,  // the table or the key's index could not be read now (an
                  // I/O error, a lock that could not be had; logged): the key
                  // may have a row, so none may be added; the input waits for
                  // a later pass.  A damaged index is logged and the key
                  // taken as not found.
};

// Result of skip (skip is [[nodiscard]]).
enum class SkipResult { kOk, kEndOfFile, kBeginningOfFile };

// Result of an update-all walk.  The values are the run loop's integers:
// below 0 the input is set aside (or disposed of), 0 nothing was updated
// (the input goes on as a key that was not found), above 0 rows were updated.
enum class [[nodiscard]] UpdateAllResult : int { kRefused = -1, kNoneUpdated = 0, kUpdated = 1 };

// Called once per matching row by the update-all walks: converts the input
// against the current row; returns the conversion's result (0 or more is
// success, below 0 failure).
using ConvertCurrentRow = int (*)(void* context);

// The update-all request an update-all rule made during the lookup.
enum class UpdateAllRequest { kNone, kFirstKey, kOtherKey };

class RecordStore {
 public:
  RecordStore();
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // kNotNamed: the mapping names no table (or the path field is short, the
  // mapping says "No DB" or names an SQL store); kMissing: the named file
  // does not exist; kExists: it exists.  The path passes the database drive
  // substitution of `settings`.
  static TableState checkTable(std::string_view mappingPath, const RunSettings& settings);
  // The table path of the mapping after drive substitution (".dbf" added when
  // it has no extension); empty when the mapping names no table.
  static std::string tablePathOf(std::string_view mappingPath, const RunSettings& settings);
  // Builds the table and its index files from the mapping, then closes them.
  // kOk on success (an index file that cannot be made is logged and left to
  // the next open, which builds it again).  kNotFound: the mapping names no
  // table or has no field; kFailed: the mapping cannot be read or the table
  // cannot be written; kInvalid: the columns cannot make a dBASE table (all
  // but an unreadable mapping are reported to `log`).  A table that exists by now
  // (another engine made it after this one found it missing) is kept as it
  // is and counts as success.
  StoreResult createTable(std::string_view mappingPath, const RunSettings& settings, const EngineLog& log);
  // Closes any open table, opens the named one with every index file.
  // kOk on success.  kNotFound: the mapping names no table or the file is
  // missing; kDamaged: the table is corrupt; kFailed: the mapping or the
  // table cannot be read now, or another program holds it; kInvalid: a file
  // variant the engine does not handle.  Failures of the table are logged
  // ("Cannot open database file:").  An index file that is missing or
  // damaged is reported the same way and built again from the table.
  StoreResult openTable(std::string_view mappingPath, const RunSettings& settings, const EngineLog& log);
  void close();
  bool isOpen() const;
  // Whether every flush and commit step is synced to the disk (the default),
  // so that the order of a commit also holds across a power loss.  Takes
  // effect at the next create or open.
  void setSyncWrites(bool on);

  // The key table of the open mapping; rebuilt from the mapping by
  // loadKeyTable (before every input; the values are cleared).
  KeyTable& keys();
  const KeyTable& keys() const;
  // kOk when the mapping was read, kFailed when it could not be (the key
  // table is then empty).
  StoreResult loadKeyTable(std::string_view mappingPath, const MappingContext& mapping);

  // Find record: builds the composite key from the key table (running key
  // rule lists for the active side through the interpreter) and looks the
  // record up.  `activeSide` is the run settings' side: 0 inbound, any other
  // value outbound.  The composite key and seek text stay available.
  [[nodiscard]] LookupOutcome findRecord(MappingContext& mapping, std::string_view inputPath, int activeSide);
  const std::string& compositeKey() const;
  const std::string& seekText() const;
  // The key values joined by "-", as the run loop logs them ("  Key: ").
  std::string keyValuesText() const;
  // Ends the current input's row: releases its locks and forgets it.
  void endInput();

  // Row operations.  Each returns kSkipped when there is nothing to act on
  // (no table open; for writes also no current row, the no-record flag or
  // suspended writing), and otherwise kOk or what the dBASE engine reported.
  //
  // Selects the tag of a field (by its column name or the mapping's field
  // name); kNotFound when there is none.
  StoreResult selectTag(std::string_view fieldName);
  // Seeks on the selected tag.  kOk: found, positioned on the row;
  // kNotFound: no key begins with the text.
  StoreResult seek(std::string_view text);
  long recordNumber() const;
  // kNotFound when `row` is not a row of the table.
  StoreResult go(long row);
  [[nodiscard]] SkipResult skip(long count);
  StoreResult startNewRow();
  // kNotFound when the table has no such column; kInvalid when the column
  // cannot hold the text (it is left unchanged).
  StoreResult writeFieldByName(std::string_view name, std::string_view text);
  // Writes the text into column `field`; a memo column takes it whole.
  StoreResult writeFieldByNumber(int field, std::string_view text);
  // Copies at most `size` characters; returns the length (0 when none).
  int readFieldByNumber(int field, std::string* out, std::size_t size) const;
  int readFieldByName(std::string_view name, std::string* out, std::size_t size) const;
  // The HOLDFLAG count of the current row (0 when blank or not a number).
  int readHoldFlag();
  // Adds one to HOLDFLAG (at most 99) and returns the new count; 0 when
  // there is no usable row or the count could not be written.
  int bumpHoldFlag();
  StoreResult writeHoldFlag(std::string_view code);  // "90", "99", " ", a count
  StoreResult stampTime();
  // Adds the started row to the table (logged on failure).
  StoreResult commitNewRow(const EngineLog& log);
  StoreResult noteUpdate(const EngineLog& log);
  // Writes the current row back (logged on failure).
  StoreResult flush();
  StoreResult markRowDeleted();

  // Publishing journal: what the commit about to be made will leave in the
  // table, so that after a crash the journal can tell whether it landed.
  // `row` is the row the commit writes (a new row: the one after the last),
  // `digest` a digest of its deletion mark and every column but memos.
  struct CommitMark {
    long row = 0;
    std::uint64_t digest = 0;
  };
  // False when the current input has no row to commit.
  bool pendingCommitMark(CommitMark* out);
  // Whether row `mark.row` holds the image the mark describes (moves the
  // current row; only between inputs).  kOk with `*landed` set, or why the
  // table could not be read.
  StoreResult rowShowsCommit(const CommitMark& mark, bool* landed);

  // The update-all walks (see the run loop).  kRefused: a NOADD rule was in
  // force, or no row matched and the key mode sets the input aside (mode 3,
  // or mode 1 for the other key on the outbound side); kNoneUpdated: no row
  // matched or the first conversion failed; kUpdated: the matching rows were
  // converted (a row that cannot be written back is logged and passed over).
  UpdateAllResult updateAll(LookupOutcome how, MappingContext& mapping, ConvertCurrentRow convert,
                void* context, int keyMode, int activeSide);

  // Attaches the outbound text report to the row of its key (end of run).
  // kOk when the report was written into a row; kSkipped when there is no
  // table, no report, no key or no report column; kNotFound when no row has
  // the key; kFailed/kDamaged when the report or the row could not be had.
  StoreResult attachReport(std::string_view mappingPath, const MappingContext& mapping);

  // Per-input flags.
  void setNoRecord(bool on);
  bool noRecord() const;
  void setWritingSuspended(bool on);
  bool writingSuspended() const;
  bool rowIsNew() const;       // the current row was started by startNewRow
  bool hasCurrentRow() const;  // a found row or a started new row
  bool recordFound() const;    // the current row was found by the lookup (usable, not new)

  // For the record-store keyword group (record_store_keywords.h).
  void requestUpdateAll(UpdateAllRequest request, bool noAdd, std::string_view otherKeyName);
  bool inKeyLookup() const;  // key rule lists are running for findRecord
  // A new unique value: decimal digits, or base 36 with `alpha`.
  std::string uniqueValue(bool alpha);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds the record-store keywords (DONTUPDATE, UNIQUEFORFIRSTUPDATE...,
// the IFTHISKEYEMPTYUPDATEALLON family, WRITTENOUTMORETHAN,
// WRITTENOUTMARKRECORDASDELETE, IFEMPTYHOLDFLAG) in `registry`, acting on
// `store`.  Start-up calls it once per pass.
void RegisterRecordStoreKeywords(KeywordRegistry& registry, RecordStore& store);

}  // namespace morv
