// Memo file reading and appending; see dbf_memo.h.
#include "engine/store/dbf/dbf_memo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/store/dbf/dbf_format.h"

namespace morv::dbf {

namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

// Reads exactly `size` bytes at `offset`; a short read (the file ends first) becomes kCorrupt
// rather than a platform error, since every caller reads a part the format requires to be there.
DbfStatus readExact(File& file, std::int64_t offset, void* buffer, std::size_t size) {
  std::size_t done = 0;
  platform::Status s = file.readAt(offset, buffer, size, &done);
  if (!s) return DbfStatus::fromPlatform(s);
  if (done != size) {
    return DbfStatus(DbfCode::kCorrupt, "memo file too short: " + file.nativePath());
  }
  return DbfStatus::ok();
}

// Holds the memo file's update lock for one append.
class MemoLock {
 public:
  // The third and fourth arguments ask for an exclusive lock and wait for it, as
  // DbfTable::lockAppend does; a refusal is kept in held_ rather than reported here, so write can
  // answer kLocked and the destructor knows whether there is anything to release.
  explicit MemoLock(File& file) : file_(file) {
    held_ = file_.lockRange(memo::kLock, 1, true, true).isOk();
  }
  // Releases only a lock the constructor actually got; the unlock result is dropped because a
  // destructor has no way to report it.
  ~MemoLock() {
    if (held_) (void)file_.unlockRange(memo::kLock, 1);  // closing drops it anyway
  }
  bool held() const { return held_; }

 private:
  File& file_;
  bool held_ = false;
};

}  // namespace

// `out` is closed first, so any failure leaves it closed, and its members are set only after the
// header is written. The header is one whole block of zeros plus the fields below.
DbfStatus DbfMemo::create(std::string_view path, MemoKind kind, std::string_view tableBase,
                          DbfMemo* out) {
  out->close();
  File file;
  platform::Status s =
      File::open(path, Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways, &file);
  if (!s) return DbfStatus::fromPlatform(s);
  std::vector<std::uint8_t> header(memo::kBlockSize, 0);
  // The next free block starts at 1 because block 0 is the header and a block number of 0 in a
  // record means "no memo", so the first memo lands right after the header.
  storeLe32(&header[memo::kNextBlock], 1);
  if (kind == MemoKind::kDbase3) {
    header[memo::kVersion3] = memo::kVersion3Byte;
  } else {
    // The table name is cut to kName4Size bytes; a shorter name leaves the rest of that area zero.
    std::size_t n = std::min(tableBase.size(), memo::kName4Size);
    std::memcpy(&header[memo::kName4], tableBase.data(), n);
    header[memo::kMark4] = 0x02;
    header[memo::kMark4 + 1] = 0x01;
    storeLe16(&header[memo::kBlockSize4], memo::kBlockSize);
  }
  s = file.writeAt(0, header.data(), header.size());
  if (!s) return DbfStatus::fromPlatform(s);
  out->file_ = std::move(file);
  out->kind_ = kind;
  out->blockSize_ = memo::kBlockSize;
  out->readOnly_ = false;
  // The header is written but not synced here; marking the memo dirty makes the next sync() flush
  // it.
  out->dirty_ = true;
  return DbfStatus::ok();
}

DbfStatus DbfMemo::open(std::string_view path, MemoKind kind, bool readOnly, DbfMemo* out) {
  out->close();
  File file;
  platform::Status s = File::open(path, readOnly ? Access::kRead : Access::kReadWrite,
                                  Share::kReadWrite, Disposition::kOpenExisting, &file);
  if (!s) return DbfStatus::fromPlatform(s);
  std::uint8_t header[32];
  DbfStatus r = readExact(file, 0, header, sizeof header);
  if (!r) return r;
  std::uint32_t blockSize = memo::kBlockSize;
  // The header's own version byte overrules the table's: a dBASE IV table whose memo file carries
  // the dBASE III mark is read in the dBASE III form.
  if (kind == MemoKind::kDbase4 && header[memo::kVersion3] == memo::kVersion3Byte) {
    kind = MemoKind::kDbase3;
  }
  if (kind == MemoKind::kDbase4) {
    // A stored block size of 0 keeps the default; any size below two block headers is refused as
    // corrupt, before the file is handed to `out`.
    std::uint32_t size = loadLe16(&header[memo::kBlockSize4]);
    if (size != 0) blockSize = size;
    if (blockSize < memo::kBlockHeader4 * 2) {
      return DbfStatus(DbfCode::kCorrupt, "memo file has a bad block size: " + file.nativePath());
    }
  }
  out->file_ = std::move(file);
  out->kind_ = kind;
  out->blockSize_ = blockSize;
  out->readOnly_ = readOnly;
  out->dirty_ = false;
  return DbfStatus::ok();
}

