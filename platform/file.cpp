// Files and folders with Windows semantics on top of POSIX calls.
#include "platform/file.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/env.h"
#include "platform/native.h"
#include "platform/path.h"

namespace morv::platform {

namespace {

using internal::nativeOf;

// Read-only in the Windows sense: only the owner write bit (0200) counts. Example: 0644 is
// writable, 0444 and 0464 are read-only.
bool isReadOnlyMode(std::uint32_t mode) { return (mode & 0200) == 0; }  // owner write bit

// Folder part of a native path ("." when it has none).
std::string nativeFolderOf(const std::string& native) {
  // Examples: "a/b/c.txt" gives "a/b", "/c.txt" gives "/", "c.txt" gives ".".
  std::size_t slash = native.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// A name for a temporary file in `folder` that this process has not used.
std::string temporaryName(const std::string& folder) {
  // The process id and a counter that only grows make the name; a clash can come only from a file
  // left by another process, which createCopyTarget handles by trying again.
  static unsigned counter = 0;
  return folder + "/.morv-copy-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
         ".tmp";
}

// Creates a fresh temporary file in `folder` for a copy; its name goes to
// *tempName.
Status createCopyTarget(Env& env, const std::string& folder, std::string* tempName,
                        std::unique_ptr<FileBackend>* out) {
  // create plus createNew opens exclusively, so an existing name fails and the loop moves to the
  // next counter value, up to 100 times; any other error stops at once. On failure *tempName is
  // empty, telling the caller there is nothing to remove.
  OpenRequest request;
  request.write = request.create = request.createNew = true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tempName = temporaryName(folder);
    Status status = env.openFile(*tempName, request, out);
    if (status) return status;
    if (status.code() != StatusCode::kExists) {
      tempName->clear();
      return status;
    }
  }
  tempName->clear();
  return Status::error(StatusCode::kIoError, "no temporary name free in " + folder);
}

// Copies `from` into a new file beside `to` that has no name yet where the
// system allows (so that nobody listing the folder sees a half-written
// copy), else under a temporary name; syncs it, gives it the source's
// last-write time and permission bits, and only then names it `to` (without
// replacing when `failIfExists`, else in one rename over the old file).
Status copyNative(const std::string& from, const std::string& to, bool failIfExists) {
  // The target is checked before any byte is read: with failIfExists an existing target fails at
  // once, and a folder or read-only target is refused as Windows refuses it.
  Env& env = currentEnv();
  FileInfo target;
  if (env.stat(to, true, &target)) {
    if (failIfExists) return Status::error(StatusCode::kExists, to);
    if (target.isFolder) return Status::error(StatusCode::kAccessDenied, to + " is a folder");
    if (isReadOnlyMode(target.mode)) {
      return Status::error(StatusCode::kAccessDenied, to + " is read-only");
    }
  }
  std::unique_ptr<FileBackend> src;
  Status status = env.openFile(from, OpenRequest{}, &src);
  if (!status) return status;
  FileInfo source;
  // The source's info is also what later supplies the copy's last-write time and mode.
  if (!src->info(&source) || !source.isRegular) {
    return Status::error(StatusCode::kAccessDenied, from + " is not a file");
  }
  const std::string folder = nativeFolderOf(to);
  std::string tempName;
  std::unique_ptr<FileBackend> dst;
  // Where the folder cannot hold unnamed files, the copy goes under a fresh temporary name
  // instead.
  const bool unnamed = env.createUnnamed(folder, &dst).isOk();
  if (!unnamed) {
    status = createCopyTarget(env, folder, &tempName, &dst);
    if (!status) return status;
  }
  // Copies in 64 KiB chunks at explicit offsets, since both backends read and write positionally;
  // the loop ends at the source's end (n == 0) or at the first error, which status then holds.
  std::vector<char> buffer(65536);
  for (std::int64_t at = 0; status;) {
    std::size_t n = 0;
    status = src->readAt(at, buffer.data(), buffer.size(), &n);
    if (!status || n == 0) break;
    status = dst->writeAt(at, buffer.data(), n);
    at += static_cast<std::int64_t>(n);
  }
  (void)src->close();  // read only: nothing to lose
  // The data is synced before the copy gets its final name, so that name never refers to data
  // still in memory.
  if (status) status = dst->sync();
  // Windows copies the last-write time and the attributes with the data.
  if (status) status = dst->setAttributes(source.lastWrite, source.lastWriteNanos, source.mode);
  // An unnamed copy is linked straight to to, which succeeds only when to is free. With
  // failIfExists an existing to ends in that error; otherwise the copy gets a temporary name here
  // and the rename below puts it over to.
  if (status && unnamed) {
    status = dst->linkAs(to);
    if (!failIfExists && status.code() == StatusCode::kExists) {
      // Replace the existing target in one step: name the copy, then rename
      // it over the target.
      Status named = Status::error(StatusCode::kIoError, "no temporary name");
      // named starts as a failure so the loop runs; only kExists moves it to another name, for at
      // most 100 tries.
      for (int attempt = 0; attempt < 100 && !named; ++attempt) {
        tempName = temporaryName(folder);
        named = dst->linkAs(tempName);
        if (!named && named.code() != StatusCode::kExists) break;
      }
      // An empty tempName keeps the cleanup below from removing a name that belongs to another
      // file.
      if (!named) tempName.clear();
      status = named;
    } else if (status) {
      (void)dst->close();  // synced and named: the copy is complete
      return Status::ok();
    }
  }
  (void)dst->close();  // synced before; a failure here loses nothing of the copy
  // A named copy gets its final name in one rename: renameNoReplace when failIfExists, else
  // rename, which replaces an existing to in one step.
  bool crossDevice = false;
  if (status && !tempName.empty()) {
    status = failIfExists ? env.renameNoReplace(tempName, to, &crossDevice)
                          : env.rename(tempName, to, &crossDevice);
  }
  // An unnamed copy that was never linked needs no cleanup, since closing it freed it.
  if (!status && !tempName.empty()) (void)env.unlink(tempName);  // the first error is reported
  return status;
}

// Resolves path with nativeOf and stats the result following links; the native form goes back to
// the caller in *native.
Status statResolved(std::string_view path, std::string* native, FileInfo* info) {
  Status status = nativeOf(path, true, native);
  if (!status) return status;
  return currentEnv().stat(*native, true, info);
}

// Shared error for every File method called while no file is open.
Status notOpen() { return Status::error(StatusCode::kInvalid, "file not open"); }

}  // namespace

// ---- File -----------------------------------------------------------------

File::~File() {
  if (backend_) (void)backend_->close();  // a destructor has no one to tell
}

// The moved-from File keeps no backend, position 0 and no read buffer, so it behaves as closed.
File::File(File&& other) noexcept
    : backend_(std::move(other.backend_)),
      native_(std::move(other.native_)),
      device_(other.device_),
      inode_(other.inode_),
      position_(other.position_),
      readBuffer_(std::move(other.readBuffer_)),
      readBufferAt_(other.readBufferAt_),
      readBufferEnd_(other.readBufferEnd_) {
  other.position_ = 0;
  other.dropReadBuffer();
}

// Any file this object held is closed before it takes over other's; moving an object onto itself
// changes nothing.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (backend_) (void)backend_->close();
    backend_ = std::move(other.backend_);
    native_ = std::move(other.native_);
    device_ = other.device_;
    inode_ = other.inode_;
    position_ = other.position_;
    readBuffer_ = std::move(other.readBuffer_);
    readBufferAt_ = other.readBufferAt_;
    readBufferEnd_ = other.readBufferEnd_;
    other.position_ = 0;
    other.dropReadBuffer();
  }
  return *this;
}

