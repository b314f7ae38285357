// Table file reading and writing; see dbf_table.h.
#include "engine/store/dbf/dbf_table.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/store/dbf/dbf_format.h"
#include "platform/clock.h"
#include "platform/path.h"

namespace morv::dbf {

namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

// Uppercases ASCII letters only, whatever the locale; every other byte passes through unchanged.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// A column name is 1 to kMaxFieldName characters, begins with a letter and continues with letters,
// digits or underscores, in either case.
bool validFieldName(std::string_view name) {
  if (name.empty() || name.size() > table::kMaxFieldName) return false;
  char first = upperAscii(name[0]);
  if (first < 'A' || first > 'Z') return false;
  for (char c : name) {
    char u = upperAscii(c);
    if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')) return false;
  }
  return true;
}

// Checks one column definition; the type letter is matched in either case, and the widths of M, D
// and L columns are not checked because create sets them itself.
DbfStatus checkFieldDef(const DbfFieldDef& f) {
  auto bad = [&](const char* what) {
    return DbfStatus(DbfCode::kInvalid, std::string(what) + ": " + f.name);
  };
  if (!validFieldName(f.name)) return bad("bad column name");
  switch (upperAscii(f.type)) {
    case 'C':
      if (f.width < 1 || f.width > table::kMaxCharWidth) return bad("bad width of text column");
      return DbfStatus::ok();
    case 'N':
    case 'F':
      if (f.width < 1 || f.width > 255) return bad("bad width of numeric column");
      // Decimals of 0 suit any width; otherwise at most width - 2 are allowed, so width 5 takes at
      // most 3 decimals and width 2 takes none.
      if (f.decimals < 0 || (f.decimals > 0 && f.decimals > f.width - 2)) {
        return bad("bad decimals of numeric column");
      }
      return DbfStatus::ok();
    case 'M':
    case 'D':
    case 'L':
      return DbfStatus::ok();
    default:
      return bad("unsupported column type");
  }
}

// Stores today's date as three bytes: years since 1900, month 1 to 12, day of the month.
void putDate(std::uint8_t* p) {
  std::tm now = platform::localTime(platform::calendarSeconds());
  p[0] = static_cast<std::uint8_t>(now.tm_year);  // years since 1900
  p[1] = static_cast<std::uint8_t>(now.tm_mon + 1);
  p[2] = static_cast<std::uint8_t>(now.tm_mday);
}

// Unlike a read that demands every byte, this reports how many bytes came back in `done` and
// leaves short reads for the caller to judge.
DbfStatus readAll(File& file, std::int64_t offset, void* buffer, std::size_t size,
                  std::size_t* done) {
  return DbfStatus::fromPlatform(file.readAt(offset, buffer, size, done));
}

}  // namespace

// Adds ".dbf" only when the path has no extension at all; a path such as "orders.old" is kept as
// it is.
std::string tablePathOf(std::string_view path) {
  std::string p(path);
  if (platform::extensionOf(p).empty()) p += ".dbf";
  return p;
}

// Builds the path of a file beside the table with the same base name and `ext` as its extension.
std::string companionPath(std::string_view path, std::string_view ext) {
  std::string folder = platform::folderOf(path);
  return folder + platform::baseNameOf(path) + "." + std::string(ext);
}

std::string DbfTable::baseName() const { return platform::baseNameOf(path_); }

