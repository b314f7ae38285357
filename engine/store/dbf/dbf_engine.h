// The dBASE file engine the record store works on: one open table (.dbf with
// its .dbt memo file) and any number of index files (.mdx) opened by name,
// a current row with its record buffer, and navigation in record order or in
// the order of a selected tag.
//
// Typical use:
//   DbfEngine db;                                   // initialised
//   db.createTable("C:\\DB\\PAT.DBF", {{"PID", 'C', 20}, {"NOTE", 'M', 10}});
//   db.createIndex("C:\\DB\\PID", {"PID", "PID", "", false, false});
//   db.appendStart(); db.assignText(1, "123"); db.append(); db.flush();
//   db.selectTag("PID"); if (db.seek("123 ").isOk()) db.readField(1, &text);
//   db.release();
//
// Rows: the current row is read into a record buffer; assignments change the
// buffer, and flush() (or moving to another row) writes it back, keeping
// every open index in step: when a key column changes, the row's entry moves;
// when a tag's filter starts or stops admitting the row, the entry is added
// or removed.  appendStart() begins a blank row that reaches the file only
// with append().  Deleted rows stay in the file and in the indexes (unless a
// filter such as ".NOT. DELETED()" keeps them out).
//
// Sharing: other programs may use the same files at the same time.  Appends
// take the table's append lock, rewrites take the row's record lock, and index
// changes take each index file's lock (the byte offsets of the dBASE IV
// convention), so concurrent appenders lose no row.  Readers are never
// blocked by record locks.
//
// Crash safety: a commit sets an "update in progress" mark in every index
// file it will touch, writes the record and the end-of-file byte, then the
// header count that makes the row visible, then the index entries, and only
// then clears the marks.  Opening an index file whose mark is set (with no
// program holding its lock) checks it against the table and rebuilds it when
// they disagree; so does opening any index of a table whose header count had
// to be corrected.  Both events are reported through the reporter.  With
// synced writes (DbfSettings) the steps that must reach the disk in order
// are synced between them, and only those (see append() in the source):
// memo before the row pointing to it, record before count, mark before
// entries, entries before the mark is cleared.
//
// Results: every call returns a DbfStatus; navigation codes (kNotFound,
// kEof, kBof) are outcomes, not failures.  Nothing here writes a log: notes
// (repairs, checks) go to the reporter set with setReporter().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/dbf/dbf_index.h"
#include "engine/store/dbf/dbf_journal.h"
#include "engine/store/dbf/dbf_status.h"
#include "engine/store/dbf/dbf_table.h"

namespace morv::dbf {

struct DbfSettings {
  // Code page byte written into new tables and index files (0x03: Windows-1252).
  std::uint8_t languageId = 0x03;
  // Sync the files between the ordered steps of a commit, so that the order
  // also holds across a power loss.  Without it the order still holds for a
  // program that is killed (the system keeps the writes).
  bool syncWrites = true;
};

// A tag of an open index file; -1 stands for "no tag" (record order).
using TagHandle = int;
inline constexpr TagHandle kNoTag = -1;

class DbfEngine {
 public:
  explicit DbfEngine(DbfSettings settings = DbfSettings());
  ~DbfEngine();
  DbfEngine(const DbfEngine&) = delete;
  DbfEngine& operator=(const DbfEngine&) = delete;

  // (Re)initialises with `settings`; closes whatever is open.
  void init(DbfSettings settings);
  // Closes the table and every index file (flushing the current row).
  void release();

  // Receives every note the engine makes (repairs, checks, index trouble).
  void setReporter(std::function<void(std::string_view)> reporter);

  // --- Tables -------------------------------------------------------------
  // Creates a table from `fields`, overwriting an existing file (".dbf" is
  // added when the path has no extension), and leaves it open with no rows.
  DbfStatus createTable(std::string_view path, const std::vector<DbfFieldDef>& fields);
  // Opens an existing table and positions on its first row.  Index files
  // are not opened with it.
  DbfStatus openTable(std::string_view path, bool readOnly = false);
  // Flushes and closes the table and every index file.
  DbfStatus closeTable();
  bool isOpen() const { return table_.isOpen(); }
  const std::string& tablePath() const { return table_.path(); }

  // --- Index files ----------------------------------------------------------
  // Creates an index file with one tag (".mdx" is added when the path has no
  // extension; an existing file is overwritten, and closed first when it is
  // open here), fills it from the rows of the table and keeps it open.
  // `*file` receives the index file's handle.
  DbfStatus createIndex(std::string_view path, const IndexTagSpec& spec, int* file = nullptr);
  // Opens an index file by name (".mdx" added when there is no extension).
  // When the file carries the update-in-progress mark, or the table's header
  // count was corrected on open, the file is checked and rebuilt if needed.
  DbfStatus openIndex(std::string_view path, int* file = nullptr);
  // Closes an index file; its tags disappear (a selected one falls back to
  // record order).
  DbfStatus closeIndex(int file);
  int indexFileOfTag(TagHandle tag) const;

  // --- Tags -----------------------------------------------------------------
  // Iteration in the order the index files were opened: firstTag(), then
  // nextTag() until kNoTag.
  TagHandle firstTag() const;
  TagHandle nextTag(TagHandle tag) const;
  TagHandle findTag(std::string_view name) const;  // kNoTag when there is none
  std::string tagName(TagHandle tag) const;
  // Selects the tag named `name` (kNotFound when there is none; the
  // selection is then unchanged).  The current row stays current.
  DbfStatus selectTag(std::string_view name);
  DbfStatus selectTag(TagHandle tag);  // kNoTag selects record order
  TagHandle selectedTag() const { return selected_; }

