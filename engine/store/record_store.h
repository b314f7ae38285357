// The interface database: one dBASE table per mapping, one row per business
// record, looked up by the composite key of the mapping's key fields.
//
// RecordStore owns the open table (at most one).  Every row operation does
// nothing and reports 0 when no table is open, when the current input has
// no row (the no-record flag), or while writing is suspended (a conversion
// run only for its outputs); stamp time and note update ignore the
// suspension.  Field numbers are 1-based column numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/store/key_table.h"

namespace morv {

class EngineLog;
struct MappingContext;
struct RunSettings;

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

class RecordStore {
 public:
  RecordStore();
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // -1: the mapping names no table (or the path field is short); 0: the named
  // file does not exist; 1: it exists.  The path passes the database drive
  // substitution of `settings`.
  static int checkTable(std::string_view mappingPath, const RunSettings& settings);
  // Builds the table and its index files from the mapping, then closes them.
  // 0 on success, -1 on failure (reported to `log`).
  int createTable(std::string_view mappingPath, const RunSettings& settings, const EngineLog& log);
  // Closes any open table, opens the named one with every index file.
  // 1 on success, 0 on failure ("Cannot open database file:").
  int openTable(std::string_view mappingPath, const RunSettings& settings, const EngineLog& log);
  void close();
  bool isOpen() const;

  // The key table of the open mapping; rebuilt from the mapping by
  // loadKeyTable (before every input).
  KeyTable& keys();
  const KeyTable& keys() const;
  int loadKeyTable(std::string_view mappingPath, const MappingContext& mapping);

  // Find record: builds the composite key from the key table (running key
  // rule lists for the active side through the interpreter) and looks the
  // record up.  The composite key and seek text stay available.
  LookupOutcome findRecord(MappingContext& mapping, std::string_view inputPath, int activeSide);
  const std::string& compositeKey() const;

  // Row operations.
  int selectTag(std::string_view fieldName);
  int seek(std::string_view text);  // 0 found, non-zero otherwise
  long recordNumber() const;
  int go(long row);
  SkipResult skip(long count);
  int startNewRow();
  int writeFieldByName(std::string_view name, std::string_view text);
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
  int attachReport(std::string_view mappingPath, const MappingContext& mapping);

  // Per-input flags.
  void setNoRecord(bool on);
  bool noRecord() const;
  void setWritingSuspended(bool on);
  bool writingSuspended() const;
  bool rowIsNew() const;       // the current row was started by startNewRow
  bool hasCurrentRow() const;  // a found row or a started new row

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morv