// Every definition is checked before any file is touched, so bad columns create nothing.
DbfStatus DbfTable::create(std::string_view path, const std::vector<DbfFieldDef>& defs,
                           std::uint8_t languageId, DbfTable* out) {
  out->close();
  if (defs.empty()) return DbfStatus(DbfCode::kInvalid, "a table needs at least one column");
  if (defs.size() > table::kMaxFields) {
    return DbfStatus(DbfCode::kInvalid,
                     "too many columns for a dBASE table: " + std::to_string(defs.size()));
  }
  std::vector<DbfField> fields;
  std::set<std::string> names;
  // The record length starts at 1 for the deletion flag, so the first column sits at offset 1 of
  // each record.
  std::size_t recordLength = 1;
  bool hasMemo = false;
  for (const DbfFieldDef& def : defs) {
    DbfStatus s = checkFieldDef(def);
    if (!s) return s;
    DbfField f;
    // Names are uppercased before the duplicate check, so "Name" and "NAME" clash.
    for (char c : def.name) f.name.push_back(upperAscii(c));
    if (!names.insert(f.name).second) {
      return DbfStatus(DbfCode::kInvalid, "duplicate column name: " + f.name);
    }
    f.type = upperAscii(def.type);
    f.width = def.width;
    // Decimals are kept only for N and F columns; the fixed widths below override whatever width
    // was asked for.
    f.decimals = (f.type == 'N' || f.type == 'F') ? def.decimals : 0;
    if (f.type == 'M') f.width = table::kMemoWidth;
    if (f.type == 'D') f.width = 8;
    if (f.type == 'L') f.width = 1;
    if (f.type == 'M') hasMemo = true;
    f.offset = recordLength;
    recordLength += std::size_t(f.width);
    fields.push_back(f);
  }
  if (recordLength > table::kMaxRecordLength) {
    return DbfStatus(DbfCode::kInvalid,
                     "record too long for a dBASE table: " + std::to_string(recordLength));
  }
  // The header is the fixed part, one descriptor per column and one terminator byte; three columns
  // give kHeaderSize + 3 * kDescriptorSize + 1.
  std::size_t headerLength = table::kHeaderSize + fields.size() * table::kDescriptorSize + 1;

  // One byte beyond the header holds the end-of-file marker, since a new table has no rows before
  // it.
  std::vector<std::uint8_t> bytes(headerLength + 1, 0);
  bytes[table::kVersion] = hasMemo ? table::kVersionMemo3 : table::kVersionPlain;
  putDate(&bytes[table::kDate]);
  storeLe32(&bytes[table::kRecordCount], 0);
  storeLe16(&bytes[table::kHeaderLength], static_cast<std::uint16_t>(headerLength));
  storeLe16(&bytes[table::kRecordLength], static_cast<std::uint16_t>(recordLength));
  bytes[table::kLanguage] = languageId;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::uint8_t* d = &bytes[table::kHeaderSize + i * table::kDescriptorSize];
    std::memcpy(d + table::kFieldName, fields[i].name.data(), fields[i].name.size());
    d[table::kFieldType] = static_cast<std::uint8_t>(fields[i].type);
    d[table::kFieldWidth] = static_cast<std::uint8_t>(fields[i].width);
    d[table::kFieldDecimals] = static_cast<std::uint8_t>(fields[i].decimals);
  }
  bytes[headerLength - 1] = table::kHeaderEnd;
  bytes[headerLength] = table::kEndOfFile;

  std::string fullPath = tablePathOf(path);
  DbfTable t;
  // The memo file goes first: a table that names memo columns is only
  // usable once its memo file exists.
  if (hasMemo) {
    DbfStatus s = DbfMemo::create(companionPath(fullPath, "dbt"), MemoKind::kDbase3,
                                  platform::baseNameOf(fullPath), &t.memo_);
    if (!s) return s;
  }
  platform::Status ps = File::open(fullPath, Access::kReadWrite, Share::kReadWrite,
                                   Disposition::kCreateAlways, &t.file_);
  if (!ps) return DbfStatus::fromPlatform(ps);
  // The header and the marker go out in one write; nothing is synced here.
  ps = t.file_.writeAt(0, bytes.data(), bytes.size());
  if (!ps) return DbfStatus::fromPlatform(ps);
  // The new table is handed to `out` only after both files are written, so a failure leaves `out`
  // closed.
  t.path_ = fullPath;
  t.readOnly_ = false;
  t.languageId_ = languageId;
  t.fields_ = std::move(fields);
  t.headerLength_ = headerLength;
  t.recordLength_ = recordLength;
  t.count_ = 0;
  *out = std::move(t);
  return DbfStatus::ok();
}

