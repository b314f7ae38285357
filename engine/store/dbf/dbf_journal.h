// The row journal beside a table (same name, extension ".dbj"): the one
// record that a synced update is rewriting in place, before and after.
//
// A record rewritten in place is not atomic: a power cut while it is on its
// way to the disk can leave part of the new record over the old one.  Before
// the rewrite, DbfEngine::flush saves both images here and syncs them; after
// a power cut the next writable open finds a row that is neither image and
// puts the old one back (the index files, marked before the rewrite, are
// then checked as after any repair).  A row holding its new image is a
// finished update, so an entry is never cleared on the disk in a synced way:
// clearing it only saves work at the next open.
//
//   OFFSET  SIZE  MEANING
//   0       8     magic "MORVRJ01"; zeros when the entry is cleared
//   8       4     record number, little-endian
//   12      4     record length L, little-endian
//   16      4     FNV-1a checksum of bytes 8..15 and both images
//   20      L     the record before the update
//   20+L    L     the record after it
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/store/dbf/dbf_status.h"
#include "platform/file.h"

namespace morv::dbf {

class DbfTable;

inline constexpr char kJournalExtension[] = "dbj";
inline constexpr std::size_t kJournalMagicSize = 8;
inline constexpr char kJournalMagic[kJournalMagicSize + 1] = "MORVRJ01";
inline constexpr std::size_t kJournalRecno = 8;
inline constexpr std::size_t kJournalLength = 12;
inline constexpr std::size_t kJournalChecksum = 16;
inline constexpr std::size_t kJournalHeaderSize = 20;

class RowJournal {
 public:
  // Saves the images of record `recno` and syncs them.  The first save of
  // an open table opens (or creates) the journal; a new journal's name is
  // synced into its folder.
  DbfStatus save(const std::string& tablePath, std::uint32_t recno, std::string_view before,
                 std::string_view after);
  // Clears the saved entry (not synced, see above).
  void clear();
  void close();

  // At a writable open: puts back the old image of a row that a power cut
  // left torn.  `*restored` is set when it did (the caller then checks the
  // index files); `*note` describes it.
  static DbfStatus recover(DbfTable& table, bool* restored, std::string* note);

 private:
  platform::File file_;
};

}  // namespace morv::dbf