// *out is reset first, so it stays closed on every failure. Dispositions map to: kCreateAlways
// creates or cuts; kCreateNew creates and fails on an existing file; kOpenAlways creates when
// missing; kOpenExisting and kTruncateExisting fail when the file is missing, the latter cutting
// it.
Status File::open(std::string_view path, Access access, Share share, Disposition disposition,
                  File* out) {
  *out = File();
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;

  OpenRequest request;
  request.write = access == Access::kReadWrite;
  request.exclusiveShare = share == Share::kExclusive;
  bool truncate = false;
  switch (disposition) {
    case Disposition::kCreateAlways:
      request.create = true;
      truncate = true;
      break;
    case Disposition::kCreateNew:
      request.create = request.createNew = true;
      break;
    case Disposition::kOpenAlways:
      request.create = true;
      break;
    case Disposition::kOpenExisting:
      break;
    case Disposition::kTruncateExisting:
      truncate = true;
      break;
  }
  // Cutting a file is a write, so a read-only open cannot ask for it.
  if (truncate && !request.write) {
    return Status::error(StatusCode::kInvalid, native + ": truncating needs write access");
  }
  Env& env = currentEnv();
  // The read-only attribute refuses writers even to root, as on Windows.
  FileInfo info;
  // One stat before opening decides both the read-only check and whether this open creates a file.
  const bool existed = env.stat(native, true, &info).isOk();
  if (request.write && existed && info.isRegular && isReadOnlyMode(info.mode)) {
    return Status::error(StatusCode::kAccessDenied, native + " is read-only");
  }
  // A file this open may create goes into its folder's name index.
  std::optional<internal::FolderChange> change;
  if (request.create && !existed) change.emplace(native);
  // Never truncate at the open: a file held exclusively elsewhere must stay
  // intact, so it is cut only after the share lock is ours.
  std::unique_ptr<FileBackend> backend;
  status = env.openFile(native, request, &backend);
  if (!status) return status;
  // The name is reported only once the open has actually succeeded.
  if (change) change->added();
  // The check runs on the open descriptor, so a folder opened for reading is refused here; a
  // failing info counts the same.
  if (!backend->info(&info) || info.isFolder) {
    return Status::error(StatusCode::kAccessDenied, native + " is a folder");
  }
  // A new (empty) file is not cut: on ext4 a cut to size 0 marks the file
  // for a flush of its data at close, which made every new output wait for
  // the disk.
  if (truncate && info.size > 0) {
    // openFile has already taken the share lock, so a file held exclusively elsewhere has failed
    // before this cut.
    status = backend->resize(0);
    if (!status) return status;
  }
  out->backend_ = std::move(backend);
  out->native_ = std::move(native);
  // Device and inode are kept so stillAtPath can tell whether the path still names this very file.
  out->device_ = info.device;
  out->inode_ = info.inode;
  out->position_ = 0;
  out->dropReadBuffer();
  return Status::ok();
}