// `note` is emptied first and receives a description of any repair checkCount makes.
DbfStatus DbfTable::open(std::string_view path, bool readOnly, DbfTable* out, std::string* note) {
  out->close();
  note->clear();
  std::string fullPath = tablePathOf(path);
  DbfTable t;
  platform::Status ps = File::open(fullPath, readOnly ? Access::kRead : Access::kReadWrite,
                                   Share::kReadWrite, Disposition::kOpenExisting, &t.file_);
  if (!ps) return DbfStatus::fromPlatform(ps);
  t.path_ = fullPath;
  t.readOnly_ = readOnly;
  auto corrupt = [&](const std::string& why) {
    return DbfStatus(DbfCode::kCorrupt, why + ": " + t.file_.nativePath());
  };

  std::int64_t size = 0;
  ps = t.file_.size(&size);
  if (!ps) return DbfStatus::fromPlatform(ps);
  std::uint8_t head[table::kHeaderSize];
  std::size_t done = 0;
  DbfStatus s = readAll(t.file_, 0, head, sizeof head, &done);
  if (!s) return s;
  if (done < sizeof head) return corrupt("table file too short for its header");
  std::uint8_t version = head[table::kVersion];
  // Only the low three bits of the version byte are checked (they must be 3); the higher bits
  // differ, for example between the memo and plain versions.
  if ((version & 0x07) != 3) {
    return DbfStatus(DbfCode::kUnsupported,
                     "unsupported table version " + std::to_string(version) + ": " +
                         t.file_.nativePath());
  }
  if (head[table::kEncrypted] != 0) {
    return DbfStatus(DbfCode::kUnsupported, "encrypted table: " + t.file_.nativePath());
  }
  t.headerLength_ = loadLe16(&head[table::kHeaderLength]);
  t.recordLength_ = loadLe16(&head[table::kRecordLength]);
  t.languageId_ = head[table::kLanguage];
  // The header must hold at least one descriptor and the terminator and must fit inside the file.
  if (t.headerLength_ < table::kHeaderSize + table::kDescriptorSize + 1 ||
      std::int64_t(t.headerLength_) > size) {
    return corrupt("bad header length");
  }
  // At least the deletion flag and one byte of column.
  if (t.recordLength_ < 2) return corrupt("bad record length");

  std::vector<std::uint8_t> desc(t.headerLength_ - table::kHeaderSize);
  s = readAll(t.file_, table::kHeaderSize, desc.data(), desc.size(), &done);
  if (!s) return s;
  if (done < desc.size()) return corrupt("table header cut short");
  std::size_t offset = 1;
  bool hasMemo = false;
  std::set<std::string> names;
  // Stops at the terminator byte or when a whole descriptor no longer fits in what was read.
  for (std::size_t pos = 0; pos + table::kDescriptorSize <= desc.size();
       pos += table::kDescriptorSize) {
    const std::uint8_t* d = &desc[pos];
    if (d[0] == table::kHeaderEnd) break;
    DbfField f;
    // A name ends at its first NUL byte or after kFieldNameSize bytes.
    for (std::size_t i = 0; i < table::kFieldNameSize && d[table::kFieldName + i] != 0; ++i) {
      f.name.push_back(upperAscii(char(d[table::kFieldName + i])));
    }
    f.type = upperAscii(char(d[table::kFieldType]));
    f.width = d[table::kFieldWidth];
    f.decimals = d[table::kFieldDecimals];
    if (f.name.empty() || f.width == 0) return corrupt("bad column descriptor");
    if (std::string("CNFMDL").find(f.type) == std::string::npos) {
      // Unknown column types are read and written as plain text.
      f.type = f.type == 0 ? 'C' : f.type;
    }
    if (f.type == 'M') hasMemo = true;
    names.insert(f.name);
    f.offset = offset;
    offset += std::size_t(f.width);
    t.fields_.push_back(f);
  }
  if (t.fields_.empty()) return corrupt("table without columns");
  // The column widths plus the flag byte must add up to the stored record length exactly.
  if (offset != t.recordLength_) return corrupt("record length disagrees with the columns");
  t.count_ = loadLe32(&head[table::kRecordCount]);

  if (hasMemo) {
    // The version byte picks the memo form: kVersionMemo3 or kVersionPlain mean dBASE III, any
    // other means dBASE IV; DbfMemo::open may still switch a dBASE IV file to dBASE III.
    MemoKind kind = version == table::kVersionMemo3 || version == table::kVersionPlain
                        ? MemoKind::kDbase3
                        : MemoKind::kDbase4;
    s = DbfMemo::open(companionPath(fullPath, "dbt"), kind, readOnly, &t.memo_);
    if (!s) return s;
  }

  // Check the record count against the file size under the append lock, so
  // that an append in progress elsewhere is not mistaken for damage.
  s = readOnly ? DbfStatus::fromPlatform(t.file_.lockRange(table::kLockAppend, 1, false, true))
               : t.lockAppend(true);
  if (!s) return s;
  s = t.checkCount(note);
  (void)t.file_.unlockRange(table::kLockAppend, 1);  // closing would release it as well
  if (!s) return s;
  *out = std::move(t);
  return DbfStatus::ok();
}

