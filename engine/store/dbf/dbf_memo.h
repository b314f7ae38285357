// The memo file (.dbt) of a table: long texts kept outside the record, each
// referred to from its memo column by the number of its first block.
//
// New memo files are written in the dBASE III form (512-byte blocks, text
// ended by two 0x1A bytes), which every common reader understands; files in
// the dBASE IV form (length-prefixed blocks) are read and appended to in their
// own form.  Space is never reused: a changed memo is written again at the
// end of the file, and the old blocks are simply no longer referred to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/store/dbf/dbf_status.h"
#include "platform/file.h"

namespace morv::dbf {

enum class MemoKind { kDbase3, kDbase4 };

class DbfMemo {
 public:
  // Creates (or overwrites) an empty memo file.  `tableBase` is the table's
  // base name, recorded in dBASE IV files.
  static DbfStatus create(std::string_view path, MemoKind kind, std::string_view tableBase,
                          DbfMemo* out);
  // Opens an existing memo file.  `kind` is what the table's version byte
  // says; a dBASE IV table whose memo file is marked as dBASE III is read as
  // dBASE III, as other readers do.
  static DbfStatus open(std::string_view path, MemoKind kind, bool readOnly, DbfMemo* out);

  bool isOpen() const { return file_.isOpen(); }
  MemoKind kind() const { return kind_; }

  // Reads the memo starting at `block` into `out`.  Block 0 means "no memo"
  // and gives an empty text.  A block beyond the file or a damaged block is
  // kCorrupt; `out` is then empty.
  DbfStatus read(std::uint32_t block, std::string* out);

  // Appends `text` as a new memo and returns its first block.  The blocks are
  // written before the header's free-block pointer moves past them, and the
  // caller puts the block number into the record only afterwards, so a crash
  // never leaves a record pointing at an unwritten memo.  A dBASE III memo
  // cannot hold the byte 0x1A (it ends the text); such bytes are written as
  // blanks.  An empty text gives block 0 and writes nothing.
  DbfStatus write(std::string_view text, std::uint32_t* block);

  // Syncs the file when a memo was written since the last sync (a row must
  // never reach the disk before the memo it points to).
  DbfStatus sync();
  void close();

 private:
  platform::File file_;
  MemoKind kind_ = MemoKind::kDbase3;
  std::uint32_t blockSize_ = 512;
  bool readOnly_ = false;
  bool dirty_ = false;  // written since the last sync
};

}  // namespace morv::dbf