// Reads at position_ and advances it by the bytes read, even when an error stops the read; at end
// of file it returns ok with *done below size. The read buffer is not used.
Status File::read(void* buffer, std::size_t size, std::size_t* done) {
  *done = 0;
  if (!backend_) return notOpen();
  Status status = backend_->readAt(position_, buffer, size, done);
  position_ += static_cast<std::int64_t>(*done);
  return status;
}

Status File::write(const void* buffer, std::size_t size) {
  if (!backend_) return notOpen();
  // Cached bytes could now be stale, so readAtBuffered must read again; position_ moves only when
  // the whole write succeeded.
  dropReadBuffer();
  Status status = backend_->writeAt(position_, buffer, size);
  if (status) position_ += static_cast<std::int64_t>(size);
  return status;
}

// The base is 0, position_ or the current size; the overflow test runs before the sum is formed,
// and a negative result is refused. Seeking past the end is allowed. Example: with size 100,
// seek(-10, kEnd) gives 90 and seek(-101, kEnd) fails.
Status File::seek(std::int64_t offset, SeekFrom from, std::int64_t* position) {
  if (!backend_) return notOpen();
  std::int64_t base = 0;
  if (from == SeekFrom::kCurrent) base = position_;
  if (from == SeekFrom::kEnd) {
    Status status = size(&base);
    if (!status) return status;
  }
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
    return Status::error(StatusCode::kInvalid, native_ + ": seek outside the file");
  }
  position_ = base + offset;
  if (position != nullptr) *position = position_;
  return Status::ok();
}

// Positional read: position_ and the read buffer stay untouched.
Status File::readAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t* done) {
  *done = 0;
  if (!backend_) return notOpen();
  if (offset < 0) return Status::error(StatusCode::kInvalid, native_ + ": negative offset");
  return backend_->readAt(offset, buffer, size, done);
}

// True only while the path still names a regular, writable file with the same device and inode;
// false once this File is closed, or the path is gone, replaced by another file or made read-only.
bool File::stillAtPath() const {
  if (!backend_) return false;
  FileInfo info;
  if (!currentEnv().stat(native_, true, &info) || !info.isRegular) return false;
  return info.device == device_ && info.inode == inode_ && !isReadOnlyMode(info.mode);
}