  // --- Navigation -------------------------------------------------------------
  // Seeks `text` on the selected tag: the first entry whose key begins with
  // the text ("12" finds "123"; append a blank to ask for "12" alone).
  // kOk: found, positioned on that row.  kNotFound: positioned on the row
  // with the next key.  kEof: no greater key; positioned at end of file.
  DbfStatus seek(std::string_view text);
  // Current row number; recordCount()+1 at end of file.
  std::uint32_t recordNumber() const { return recno_; }
  std::uint32_t recordCount() const { return table_.recordCount(); }
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  // Positions on row `recno` (1 to recordCount()); kInvalid otherwise.
  DbfStatus go(std::uint32_t recno);
  DbfStatus top();     // first row in the current order; kEof when there is none
  DbfStatus bottom();  // last row in the current order; kEof when there is none
  // Moves by `count` rows in the current order.  kEof: ran past the last row
  // (positioned at end of file).  kBof: ran before the first row (positioned
  // on the first row, bof() true).
  DbfStatus skip(long count);

  // --- Rows --------------------------------------------------------------------
  // Begins a blank new row in the record buffer (not yet in the file).
  DbfStatus appendStart();
  // Adds the row begun by appendStart() to the table and its indexes; it
  // becomes the current row.
  DbfStatus append();
  // Writes the current row's changes (and index changes) to disk and syncs
  // when the settings ask for it.
  DbfStatus flush();
  // Sets or clears the deletion mark of the current row (written by flush()).
  DbfStatus setDeleted(bool deleted = true);
  bool deleted() const;

  // --- Columns -------------------------------------------------------------------
  int fieldCount() const { return static_cast<int>(table_.fields().size()); }
  // 1-based number of the column named `name` (case ignored), 0 when none.
  int fieldNumber(std::string_view name) const;
  // Column `number` (1-based), nullptr when there is none.
  const DbfField* field(int number) const;
  // Column as text: C, N, D, L as stored (full width, blanks included); M
  // the memo's text.
  DbfStatus readField(int number, std::string* out);
  // Assigns text: C padded with blanks or cut at the width; N must be a
  // number and is right-aligned with the column's decimals (extra fraction
  // digits are cut), kInvalid when it is not a number or does not fit; D
  // takes "YYYYMMDD" of a real date or blanks; L takes T/Y/F/N (either case,
  // also ".T.", "yes", "false"...) stored as T or F, "?" or blanks stored as
  // a blank (unknown).  Anything else is kInvalid and leaves the column
  // unchanged, so the table stays readable for other programs.  M writes the
  // text as the memo.
  DbfStatus assignText(int number, std::string_view text);
  // Assigns an integer: N right-aligned, C left-aligned; kInvalid when it
  // does not fit.
  DbfStatus assignLong(int number, long value);
  // Writes `text` as the whole memo of M column `number` (empty: no memo).
  DbfStatus assignMemo(int number, std::string_view text);

  // --- Checks ----------------------------------------------------------------------
  // Compares every tag of index file `file` with the table: the tree must be
  // sound and hold exactly one entry per row that passes the tag's filter,
  // with that row's key.  kCorrupt with the first difference otherwise.
  DbfStatus verifyIndex(int file);
  // Rebuilds every tag of index file `file` from the table.
  DbfStatus rebuildIndex(int file);

  // --- Locks -----------------------------------------------------------------------
  // Explicit locks for callers that need a row or the whole table for a
  // while; flush() and append() take what they need themselves.
  DbfStatus lockRecord(std::uint32_t recno, bool wait);
  DbfStatus unlockRecord(std::uint32_t recno);
  DbfStatus lockTable(bool wait);
  DbfStatus unlockTable();
  // The append lock, for a caller that must look a key up and add its row
  // without another program adding the same key in between.  append() takes
  // it as well and lets it go when it is done.
  DbfStatus lockAppend(bool wait);
  DbfStatus unlockAppend();

 private:
  struct Change;
  DbfStatus loadRow(std::uint32_t recno);
  void setEof();
  DbfStatus positionFromCursor();
  DbfStatus syncCursor(bool* exact);
  MdxFile* fileOf(TagHandle tag) const;
  int tagIndexOf(TagHandle tag) const;
  std::vector<MdxFile*> openFiles() const;
  DbfStatus lockFiles(const std::vector<MdxFile*>& files);
  void unlockFiles(const std::vector<MdxFile*>& files);
  // Sets or clears the update marks (not synced).
  DbfStatus setMarks(const std::vector<MdxFile*>& files, bool marked);
  // Syncs the files when the settings ask for synced writes.
  DbfStatus syncFiles(const std::vector<MdxFile*>& files);
  DbfStatus expectedEntries(MdxFile* file, int tag, std::vector<MdxEntry>* out);
  DbfStatus verifyLocked(MdxFile* file);
  DbfStatus rebuildLocked(MdxFile* file);
  DbfStatus checkOnOpen(MdxFile* file);
  DbfStatus fieldForWrite(int number, const DbfField** out);
  void note(std::string_view text);

  DbfSettings settings_;
  std::function<void(std::string_view)> reporter_;
  DbfTable table_;
  RowJournal journal_;  // of synced in-place updates
  bool tableRepaired_ = false;
  std::vector<std::unique_ptr<MdxFile>> files_;
  TagHandle selected_ = kNoTag;
  MdxCursor cursor_;
  bool cursorValid_ = false;

  std::uint32_t recno_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  std::string record_;  // record buffer of the current row
  std::string disk_;    // the row as last read or written
  bool changed_ = false;
  bool appending_ = false;
};

}  // namespace morv::dbf
