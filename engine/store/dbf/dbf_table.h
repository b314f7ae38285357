// The table file (.dbf): header, field descriptors and fixed-length records,
// plus its memo file.  This layer reads and writes whole records by number and
// knows the byte-range lock convention; navigation, record buffers and index
// upkeep are DbfEngine's (dbf_engine.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/dbf/dbf_memo.h"
#include "engine/store/dbf/dbf_status.h"
#include "platform/file.h"

namespace morv::dbf {

// One column as the caller describes it for a new table.
struct DbfFieldDef {
  std::string name;  // 1 to 10 characters: letters, digits, '_', starting with a letter
  char type = 'C';   // C, N, M; D and L are accepted too
  int width = 0;     // C 1-254, N 1-255 (readers expect at most 20), M always 10, D 8, L 1
  int decimals = 0;  // N only, less than the width
};

// One column of an open table.
struct DbfField {
  std::string name;      // upper-case as stored
  char type = 'C';       // as stored ('F' is handled like 'N')
  int width = 0;
  int decimals = 0;
  std::size_t offset = 0;  // byte offset inside the record (the deletion flag is byte 0)
};

class DbfTable {
 public:
  DbfTable() = default;
  DbfTable(DbfTable&&) = default;
  DbfTable& operator=(DbfTable&&) = default;

  // Creates the table (overwriting an existing file) with no records, and its
  // memo file when a column is of type M.  `languageId` is the code page byte
  // of the header (0x03: Windows-1252).  The table is left open for writing.
  static DbfStatus create(std::string_view path, const std::vector<DbfFieldDef>& fields,
                          std::uint8_t languageId, DbfTable* out);

  // Opens an existing table (and its memo file).  A header whose record count
  // disagrees with the file size is corrected from the size: a count beyond
  // the complete records is cut down to them, and complete records written
  // after the counted ones (an append cut short before its header update) are
  // counted.  The correction is written back when the table is writable and
  // described in `*note` (empty when the header was right).  A file too short
  // for its header, with inconsistent descriptors or of an unknown kind is
  // reported (kCorrupt / kUnsupported), never read past its end.
  static DbfStatus open(std::string_view path, bool readOnly, DbfTable* out, std::string* note);

  void close();
  bool isOpen() const { return file_.isOpen(); }
  bool readOnly() const { return readOnly_; }
  const std::string& path() const { return path_; }
  std::string baseName() const;  // table name without folder and extension
  std::uint8_t languageId() const { return languageId_; }

  const std::vector<DbfField>& fields() const { return fields_; }
  // 0-based position of the column named `name` (case ignored), or -1.
  int findField(std::string_view name) const;
  std::size_t recordLength() const { return recordLength_; }

  // Number of records as last read from the header or written by this object.
  std::uint32_t recordCount() const { return count_; }
  // Re-reads the record count from the header (another program may have
  // appended).  A count beyond the complete records of the file is not taken.
  DbfStatus refreshCount();

  // A blank record: the active flag and blanks for every column.
  std::string blankRecord() const { return std::string(recordLength_, ' '); }

  // Reads record `recno` (1-based, at most recordCount()) into `*out`.
  DbfStatus readRecord(std::uint32_t recno, std::string* out);
  // Rewrites existing record `recno`.  The caller holds that record's lock.
  DbfStatus writeRecord(std::uint32_t recno, std::string_view record);
  // Appends `record` as record recordCount()+1: the record and the end-of-file
  // byte are written past the counted records first, then `beforeCount` runs
  // (the caller's syncs; its failure ends the append, the record staying
  // uncounted), then the header count that makes the record part of the
  // table is written.  The caller holds the append lock and has called
  // refreshCount() under it.
  DbfStatus appendRecord(std::string_view record, const std::function<DbfStatus()>& beforeCount,
                         std::uint32_t* recno);

  DbfMemo* memo() { return memo_.isOpen() ? &memo_ : nullptr; }

  // Byte-range locks of the dBASE IV convention.  With `wait` false a lock
  // held elsewhere fails at once with kLocked.
  DbfStatus lockRecord(std::uint32_t recno, bool wait);
  DbfStatus unlockRecord(std::uint32_t recno);
  DbfStatus lockAppend(bool wait);
  DbfStatus unlockAppend();
  DbfStatus lockTable(bool wait);
  DbfStatus unlockTable();

  // Syncs the memo file (when a memo was written) and then the table file.
  DbfStatus sync();
  // Syncs the table file alone.
  DbfStatus syncTable();
  // Syncs the memo file when a memo was written since its last sync.
  DbfStatus syncMemo();

 private:
  DbfStatus writeHeaderCount();
  DbfStatus checkCount(std::string* note);

  platform::File file_;
  DbfMemo memo_;
  std::string path_;
  bool readOnly_ = false;
  std::uint8_t languageId_ = 0;
  std::vector<DbfField> fields_;
  std::size_t headerLength_ = 0;
  std::size_t recordLength_ = 0;
  std::uint32_t count_ = 0;
};

// Path helpers: `path` with ".dbf" added when it has no extension, and the
// path of a companion file (same folder and base name, extension `ext`).
std::string tablePathOf(std::string_view path);
std::string companionPath(std::string_view path, std::string_view ext);

}  // namespace morv::dbf