// Serves small reads from a cached window of window bytes starting at a 4096-aligned offset; reads
// over half the window go straight to the file. Example: window 65536 and 100 bytes at 5000 load
// bytes 4096 to 69631 and copy from index 904.
Status File::readAtBuffered(std::int64_t offset, void* buffer, std::size_t size,
                            std::size_t* done, std::size_t window) {
  *done = 0;
  if (!backend_) return notOpen();
  if (offset < 0) return Status::error(StatusCode::kInvalid, native_ + ": negative offset");
  if (size == 0) return Status::ok();
  if (size > window / 2) return readAt(offset, buffer, size, done);
  const auto covered = [&] {
    // A negative readBufferAt_ means no window. A read is covered when it lies inside the window,
    // or when the window reached end of file and the read starts within it, in which case it is
    // short.
    if (readBufferAt_ < 0 || offset < readBufferAt_) return false;
    const std::int64_t end = readBufferAt_ + static_cast<std::int64_t>(readBuffer_.size());
    return offset + static_cast<std::int64_t>(size) <= end || (readBufferEnd_ && offset <= end);
  };
  if (!covered()) {
    dropReadBuffer();
    // Example of a miss that stays uncovered: window 4096, 2048 bytes at 3000 give start 0 and end
    // 4096, short of 5048, so the read goes direct.
    const std::int64_t start = offset - offset % 4096;
    std::string bytes(window, '\0');
    std::size_t got = 0;
    Status status = readAt(start, bytes.data(), bytes.size(), &got);
    if (!status) return status;
    bytes.resize(got);
    readBuffer_ = std::move(bytes);
    readBufferAt_ = start;
    // Fewer bytes than window means the file ended inside the window.
    readBufferEnd_ = got < window;
    // A window that ends before the read does (only when the read crosses
    // its end) is no help: read directly.
    if (!covered()) return readAt(offset, buffer, size, done);
  }
  // from equals the window size only when the read starts exactly at end of file; *done then stays
  // 0 with ok.
  const auto from = static_cast<std::size_t>(offset - readBufferAt_);
  if (from < readBuffer_.size()) {
    *done = std::min(size, readBuffer_.size() - from);
    std::memcpy(buffer, readBuffer_.data() + from, *done);
  }
  return Status::ok();
}

Status File::writeAt(std::int64_t offset, const void* buffer, std::size_t size) {
  if (!backend_) return notOpen();
  // The buffer is dropped before the offset check, so even a refused write discards the window.
  dropReadBuffer();
  if (offset < 0) return Status::error(StatusCode::kInvalid, native_ + ": negative offset");
  return backend_->writeAt(offset, buffer, size);
}

// Cuts or extends the file at position_; position_ itself is unchanged.
Status File::setEndOfFile() {
  std::int64_t position = 0;
  Status status = seek(0, SeekFrom::kCurrent, &position);
  if (!status) return status;
  return resize(position);
}

Status File::resize(std::int64_t size) {
  if (!backend_) return notOpen();
  // Cached bytes beyond a new end must not be served.
  dropReadBuffer();
  if (size < 0) return Status::error(StatusCode::kInvalid, native_ + ": negative size");
  return backend_->resize(size);
}

// The size comes from the open descriptor, so it follows the file even after its path is renamed
// or removed.
Status File::size(std::int64_t* out) const {
  *out = 0;
  if (!backend_) return notOpen();
  FileInfo info;
  Status status = backend_->info(&info);
  if (!status) return status;
  *out = info.size;
  return Status::ok();
}

Status File::sync() {
  if (!backend_) return notOpen();
  return backend_->sync();
}

// backend_ is moved out first, so this File counts as closed even when the close fails; that error
// is returned once.
Status File::close() {
  if (!backend_) return Status::ok();
  std::unique_ptr<FileBackend> backend = std::move(backend_);
  position_ = 0;
  dropReadBuffer();
  return backend->close();
}

Status File::lockRange(std::int64_t offset, std::int64_t length, bool exclusive, bool wait) {
  if (!backend_) return notOpen();
  // A zero length is refused, since POSIX would read it as to end of file; a range may lie beyond
  // the file's end.
  if (offset < 0 || length <= 0) {
    return Status::error(StatusCode::kInvalid, native_ + ": bad lock range");
  }
  return backend_->lockRange(offset, length, exclusive, wait);
}

Status File::unlockRange(std::int64_t offset, std::int64_t length) {
  if (!backend_) return notOpen();
  // Same checks as lockRange, so an unlock names a range that could have been locked.
  if (offset < 0 || length <= 0) {
    return Status::error(StatusCode::kInvalid, native_ + ": bad lock range");
  }
  return backend_->unlockRange(offset, length);
}