// Compares the header's count with the whole records the file size allows. For example header
// length 100, record length 50 and size 351 give complete = 251 / 50 = 5; a header count of 3 then
// checks rows 4 and 5.
DbfStatus DbfTable::checkCount(std::string* note) {
  std::int64_t size = 0;
  platform::Status ps = file_.size(&size);
  if (!ps) return DbfStatus::fromPlatform(ps);
  std::uint32_t header = count_;
  std::uint64_t complete =
      size > std::int64_t(headerLength_) ? std::uint64_t(size - std::int64_t(headerLength_)) /
                                               recordLength_
                                         : 0;
  // Clamped so the count still fits the 32-bit header field.
  if (complete > 0xFFFFFFFFull) complete = 0xFFFFFFFFull;
  std::uint32_t actual = header;
  // A header that counts more rows than the file holds yields to the file: header 7 with 5
  // complete rows gives 5.
  if (std::uint64_t(header) > complete) {
    actual = static_cast<std::uint32_t>(complete);
  } else if (std::uint64_t(header) < complete) {
    // Records after the counted ones are taken only while they look like
    // records (a deletion flag, and no NUL byte, which no column holds), so
    // bytes after an end-of-file marker that some other writer left, or the
    // zeros of a write a killed process left cut at a page boundary, are not
    // mistaken for rows.
    std::string record(recordLength_, '\0');
    while (std::uint64_t(actual) < complete) {
      std::size_t done = 0;
      DbfStatus s = readAll(file_, std::int64_t(headerLength_) +
                                       std::int64_t(actual) * std::int64_t(recordLength_),
                            record.data(), record.size(), &done);
      if (!s) return s;
      const auto flag = static_cast<std::uint8_t>(record[0]);
      if (done != record.size() ||
          (flag != std::uint8_t(table::kActive) && flag != std::uint8_t(table::kDeleted)) ||
          record.find('\0') != std::string::npos) {
        break;
      }
      ++actual;
    }
  }
  // Offset just past the last counted row, where the end-of-file marker belongs.
  const std::int64_t rowsEnd =
      std::int64_t(headerLength_) + std::int64_t(actual) * std::int64_t(recordLength_);
  if (actual == header) {
    // Bytes after the last row are left alone (another writer's), unless
    // they hold NUL bytes: the zeros up to a page boundary of a write that a
    // killed process left cut short.  Those are cut away with the part of
    // the row before them, so that the next append writes where they began.
    constexpr std::int64_t kTrailingLimit = 64 * 1024;
    // Nothing is trimmed on a read-only open, when at most the marker byte follows the rows, or
    // when more than 64 KiB follows.
    if (readOnly_ || size <= rowsEnd + 1 || size - rowsEnd > kTrailingLimit) {
      return DbfStatus::ok();
    }
    std::string trailing(static_cast<std::size_t>(size - rowsEnd), '\0');
    std::size_t done = 0;
    DbfStatus r = readAll(file_, rowsEnd, trailing.data(), trailing.size(), &done);
    if (!r) return r;
    // Trailing bytes without a NUL are kept; only NUL bytes mark a cut write.
    if (trailing.find('\0') == std::string::npos) return DbfStatus::ok();
    *note = "table " + file_.nativePath() + " holds " + std::to_string(size - rowsEnd - 1) +
            " bytes of a cut write after its last row; cut back";
    // Cut back to the row end, then the marker is written there, leaving the file one byte past
    // the rows.
    ps = file_.resize(rowsEnd);
    if (!ps) return DbfStatus::fromPlatform(ps);
    std::uint8_t eof = table::kEndOfFile;
    ps = file_.writeAt(rowsEnd, &eof, 1);
    return DbfStatus::fromPlatform(ps);
  }
  *note = "record count " + std::to_string(header) + " in the header of " + file_.nativePath() +
          " disagrees with the file size; " + std::to_string(actual) + " records counted";
  // count_ is corrected even for a read-only open so reads stay within whole rows; the file and
  // header are only changed when writable.
  count_ = actual;
  if (readOnly_) return DbfStatus::ok();
  // The rows end with the marker; anything a cut write left after them goes.
  if (size > rowsEnd + 1) {
    ps = file_.resize(rowsEnd + 1);
    if (!ps) return DbfStatus::fromPlatform(ps);
  }
  std::uint8_t eof = table::kEndOfFile;
  ps = file_.writeAt(rowsEnd, &eof, 1);
  if (!ps) return DbfStatus::fromPlatform(ps);
  // The corrected count is stored with today's date.
  return writeHeaderCount();
}