// Block numbers are counted from the file start in blocks, so the byte offset is block *
// blockSize_; for example block 3 with 512-byte blocks starts at byte 1536.
DbfStatus DbfMemo::read(std::uint32_t block, std::string* out) {
  out->clear();
  if (!file_.isOpen()) return DbfStatus(DbfCode::kNotOpen, "memo file is not open");
  if (block == 0) return DbfStatus::ok();
  std::int64_t size = 0;
  platform::Status s = file_.size(&size);
  if (!s) return DbfStatus::fromPlatform(s);
  // The product is formed in 64 bits so a large block number cannot overflow before the comparison
  // with the file size.
  std::int64_t start = std::int64_t(block) * blockSize_;
  if (start >= size) {
    return DbfStatus(DbfCode::kCorrupt,
                     "memo block " + std::to_string(block) + " beyond the end of " +
                         file_.nativePath());
  }
  if (kind_ == MemoKind::kDbase4) {
    std::uint8_t head[memo::kBlockHeader4];
    DbfStatus r = readExact(file_, start, head, sizeof head);
    if (!r) return r;
    std::uint32_t length = loadLe32(&head[memo::kLength4]);
    // The dBASE IV checks run in order: the 0xFF 0xFF mark, a length that at least covers the
    // block header (so the subtraction after it cannot wrap), text no longer than kMaxMemo, and a
    // block that ends inside the file.
    if (head[0] != 0xFF || head[1] != 0xFF || length < memo::kBlockHeader4 ||
        length - memo::kBlockHeader4 > memo::kMaxMemo ||
        start + std::int64_t(length) > size) {
      return DbfStatus(DbfCode::kCorrupt, "damaged memo block " + std::to_string(block) +
                                              " in " + file_.nativePath());
    }
    out->resize(length - memo::kBlockHeader4);
    r = readExact(file_, start + std::int64_t(memo::kBlockHeader4), out->data(), out->size());
    // A failed read empties `out`, as the header promises for every failure.
    if (!r) out->clear();
    return r;
  }
  // dBASE III: read block by block until the terminator.
  std::vector<char> chunk(blockSize_);
  std::int64_t offset = start;
  while (offset < size) {
    // The last chunk is cut to the bytes left in the file, so a memo near the end never asks for
    // bytes past it.
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(blockSize_, size - offset));
    std::size_t done = 0;
    s = file_.readAt(offset, chunk.data(), want, &done);
    if (!s) {
      out->clear();
      return DbfStatus::fromPlatform(s);
    }
    // A read that returns nothing stops the loop; without this a zero-byte read would repeat
    // forever at the same offset.
    if (done == 0) break;
    // The first terminator byte ends the text; write puts two, but one is enough here.
    const char* end = static_cast<const char*>(std::memchr(chunk.data(), memo::kTerminator, done));
    if (end != nullptr) {
      out->append(chunk.data(), std::size_t(end - chunk.data()));
      return DbfStatus::ok();
    }
    out->append(chunk.data(), done);
    // The cap is checked after each chunk, so a memo with no terminator fails as kCorrupt once it
    // passes kMaxMemo (by at most one block) instead of reading on through the whole file.
    if (out->size() > memo::kMaxMemo) {
      out->clear();
      return DbfStatus(DbfCode::kCorrupt, "memo without end in " + file_.nativePath());
    }
    // Advances by what was actually read, which may be less than `want`.
    offset += std::int64_t(done);
  }
  // Reached the end of the file without a terminator: the text is what there is.
  return DbfStatus::ok();
}