// ---- Whole files and folders ---------------------------------------------

Status readWholeFile(std::string_view path, std::string* out) {
  out->clear();
  // Opened with Share::kReadWrite, so another program's exclusive open does not block this read; a
  // short read ends the loop.
  File file;
  Status status =
      File::open(path, Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, &file);
  if (!status) return status;
  // Read to the end rather than trusting the size: the file may grow.
  char buffer[65536];
  for (;;) {
    std::size_t done = 0;
    status = file.read(buffer, sizeof buffer, &done);
    if (!status) return status;
    out->append(buffer, done);
    if (done < sizeof buffer) break;
  }
  return file.close();
}

Status writeWholeFile(std::string_view path, std::string_view data, bool sync) {
  File file;
  // kCreateAlways cuts an existing file. The close error counts only when writing and syncing
  // succeeded, so the first error is the one returned.
  Status status =
      File::open(path, Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways, &file);
  if (!status) return status;
  status = file.write(data.data(), data.size());
  if (status && sync) status = file.sync();
  Status closed = file.close();
  return status ? closed : status;
}

// Links are followed, so a symbolic link to a regular file counts as a file.
bool fileExists(std::string_view path) {
  std::string native;
  FileInfo info;
  return statResolved(path, &native, &info) && info.isRegular;
}

bool folderExists(std::string_view path) {
  std::string native;
  FileInfo info;
  return statResolved(path, &native, &info) && info.isFolder;
}

Status fileSize(std::string_view path, std::int64_t* out) {
  *out = 0;
  std::string native;
  FileInfo info;
  Status status = statResolved(path, &native, &info);
  if (!status) return status;
  *out = info.size;
  return Status::ok();
}

// On failure *out is reset again, since the stat may have filled part of it.
Status fileInfo(std::string_view path, FileInfo* out) {
  *out = FileInfo{};
  std::string native;
  Status status = statResolved(path, &native, out);
  if (!status) *out = FileInfo{};
  return status;
}

Status lastWriteTime(std::string_view path, std::time_t* out) {
  *out = 0;
  std::string native;
  FileInfo info;
  Status status = statResolved(path, &native, &info);
  if (!status) return status;
  *out = info.lastWrite;
  return Status::ok();
}

Status setLastWriteTime(std::string_view path, std::time_t when) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  // Sets whole seconds only, with 0 nanoseconds; links are followed.
  return currentEnv().setLastWrite(native, when, 0);
}

Status isReadOnly(std::string_view path, bool* out) {
  *out = false;
  std::string native;
  FileInfo info;
  Status status = statResolved(path, &native, &info);
  if (!status) return status;
  *out = isReadOnlyMode(info.mode);
  return Status::ok();
}

Status setReadOnly(std::string_view path) {
  std::string native;
  FileInfo info;
  Status status = statResolved(path, &native, &info);
  if (!status) return status;
  // Clears all three write bits, while clearAttributes restores only the owner's. Example: 0664
  // becomes 0444, then 0644.
  return currentEnv().setMode(native, info.mode & ~std::uint32_t{0222});
}

Status clearAttributes(std::string_view path) {
  std::string native;
  FileInfo info;
  Status status = statResolved(path, &native, &info);
  if (!status) return status;
  return currentEnv().setMode(native, info.mode | 0200);
}

Status copyFile(std::string_view from, std::string_view to, bool failIfExists) {
  std::string source, target;
  Status status = nativeOf(from, true, &source);
  if (status) status = nativeOf(to, true, &target);
  if (!status) return status;
  // Both paths are resolved before anything changes; the new name is reported only when the copy
  // succeeded.
  const internal::FolderChange change(target);
  status = copyNative(source, target, failIfExists);
  if (status) change.added();
  return status;
}

