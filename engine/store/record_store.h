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

// Outcome of find record.
enum class LookupOutcome {
  kNotFound,
  kFound,
  kKeyEmpty,
  kUpdateAllByFirstKey,
  kUpdateAllByOtherKey,
};

// Result of skip.
enum class SkipResult { kOk, kEndOfFile, kBeginningOfFile };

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

  // -1: the mapping names no table (or the path field is short, the mapping
  // says "No DB" or names an SQL store); 0: the named file does not exist;
  // 1: it exists.  The path passes the database drive substitution of
  // `settings`.
  static int checkTable(std::string_view mappingPath, const RunSettings& settings);
  // The table path of the mapping after drive substitution (".dbf" added when
  // it has no extension); empty when the mapping names no table.
  static std::string tablePathOf(std::string_view mappingPath, const RunSettings& settings);
  // Builds the table and its index files from the mapping, then closes them.
  // 0 on success, -1 on failure (reported to `log`).  A table that exists
  // by now (another engine made it after this one found it missing) is kept
  // as it is and counts as success.
  int createTable(std::string_view mappingPath, const RunSettings& settings, const EngineLog& log);
  // Closes any open table, opens the named one with every index file.
  // 1 on success, 0 on failure ("Cannot open database file:").  An index
  // file that is missing or damaged is reported the same way and built
  // again from the table.
  int openTable(std::string_view mappingPath, const RunSettings& settings, const EngineLog& log);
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
  // 1 when the mapping was read, 0 when it could not be (the key table is
  // then empty).
  int loadKeyTable(std::string_view mappingPath, const MappingContext& mapping);

  // Find record: builds the composite key from the key table (running key
  // rule lists for the active side through the interpreter) and looks the
  // record up.  `activeSide` is the run settings' side: 0 inbound, any other
  // value outbound.  The composite key and seek text stay available.
  LookupOutcome findRecord(MappingContext& mapping, std::string_view inputPath, int activeSide);
  const std::string& compositeKey() const;
  const std::string& seekText() const;
  // The key values joined by "-", as the run loop logs them ("  Key: ").
  std::string keyValuesText() const;
  // Ends the current input's row: releases its locks and forgets it.
  void endInput();

  // Row operations.
  int selectTag(std::string_view fieldName);
  int seek(std::string_view text);  // 0 found, non-zero otherwise
  long recordNumber() const;
  int go(long row);
  SkipResult skip(long count);
  int startNewRow();
  int writeFieldByName(std::string_view name, std::string_view text);
  // Writes the text into column `field`; a memo column takes it whole.
  int writeFieldByNumber(int field, std::string_view text);
  // Copies at most `size` characters; returns the length (0 when none).
  int readFieldByNumber(int field, std::string* out, std::size_t size) const;
  int readFieldByName(std::string_view name, std::string* out, std::size_t size) const;
  int readHoldFlag();
  int bumpHoldFlag();
  int writeHoldFlag(std::string_view code);  // "90", "99", " ", a count
  int stampTime();
  int commitNewRow(const EngineLog& log);
  int noteUpdate(const EngineLog& log);
  int flush();
  int markRowDeleted();

  // The update-all walks (see the run loop).  Returns 1, 0 or -1.
  int updateAll(LookupOutcome how, MappingContext& mapping, ConvertCurrentRow convert,
                void* context, int keyMode, int activeSide);

  // Attaches the outbound text report to the row of its key (end of run).
  // 1 when the report was written into a row, 0 otherwise.
  int attachReport(std::string_view mappingPath, const MappingContext& mapping);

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