DbfStatus DbfMemo::write(std::string_view text, std::uint32_t* block) {
  *block = 0;
  if (!file_.isOpen()) return DbfStatus(DbfCode::kNotOpen, "memo file is not open");
  if (readOnly_) return DbfStatus(DbfCode::kInvalid, "memo file is read-only");
  // An empty text gives block 0 and returns before the lock is taken, so nothing is written.
  if (text.empty()) return DbfStatus::ok();
  if (text.size() > memo::kMaxMemo) return DbfStatus(DbfCode::kInvalid, "memo text too long");
  // The lock is held until return, covering the read of the free-block pointer, the data write and
  // the pointer update, so two appends cannot be given the same blocks.
  MemoLock lock(file_);
  if (!lock.held()) return DbfStatus(DbfCode::kLocked, "cannot lock " + file_.nativePath());

  std::uint8_t head[4];
  DbfStatus r = readExact(file_, 0, head, sizeof head);
  if (!r) return r;
  // The pointer lives in the first four bytes of the header; 0 is read as 1 so the header block is
  // never written over.
  std::uint32_t next = std::max<std::uint32_t>(loadLe32(head), 1);
  // Never write over data that lies past the pointer (a pointer that went
  // backwards would make two memos share blocks).
  std::int64_t size = 0;
  platform::Status s = file_.size(&size);
  if (!s) return DbfStatus::fromPlatform(s);
  // The file size rounded up to whole blocks; for example 1300 bytes with 512-byte blocks gives 3,
  // so the memo goes no lower than block 3 (byte 1536) even if the pointer says less.
  std::uint32_t endBlock = static_cast<std::uint32_t>((size + blockSize_ - 1) / blockSize_);
  next = std::max(next, endBlock);

  std::vector<std::uint8_t> data;
  if (kind_ == MemoKind::kDbase4) {
    // A dBASE IV block starts FF FF, then the header size and a zero byte, then a length that
    // counts the header as well as the text.
    data.resize(memo::kBlockHeader4 + text.size());
    data[0] = 0xFF;
    data[1] = 0xFF;
    data[2] = static_cast<std::uint8_t>(memo::kBlockHeader4);
    data[3] = 0;
    storeLe32(&data[memo::kLength4], static_cast<std::uint32_t>(data.size()));
    std::memcpy(&data[memo::kBlockHeader4], text.data(), text.size());
  } else {
    data.assign(text.begin(), text.end());
    // 0x1A bytes inside the text become blanks, then two terminators end it.
    std::replace(data.begin(), data.end(), memo::kTerminator, std::uint8_t(' '));
    data.push_back(memo::kTerminator);
    data.push_back(memo::kTerminator);
  }
  // Blocks are rounded up; for example a 700-byte dBASE III text plus its two terminators is 702
  // bytes, which takes 2 blocks of 512.
  std::size_t blocks = (data.size() + blockSize_ - 1) / blockSize_;
  // Keeps (next + blocks) * blockSize_, the new end of the file, within 32 bits.
  if (std::uint64_t(next) + blocks > 0xFFFFFFFFull / blockSize_) {
    return DbfStatus(DbfCode::kInvalid, "memo file full: " + file_.nativePath());
  }
  // Zero padding to a whole number of blocks keeps the next memo on a block boundary.
  data.resize(blocks * blockSize_, 0);
  // Set before the write, so even a write that fails part way leaves sync() something to flush.
  dirty_ = true;
  s = file_.writeAt(std::int64_t(next) * blockSize_, data.data(), data.size());
  if (!s) return DbfStatus::fromPlatform(s);
  // The pointer moves past the new blocks only after they are written; `head` is reused to carry
  // it.
  storeLe32(head, next + static_cast<std::uint32_t>(blocks));
  s = file_.writeAt(0, head, sizeof head);
  if (!s) return DbfStatus::fromPlatform(s);
  *block = next;
  return DbfStatus::ok();
}

DbfStatus DbfMemo::sync() {
  // A closed, read-only or unchanged file needs no sync; dirty_ is cleared only when the sync
  // succeeds, so a failed sync is tried again next time.
  if (!file_.isOpen() || readOnly_ || !dirty_) return DbfStatus::ok();
  DbfStatus s = DbfStatus::fromPlatform(file_.sync());
  if (s) dirty_ = false;
  return s;
}

void DbfMemo::close() {
  if (file_.isOpen()) (void)file_.close();  // nothing is pending: every write went out at once
}

}  // namespace morv::dbf