namespace {

Status moveResolved(std::string_view from, std::string_view to, bool* crossDevice) {
  *crossDevice = false;
  std::string source, target;
  Status status = nativeOf(from, true, &source);
  if (status) status = nativeOf(to, true, &target);
  if (!status) return status;
  Env& env = currentEnv();
  FileInfo info;
  // lstat, so a symbolic link is moved as itself, not its target.
  status = env.stat(source, false, &info);
  if (!status) return status;
  if (source == target) {
    // The target names the source itself, perhaps in another case: a
    // rename to the name as given changes only its case.
    std::string exact = nativeFolderOf(target) + "/" + fileNameOf(to);
    // The target is rebuilt from its folder and the name exactly as given; when that is already
    // the source, or the name is empty, there is nothing to rename.
    if (exact == source || fileNameOf(to).empty()) return Status::ok();
    const internal::FolderChange leaving(source), arriving(exact);
    // A plain rename suffices: the destination names the source itself, so nothing else is
    // replaced.
    status = env.rename(source, exact, crossDevice);
    if (!status) return status;
    leaving.removed();
    arriving.added();
    return Status::ok();
  }
  const internal::FolderChange leaving(source), arriving(target);
  // An existing target is never replaced; crossDevice tells the caller when the two paths lie on
  // different file systems.
  status = env.renameNoReplace(source, target, crossDevice);
  if (status) {
    leaving.removed();
    arriving.added();
  }
  return status;
}

}  // namespace

Status moveFile(std::string_view from, std::string_view to) {
  bool crossDevice = false;
  return moveResolved(from, to, &crossDevice);
}

Status moveOrCopy(std::string_view from, std::string_view to) {
  bool crossDevice = false;
  Status status = moveResolved(from, to, &crossDevice);
  // Only a cross-device failure falls back to copying; any other failure or success is final.
  if (status || !crossDevice) return status;
  std::string source, target;
  status = nativeOf(from, true, &source);
  if (status) status = nativeOf(to, true, &target);
  if (!status) return status;
  const internal::FolderChange arriving(target);
  // failIfExists keeps the copy from replacing a file, as the rename would not have.
  status = copyNative(source, target, true);
  if (!status) return status;
  arriving.added();
  // The copy is complete and on disk; only now may the original go.  A
  // move removes the original even when it is read-only.
  const internal::FolderChange leaving(source);
  // If removing the original fails, both files remain and the error is returned.
  status = currentEnv().unlink(source);
  if (!status) return status;
  leaving.removed();
  return Status::ok();
}

Status replaceFile(std::string_view from, std::string_view to) {
  std::string source, target;
  Status status = nativeOf(from, true, &source);
  if (status) status = nativeOf(to, true, &target);
  if (!status) return status;
  Env& env = currentEnv();
  FileInfo info;
  // lstat, so a symbolic link source is refused as not a file.
  status = env.stat(source, false, &info);
  if (!status) return status;
  if (!info.isRegular) {
    return Status::error(StatusCode::kAccessDenied, source + " is not a file");
  }
  if (source == target) return Status::ok();
  // The target is checked as Windows checks it: a folder or read-only target is refused; a missing
  // one is fine.
  if (env.stat(target, true, &info)) {
    if (info.isFolder) {
      return Status::error(StatusCode::kAccessDenied, target + " is a folder");
    }
    if (isReadOnlyMode(info.mode)) {
      return Status::error(StatusCode::kAccessDenied, target + " is read-only");
    }
  }
  {
    // These FolderChange objects end with the block, before the copy path makes its own.
    const internal::FolderChange leaving(source), arriving(target);
    bool crossDevice = false;
    status = env.rename(source, target, &crossDevice);
    if (status) {
      leaving.removed();
      arriving.added();
      return Status::ok();
    }
    if (!crossDevice) return status;
  }
  // Another file system: the copy replaces the target in one rename of its
  // own; the source goes only once the copy is complete and synced.
  const internal::FolderChange arriving(target);
  status = copyNative(source, target, /*failIfExists=*/false);
  if (!status) return status;
  arriving.added();
  const internal::FolderChange leaving(source);
  // If removing the source fails, the target already holds the copy and the error is returned.
  status = env.unlink(source);
  if (!status) return status;
  leaving.removed();
  return Status::ok();
}

Status deleteFile(std::string_view path) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  Env& env = currentEnv();
  FileInfo info;
  // lstat, so a symbolic link is itself deleted; the read-only check applies only to regular
  // files.
  status = env.stat(native, false, &info);
  if (!status) return status;
  if (info.isFolder) return Status::error(StatusCode::kAccessDenied, native + " is a folder");
  // As on Windows, a read-only file is not deleted until its attribute is
  // cleared.
  if (info.isRegular && isReadOnlyMode(info.mode)) {
    return Status::error(StatusCode::kAccessDenied, native + " is read-only");
  }
  const internal::FolderChange change(native);
  status = env.unlink(native);
  if (!status) return status;
  change.removed();
  return Status::ok();
}

