/*
 * Keeps a one-entry journal file beside a table so that a row left half-written can be put back.
 * save writes a header (magic, record number, image length, checksum) followed by the row's before
 * and after images at offset 0 and syncs it. clear zeroes the magic so the entry is ignored
 * afterwards. recover reads the file and writes the before image back only when the entry is whole
 * and the row on disk matches neither image.
 */
#include "engine/store/dbf/dbf_journal.h"

#include <cstring>

#include "engine/store/dbf/dbf_table.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv::dbf {

namespace {

// 32-bit FNV-1a step over `bytes`, continuing from `hash` so several pieces can be chained.
std::uint32_t fnv1a(std::uint32_t hash, std::string_view bytes) {
  for (char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::uint32_t checksumOf(std::string_view numbers, std::string_view before,
                         std::string_view after) {
  // Starts from the FNV-1a offset basis and covers the header numbers, then the before image, then
  // the after image, in that order.
  return fnv1a(fnv1a(fnv1a(2166136261u, numbers), before), after);
}

}  // namespace

DbfStatus RowJournal::save(const std::string& tablePath, std::uint32_t recno,
                           std::string_view before, std::string_view after) {
  // Both images must have one length, stored once in the header.
  if (before.size() != after.size() || before.size() > 0xFFFFu) {
    return DbfStatus(DbfCode::kInvalid, "journal images differ in size");
  }
  if (!file_.isOpen()) {
    const std::string path = companionPath(tablePath, kJournalExtension);
    const bool existed = platform::fileExists(path);
    platform::Status ps = platform::File::open(path, platform::Access::kReadWrite,
                                               platform::Share::kReadWrite,
                                               platform::Disposition::kOpenAlways, &file_);
    if (!ps) return DbfStatus::fromPlatform(ps);
    // A newly created file is only durable once its folder is synced; on failure the file is
    // closed so the next save tries again.
    if (!existed) {
      ps = platform::syncFolder(platform::folderOf(path));
      if (!ps) {
        (void)file_.close();
        return DbfStatus::fromPlatform(ps);
      }
    }
  }
  std::uint8_t head[kJournalHeaderSize] = {};
  std::memcpy(head, kJournalMagic, kJournalMagicSize);
  storeLe32(head + kJournalRecno, recno);
  storeLe32(head + kJournalLength, static_cast<std::uint32_t>(before.size()));
  std::string entry(head, head + kJournalHeaderSize);
  // The checksum covers the 8 header bytes from the record-number field, taken before the checksum
  // field itself is filled in.
  const std::uint32_t sum =
      checksumOf(std::string_view(entry).substr(kJournalRecno, 8), before, after);
  storeLe32(head + kJournalChecksum, sum);
  entry.assign(head, head + kJournalHeaderSize);
  entry.append(before);
  entry.append(after);
  // Each save overwrites the previous entry at offset 0, and is synced before returning.
  platform::Status ps = file_.writeAt(0, entry.data(), entry.size());
  if (ps) ps = file_.sync();
  return DbfStatus::fromPlatform(ps);
}

void RowJournal::clear() {
  if (!file_.isOpen()) return;
  const char zeros[kJournalMagicSize] = {};
  (void)file_.writeAt(0, zeros, sizeof zeros);  // best effort: a stale entry is harmless
}

void RowJournal::close() {
  if (file_.isOpen()) (void)file_.close();  // nothing of it needs to be durable
}

DbfStatus RowJournal::recover(DbfTable& table, bool* restored, std::string* note) {
  *restored = false;
  note->clear();
  const std::string path = companionPath(table.path(), kJournalExtension);
  if (table.readOnly() || !platform::fileExists(path)) return DbfStatus::ok();
  std::string bytes;
  platform::Status ps = platform::readWholeFile(path, &bytes);
  if (!ps) return DbfStatus::fromPlatform(ps);
  if (bytes.size() < kJournalHeaderSize ||
      std::memcmp(bytes.data(), kJournalMagic, kJournalMagicSize) != 0) {
    return DbfStatus::ok();  // cleared, or never saved whole
  }
  std::uint8_t head[kJournalHeaderSize];
  std::memcpy(head, bytes.data(), kJournalHeaderSize);
  const std::uint32_t recno = loadLe32(head + kJournalRecno);
  const std::size_t length = loadLe32(head + kJournalLength);
  // An entry for another record length, or one too short to hold both images, is ignored.
  if (length != table.recordLength() || bytes.size() < kJournalHeaderSize + 2 * length) {
    return DbfStatus::ok();
  }
  const std::string_view before = std::string_view(bytes).substr(kJournalHeaderSize, length);
  const std::string_view after =
      std::string_view(bytes).substr(kJournalHeaderSize + length, length);
  if (checksumOf(std::string_view(bytes).substr(kJournalRecno, 8), before, after) !=
      loadLe32(head + kJournalChecksum)) {
    return DbfStatus::ok();  // the save was cut short: the row was not touched
  }
  if (recno == 0 || recno > table.recordCount()) return DbfStatus::ok();
  std::string row;
  DbfStatus s = table.readRecord(recno, &row);
  if (!s) return s;
  // A row equal to either image was not torn, so nothing needs to be written back.
  if (row == before || row == after) return DbfStatus::ok();
  s = table.writeRecord(recno, before);
  if (s) s = table.syncTable();
  if (!s) return s;
  *restored = true;
  *note = "record " + std::to_string(recno) + " of " + table.path() +
          " was cut short by an update; its previous content was put back";
  return DbfStatus::ok();
}

}  // namespace morv::dbf
