// Files and folders with the Windows semantics the engine relies on.
//
// Every path argument is a Windows-style path (see path.h) and is resolved
// without regard to case at the call.  Every call reports failure through a
// Status naming the path.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace morv::platform {

enum class Share {
  kReadWrite,  // ordinary open, others may open the file too
  kExclusive,  // no sharing: a second exclusive open fails as a sharing violation
};

enum class Disposition {
  kCreateAlways,     // create, or truncate an existing file
  kCreateNew,        // create; fail with kExists when the file exists
  kOpenAlways,       // open, or create when missing
  kOpenExisting,     // open; fail with kNotFound when missing
  kTruncateExisting  // open an existing file and cut it to zero length
};

enum class Access { kRead, kReadWrite };

enum class SeekFrom { kBegin, kCurrent, kEnd };

// An open file: a handle over a FileBackend of the Env current when it was
// opened (see env.h), with a file position and a read buffer of its own.
// Movable, not copyable; closes on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static Status open(std::string_view path, Access access, Share share,
                     Disposition disposition, File* out);

  bool isOpen() const { return backend_ != nullptr; }
  const std::string& nativePath() const { return native_; }

  // Sequential access at the file position.  `*done` receives the bytes
  // moved; a short read at end of file is not an error.
  Status read(void* buffer, std::size_t size, std::size_t* done);
  Status write(const void* buffer, std::size_t size);
  Status seek(std::int64_t offset, SeekFrom from, std::int64_t* position = nullptr);

  // Positioned access; the file position is not used or moved.
  Status readAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t* done);
  Status writeAt(std::int64_t offset, const void* buffer, std::size_t size);
  // Positioned read through a buffer of this handle, for many short reads
  // of a file that nothing else changes while it is open (the field values
  // of one input): a miss reads `window` bytes from the 4 KiB boundary at or
  // before `offset`, later reads inside them come from memory.  Writes and
  // size changes through this handle drop the buffer; a read longer than
  // half the window goes straight to the file.
  Status readAtBuffered(std::int64_t offset, void* buffer, std::size_t size, std::size_t* done,
                        std::size_t window = 16 * 1024);

  Status setEndOfFile();                 // cut or extend to the current position
  Status resize(std::int64_t size);
  Status size(std::int64_t* out) const;
  Status sync();                         // flush to stable storage
  Status close();

  // Byte-range locks (open-file-description locks, so that closing another
  // descriptor of the same file never drops them).  With `wait` false a lock
  // held elsewhere fails at once with kSharingViolation.
  Status lockRange(std::int64_t offset, std::int64_t length, bool exclusive, bool wait);
  Status unlockRange(std::int64_t offset, std::int64_t length);

  // True while the handle's path still names the file this handle has open
  // and that file is not read-only: a handle kept open across writes (a
  // log) is reopened when the file was deleted, renamed or replaced.
  bool stillAtPath() const;

 private:
  void dropReadBuffer() {
    readBuffer_.clear();
    readBufferAt_ = -1;
  }

  std::unique_ptr<FileBackend> backend_;
  std::string native_;
  std::uint64_t device_ = 0, inode_ = 0;  // identity of the open file
  std::int64_t position_ = 0;       // of read(), write() and seek()
  std::string readBuffer_;          // bytes of readAtBuffered()
  std::int64_t readBufferAt_ = -1;  // their offset; -1 when none
  bool readBufferEnd_ = false;      // they reach the end of the file
};

// Whole-file helpers.
Status readWholeFile(std::string_view path, std::string* out);
// Writes `data` to `path` (create or truncate).  With `sync` the data is on
// the disk before the call returns, so that a rename over another file
// afterwards never exposes a file whose data a power loss can take away.
Status writeWholeFile(std::string_view path, std::string_view data, bool sync = false);

bool fileExists(std::string_view path);    // an existing regular file
bool folderExists(std::string_view path);  // an existing folder
Status fileSize(std::string_view path, std::int64_t* out);
// Everything one stat tells about an existing file or folder (size, times,
// identity), for a caller that needs several of them at once.
Status fileInfo(std::string_view path, FileInfo* out);

// Last-write time as calendar seconds.
Status lastWriteTime(std::string_view path, std::time_t* out);
Status setLastWriteTime(std::string_view path, std::time_t when);

// Attributes: read-only means the owner write bit is off.  As on Windows, a
// read-only file cannot be opened for writing, overwritten by copyFile or
// deleted (kAccessDenied), even by root; it can be moved.
Status isReadOnly(std::string_view path, bool* out);
Status setReadOnly(std::string_view path);
Status clearAttributes(std::string_view path);  // gives the owner write bit back

// Copies a file (contents, last-write time, permission bits).  The target
// appears only when complete and synced.  With `failIfExists` an existing
// target fails with kExists and is left alone.
Status copyFile(std::string_view from, std::string_view to, bool failIfExists);
// Renames; never replaces an existing target (kExists).  Works across file
// systems by copy and delete only when asked through moveOrCopy.
Status moveFile(std::string_view from, std::string_view to);
// Rename, or when the rename cannot cross devices copy then delete.  Never
// replaces an existing target.
Status moveOrCopy(std::string_view from, std::string_view to);
// Renames `from` to `to`, replacing a file of that name in one step (the
// rename is atomic): `to` names either the old file or the new one at every
// moment, never neither.  For the places that mean "replace" (publishing an
// output over the previous one); every other move keeps moveFile's refusal.
// A read-only or folder target is refused (kAccessDenied) and left alone.
// Across file systems the file is copied beside the target and renamed over
// it, and the source is removed only after that.
Status replaceFile(std::string_view from, std::string_view to);
Status deleteFile(std::string_view path);
Status createFolder(std::string_view path);     // one level; existing is kExists
Status createFolders(std::string_view path);    // every missing level; existing is fine
Status removeFolder(std::string_view path);     // empty folder only
Status syncFolder(std::string_view path);  // "" is the current folder
// Makes everything written on the file system of `path` durable in one call
// (kInvalid where the system has no such call).
Status syncFileSystem(std::string_view path);

struct FindEntry {
  std::string name;      // name as stored on disk
  bool isFolder = false;
  std::int64_t size = 0;
  std::time_t lastWrite = 0;
};

// Directory search: `pattern` is a path whose last component may hold '*'
// and '?' ("C:\IN\*.HL7"), matched as Windows matches them (see
// matchPattern).  Folders are listed too; "." and ".." never.  Entries come
// sorted by name without regard to case (the order NTFS gives), whatever the
// file system's own order.  A missing folder gives an empty list and
// kNotFound; no match gives an empty list and success.
Status findFiles(std::string_view pattern, std::vector<FindEntry>* out);

}  // namespace morv::platform