Status createFolder(std::string_view path) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  const internal::FolderChange change(native);
  // Creates one level only; the parent must already exist.
  status = currentEnv().makeFolder(native);
  if (!status) return status;
  change.added();
  return Status::ok();
}

Status createFolders(std::string_view path) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  Env& env = currentEnv();
  // Walks each prefix in turn, skipping a leading slash and empty pieces from doubled slashes.
  // Example: "/a//b" checks "/a" and then "/a//b".
  std::size_t at = native[0] == '/' ? 1 : 0;
  while (at <= native.size()) {
    std::size_t end = native.find('/', at);
    if (end == std::string::npos) end = native.size();
    if (end > at) {
      std::string prefix = native.substr(0, end);
      FileInfo info;
      if (env.stat(prefix, true, &info)) {
        if (!info.isFolder) {
          return Status::error(StatusCode::kExists, prefix + " exists and is not a folder");
        }
      } else {
        const internal::FolderChange change(prefix);
        status = env.makeFolder(prefix);
        // kExists is tolerated, since the folder may have been created between the stat and this
        // call.
        if (!status && status.code() != StatusCode::kExists) return status;
        change.added();
      }
    }
    at = end + 1;
  }
  return Status::ok();
}

Status removeFolder(std::string_view path) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  const internal::FolderChange change(native);
  // Removes only an empty folder.
  status = currentEnv().removeFolder(native);
  if (!status) return status;
  change.removed();
  return Status::ok();
}

Status syncFolder(std::string_view path) {
  // The folder of a bare file name ("LAB.MPR") is the current folder.
  if (path.empty()) path = ".";
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  return currentEnv().syncFolder(native);
}

Status syncFileSystem(std::string_view path) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  // Flushes the whole file system holding path, not just that file.
  return currentEnv().syncFileSystem(native);
}

// Splits the pattern into folder and name; with no folder the current folder is searched. The
// alias table is built only when the name pattern contains '~'. Each entry is stat'ed for folder,
// size and time, then all are sorted.
Status findFiles(std::string_view pattern, std::vector<FindEntry>* out) {
  out->clear();
  std::string folder = folderOf(pattern);
  std::string namePattern = fileNameOf(pattern);
  if (namePattern.empty()) return Status::error(StatusCode::kInvalid, "no name in pattern");
  std::string native = ".";
  if (!folder.empty()) {
    Status status = nativeOf(folder, true, &native);
    if (!status) return status;
  }
  Env& env = currentEnv();
  FileInfo info;
  Status status = env.stat(native, true, &info);
  if (!status) return status;
  if (!info.isFolder) return Status::error(StatusCode::kNotFound, native + " is not a folder");

  std::vector<std::string> names = internal::folderNames(native);
  // A pattern with '~' may name a short alias ("LONGNA~1.TXT").
  std::vector<std::pair<std::string, std::string>> aliases;
  if (namePattern.find('~') != std::string::npos) aliases = internal::aliasTable(names);
  std::string base = native;
  // A trailing slash is added unless the folder already ends with one, as "/" does.
  if (base.back() != '/') base += '/';
  for (const std::string& name : names) {
    bool match = matchPattern(namePattern, name);
    // A name also matches when its paired alias matches the pattern; first holds the real name,
    // second the alias.
    for (std::size_t i = 0; !match && i < aliases.size(); ++i) {
      match = aliases[i].first == name && matchPattern(namePattern, aliases[i].second);
    }
    if (!match) continue;
    FindEntry entry;
    entry.name = name;
    std::string full = base + name;
    // Links are followed first; a dangling link falls back to lstat, and an entry both fail on
    // keeps its default fields.
    if (env.stat(full, true, &info) || env.stat(full, false, &info)) {
      entry.isFolder = info.isFolder;
      // Folders report size 0.
      entry.size = entry.isFolder ? 0 : info.size;
      entry.lastWrite = info.lastWrite;
    }
    out->push_back(std::move(entry));
  }
  // NTFS lists a folder in the order of its upper-cased names; do the same,
  // so that the order never depends on how the file system stores entries.
  std::stable_sort(out->begin(), out->end(), [](const FindEntry& a, const FindEntry& b) {
    return compareIgnoreCase(a.name, b.name) < 0;
  });
  return Status::ok();
}

}  // namespace morv::platform