void DbfTable::close() {
  memo_.close();
  if (file_.isOpen()) (void)file_.close();  // every write went out at once
  fields_.clear();
  count_ = 0;
}

// Case-insensitive; gives the first match, or -1 when no column has the name.
int DbfTable::findField(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (platform::equalsIgnoreCase(fields_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

// Reloads the header count, which another program's append may have raised, and takes the smaller
// of it and the whole rows the file holds, so a row still being written is not read; nothing is
// repaired here.
DbfStatus DbfTable::refreshCount() {
  if (!file_.isOpen()) return DbfStatus(DbfCode::kNotOpen, "table is not open");
  std::uint8_t bytes[4];
  std::size_t done = 0;
  DbfStatus s = readAll(file_, table::kRecordCount, bytes, 4, &done);
  if (!s) return s;
  if (done != 4) return DbfStatus(DbfCode::kCorrupt, "table header cut: " + file_.nativePath());
  std::uint32_t header = loadLe32(bytes);
  std::int64_t size = 0;
  platform::Status ps = file_.size(&size);
  if (!ps) return DbfStatus::fromPlatform(ps);
  std::uint64_t complete =
      size > std::int64_t(headerLength_)
          ? std::uint64_t(size - std::int64_t(headerLength_)) / recordLength_
          : 0;
  count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(header, complete));
  return DbfStatus::ok();
}

// Record numbers start at 1; record n lies at headerLength_ + (n - 1) * recordLength_, so record 1
// starts right after the header.
DbfStatus DbfTable::readRecord(std::uint32_t recno, std::string* out) {
  if (!file_.isOpen()) return DbfStatus(DbfCode::kNotOpen, "table is not open");
  if (recno == 0 || recno > count_) {
    return DbfStatus(DbfCode::kInvalid, "no record " + std::to_string(recno));
  }
  out->resize(recordLength_);
  std::size_t done = 0;
  DbfStatus s = readAll(file_,
                        std::int64_t(headerLength_) + std::int64_t(recno - 1) * std::int64_t(recordLength_),
                        out->data(), recordLength_, &done);
  if (!s) return s;
  if (done != recordLength_) {
    return DbfStatus(DbfCode::kCorrupt, "record " + std::to_string(recno) + " cut short in " +
                                            file_.nativePath());
  }
  return DbfStatus::ok();
}

// Only rows already counted can be rewritten, and the record must be exactly recordLength_ bytes;
// nothing is synced here.
DbfStatus DbfTable::writeRecord(std::uint32_t recno, std::string_view record) {
  if (!file_.isOpen()) return DbfStatus(DbfCode::kNotOpen, "table is not open");
  if (readOnly_) return DbfStatus(DbfCode::kInvalid, "table is read-only");
  if (recno == 0 || recno > count_ || record.size() != recordLength_) {
    return DbfStatus(DbfCode::kInvalid, "no record " + std::to_string(recno));
  }
  return DbfStatus::fromPlatform(file_.writeAt(
      std::int64_t(headerLength_) + std::int64_t(recno - 1) * std::int64_t(recordLength_),
      record.data(), record.size()));
}

// The row and a fresh end-of-file marker are written after the last counted row, then
// `beforeCount` runs, and only then does the header count include the row. A failure before the
// count moves leaves bytes past the counted rows, which checkCount judges at the next open.
DbfStatus DbfTable::appendRecord(std::string_view record,
                                 const std::function<DbfStatus()>& beforeCount,
                                 std::uint32_t* recno) {
  if (!file_.isOpen()) return DbfStatus(DbfCode::kNotOpen, "table is not open");
  if (readOnly_) return DbfStatus(DbfCode::kInvalid, "table is read-only");
  if (record.size() != recordLength_) return DbfStatus(DbfCode::kInvalid, "bad record size");
  // A 32-bit count cannot grow past this.
  if (count_ == 0xFFFFFFFFu) return DbfStatus(DbfCode::kInvalid, "table full");
  std::string bytes(record);
  bytes.push_back(char(table::kEndOfFile));
  DbfStatus s = DbfStatus::fromPlatform(file_.writeAt(
      std::int64_t(headerLength_) + std::int64_t(count_) * std::int64_t(recordLength_),
      bytes.data(), bytes.size()));
  if (!s) return s;
  if (beforeCount) {
    s = beforeCount();
    if (!s) return s;
  }
  ++count_;
  s = writeHeaderCount();
  // If the header write fails, count_ goes back to match what the header still says.
  if (!s) {
    --count_;
    return s;
  }
  *recno = count_;
  return DbfStatus::ok();
}

DbfStatus DbfTable::writeHeaderCount() {
  // Writing seven bytes from kDate relies on the record count following the three date bytes
  // directly in the header.
  std::uint8_t bytes[7];  // date (3 bytes) and record count, written together
  putDate(bytes);
  storeLe32(bytes + 3, count_);
  return DbfStatus::fromPlatform(file_.writeAt(table::kDate, bytes, sizeof bytes));
}

// Each record locks its own byte, counting down from kLockBase, so record 1 locks the byte just
// below it; record 0 is refused.
DbfStatus DbfTable::lockRecord(std::uint32_t recno, bool wait) {
  if (recno == 0) return DbfStatus(DbfCode::kInvalid, "no record 0");
  return DbfStatus::fromPlatform(file_.lockRange(table::kLockBase - recno, 1, true, wait));
}
DbfStatus DbfTable::unlockRecord(std::uint32_t recno) {
  // Record 0 has no lock byte, so unlocking it succeeds without doing anything, matching
  // lockRecord's refusal.
  if (recno == 0) return DbfStatus::ok();
  return DbfStatus::fromPlatform(file_.unlockRange(table::kLockBase - recno, 1));
}
DbfStatus DbfTable::lockAppend(bool wait) {
  return DbfStatus::fromPlatform(file_.lockRange(table::kLockAppend, 1, true, wait));
}
DbfStatus DbfTable::unlockAppend() {
  return DbfStatus::fromPlatform(file_.unlockRange(table::kLockAppend, 1));
}
DbfStatus DbfTable::lockTable(bool wait) {
  return DbfStatus::fromPlatform(
      file_.lockRange(table::kLockTableStart, table::kLockTableLength, true, wait));
}
DbfStatus DbfTable::unlockTable() {
  return DbfStatus::fromPlatform(
      file_.unlockRange(table::kLockTableStart, table::kLockTableLength));
}

// The memo goes to disk before the table, so a row never reaches the disk ahead of the memo it
// points to.
DbfStatus DbfTable::sync() {
  DbfStatus s = syncMemo();
  if (!s) return s;
  return syncTable();
}

DbfStatus DbfTable::syncTable() {
  // A closed or read-only table has nothing to flush.
  if (!file_.isOpen() || readOnly_) return DbfStatus::ok();
  return DbfStatus::fromPlatform(file_.sync());
}

DbfStatus DbfTable::syncMemo() {
  if (!file_.isOpen() || readOnly_) return DbfStatus::ok();
  return memo_.sync();
}

}  // namespace morv::dbf
