// Files and folders with Windows semantics on top of POSIX calls.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <optional>

#include "platform/native.h"
#include "platform/path.h"

namespace morv::platform {

namespace {

using internal::nativeOf;

bool isReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

int openRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Folder part of a native path ("." when it has none).
std::string nativeFolderOf(const std::string& native) {
  std::size_t slash = native.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

Status writeAll(int fd, const char* data, std::size_t size, const std::string& context) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno(errno, context);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status::ok();
}

// The kernel refuses to rename onto an existing name when asked
// (RENAME_NOREPLACE); on file systems without that flag a hard link does the
// same job (it fails on an existing name) before the old name is removed.
// `*crossDevice` is set when the two paths lie on different file systems.
Status renameNoReplace(const std::string& from, const std::string& to, bool* crossDevice) {
  *crossDevice = false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::ok();
  }
  int err = errno;
  if (err == EXDEV) {
    *crossDevice = true;
    return Status::error(StatusCode::kIoError,
                         from + " and " + to + " lie on different file systems");
  }
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
    return Status::fromErrno(err, from + " -> " + to);
  }
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) return Status::fromErrno(errno, from);
    return Status::ok();
  }
  err = errno;
  if (err == EEXIST) return Status::fromErrno(err, to);
  if (err == EXDEV) {
    *crossDevice = true;
    return Status::error(StatusCode::kIoError,
                         from + " and " + to + " lie on different file systems");
  }
  // No hard links here (folders, some file systems): test, then rename.  A
  // file appearing between the two steps is the only gap left.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return Status::fromErrno(EEXIST, to);
  if (::rename(from.c_str(), to.c_str()) != 0) return Status::fromErrno(errno, from + " -> " + to);
  return Status::ok();
}

// A name for a temporary file in `folder` that this process has not used.
std::string temporaryName(const std::string& folder) {
  static unsigned counter = 0;
  return folder + "/.morv-copy-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
         ".tmp";
}

// Copies the open source into a fresh file in `folder` that has no name yet
// when the system allows (O_TMPFILE), so that no other program listing the
// folder can see a half-written copy.  Returns the descriptor in *fd and,
// for a named temporary, its name in *tempName.
Status createCopyTarget(const std::string& folder, std::string* tempName, int* fd) {
  tempName->clear();
  *fd = openRetry(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (*fd >= 0) return Status::ok();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryName(folder);
    *fd = openRetry(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (*fd >= 0) {
      *tempName = std::move(name);
      return Status::ok();
    }
    if (errno != EEXIST) return Status::fromErrno(errno, folder);
  }
  return Status::error(StatusCode::kIoError, "no temporary name free in " + folder);
}

// Gives the unnamed file `fd` the name `target`; fails with kExists when the
// name is taken.
Status linkUnnamed(int fd, const std::string& target) {
  std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return Status::fromErrno(errno, target);
  }
  return Status::ok();
}

Status copyNative(const std::string& from, const std::string& to, bool failIfExists) {
  struct stat target;
  if (::stat(to.c_str(), &target) == 0) {
    if (failIfExists) return Status::error(StatusCode::kExists, to);
    if (S_ISDIR(target.st_mode))
      return Status::error(StatusCode::kAccessDenied, to + " is a folder");
    if (isReadOnlyMode(target.st_mode)) {
      return Status::error(StatusCode::kAccessDenied, to + " is read-only");
    }
  }
  int src = openRetry(from.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (src < 0) return Status::fromErrno(errno, from);
  struct stat source;
  if (::fstat(src, &source) != 0 || !S_ISREG(source.st_mode)) {
    ::close(src);
    return Status::error(StatusCode::kAccessDenied, from + " is not a file");
  }
  std::string tempName;
  int dst = -1;
  Status status = createCopyTarget(nativeFolderOf(to), &tempName, &dst);
  if (!status) {
    ::close(src);
    return status;
  }
  char buffer[65536];
  while (status) {
    ssize_t n = ::read(src, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = Status::fromErrno(errno, from);
      break;
    }
    if (n == 0) break;
    status = writeAll(dst, buffer, static_cast<std::size_t>(n), to);
  }
  ::close(src);
  if (status && ::fsync(dst) != 0) status = Status::fromErrno(errno, to);
  if (status) {
    // Windows copies the last-write time and the attributes with the data.
    struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    if (::futimens(dst, times) != 0 || ::fchmod(dst, source.st_mode & 07777) != 0) {
      status = Status::fromErrno(errno, to);
    }
  }
  bool crossDevice = false;
  if (status && tempName.empty()) {
    status = linkUnnamed(dst, to);
    if (!failIfExists && status.code() == StatusCode::kExists) {
      // Replace the existing target in one step: name the copy, then rename
      // it over the target.
      Status named = Status::error(StatusCode::kIoError, "no temporary name");
      for (int attempt = 0; attempt < 100 && !named; ++attempt) {
        tempName = temporaryName(nativeFolderOf(to));
        named = linkUnnamed(dst, tempName);
        if (!named && named.code() != StatusCode::kExists) break;
      }
      if (!named) tempName.clear();
      status = named;
    } else if (status) {
      ::close(dst);
      return Status::ok();
    }
  }
  ::close(dst);
  if (status && !tempName.empty()) {
    if (failIfExists) {
      status = renameNoReplace(tempName, to, &crossDevice);
    } else if (::rename(tempName.c_str(), to.c_str()) != 0) {
      status = Status::fromErrno(errno, to);
    }
  }
  if (!status && !tempName.empty()) ::unlink(tempName.c_str());
  return status;
}

Status statResolved(std::string_view path, std::string* native, struct stat* st) {
  Status status = nativeOf(path, true, native);
  if (!status) return status;
  if (::stat(native->c_str(), st) != 0) return Status::fromErrno(errno, *native);
  return Status::ok();
}

}  // namespace

// ---- File -----------------------------------------------------------------

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept
    : fd_(other.fd_),
      native_(std::move(other.native_)),
      device_(other.device_),
      inode_(other.inode_),
      readBuffer_(std::move(other.readBuffer_)),
      readBufferAt_(other.readBufferAt_),
      readBufferEnd_(other.readBufferEnd_) {
  other.fd_ = -1;
  other.dropReadBuffer();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    native_ = std::move(other.native_);
    device_ = other.device_;
    inode_ = other.inode_;
    readBuffer_ = std::move(other.readBuffer_);
    readBufferAt_ = other.readBufferAt_;
    readBufferEnd_ = other.readBufferEnd_;
    other.fd_ = -1;
    other.dropReadBuffer();
  }
  return *this;
}

Status File::open(std::string_view path, Access access, Share share, Disposition disposition,
                  File* out) {
  *out = File();
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;

  const bool writing = access == Access::kReadWrite;
  int flags = O_CLOEXEC | (writing ? O_RDWR : O_RDONLY);
  bool truncate = false;
  switch (disposition) {
    case Disposition::kCreateAlways:
      flags |= O_CREAT;
      truncate = true;
      break;
    case Disposition::kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case Disposition::kOpenAlways:
      flags |= O_CREAT;
      break;
    case Disposition::kOpenExisting:
      break;
    case Disposition::kTruncateExisting:
      truncate = true;
      break;
  }
  if (truncate && !writing) {
    return Status::error(StatusCode::kInvalid, native + ": truncating needs write access");
  }
  // The read-only attribute refuses writers even to root, as on Windows.
  struct stat st;
  const bool existed = ::stat(native.c_str(), &st) == 0;
  if (writing && existed && S_ISREG(st.st_mode) && isReadOnlyMode(st.st_mode)) {
    return Status::error(StatusCode::kAccessDenied, native + " is read-only");
  }
  // A file this open may create goes into its folder's name index.
  std::optional<internal::FolderChange> change;
  if ((flags & O_CREAT) != 0 && !existed) change.emplace(native);
  // Never O_TRUNC here: a file held exclusively elsewhere must stay intact,
  // so it is cut only after the lock below is ours.
  int fd = openRetry(native.c_str(), flags, 0666);
  if (fd < 0) return Status::fromErrno(errno, native);
  if (change) change->added();
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Status::error(StatusCode::kAccessDenied, native + " is a folder");
  }
  if (share == Share::kExclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return Status::error(StatusCode::kSharingViolation, native + " is in use by another program");
    }
    return Status::fromErrno(err, native);
  }
  // A new (empty) file is not cut: on ext4 a cut to size 0 marks the file
  // for a flush of its data at close, which made every new output wait for
  // the disk.
  if (truncate && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return Status::fromErrno(err, native);
  }
  out->fd_ = fd;
  out->native_ = std::move(native);
  out->device_ = static_cast<std::uint64_t>(st.st_dev);
  out->inode_ = static_cast<std::uint64_t>(st.st_ino);
  out->dropReadBuffer();
  return Status::ok();
}

Status File::read(void* buffer, std::size_t size, std::size_t* done) {
  *done = 0;
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  char* at = static_cast<char*>(buffer);
  while (*done < size) {
    ssize_t n = ::read(fd_, at + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno(errno, native_);
    }
    if (n == 0) break;
    *done += static_cast<std::size_t>(n);
  }
  return Status::ok();
}

Status File::write(const void* buffer, std::size_t size) {
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  dropReadBuffer();
  return writeAll(fd_, static_cast<const char*>(buffer), size, native_);
}

Status File::seek(std::int64_t offset, SeekFrom from, std::int64_t* position) {
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  int whence = from == SeekFrom::kBegin     ? SEEK_SET
               : from == SeekFrom::kCurrent ? SEEK_CUR
                                            : SEEK_END;
  off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (at < 0) return Status::fromErrno(errno, native_);
  if (position != nullptr) *position = at;
  return Status::ok();
}

Status File::readAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t* done) {
  *done = 0;
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  if (offset < 0) return Status::error(StatusCode::kInvalid, native_ + ": negative offset");
  char* at = static_cast<char*>(buffer);
  while (*done < size) {
    ssize_t n = ::pread(fd_, at + *done, size - *done, static_cast<off_t>(offset + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno(errno, native_);
    }
    if (n == 0) break;
    *done += static_cast<std::size_t>(n);
  }
  return Status::ok();
}

bool File::stillAtPath() const {
  if (fd_ < 0) return false;
  struct stat st;
  if (::stat(native_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return static_cast<std::uint64_t>(st.st_dev) == device_ &&
         static_cast<std::uint64_t>(st.st_ino) == inode_ && !isReadOnlyMode(st.st_mode);
}

Status File::readAtBuffered(std::int64_t offset, void* buffer, std::size_t size,
                            std::size_t* done, std::size_t window) {
  *done = 0;
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  if (offset < 0) return Status::error(StatusCode::kInvalid, native_ + ": negative offset");
  if (size == 0) return Status::ok();
  if (size > window / 2) return readAt(offset, buffer, size, done);
  const auto covered = [&] {
    if (readBufferAt_ < 0 || offset < readBufferAt_) return false;
    const std::int64_t end = readBufferAt_ + static_cast<std::int64_t>(readBuffer_.size());
    return offset + static_cast<std::int64_t>(size) <= end || (readBufferEnd_ && offset <= end);
  };
  if (!covered()) {
    dropReadBuffer();
    const std::int64_t start = offset - offset % 4096;
    std::string bytes(window, '\0');
    std::size_t got = 0;
    Status status = readAt(start, bytes.data(), bytes.size(), &got);
    if (!status) return status;
    bytes.resize(got);
    readBuffer_ = std::move(bytes);
    readBufferAt_ = start;
    readBufferEnd_ = got < window;
    // A window that ends before the read does (only when the read crosses
    // its end) is no help: read directly.
    if (!covered()) return readAt(offset, buffer, size, done);
  }
  const auto from = static_cast<std::size_t>(offset - readBufferAt_);
  if (from < readBuffer_.size()) {
    *done = std::min(size, readBuffer_.size() - from);
    std::memcpy(buffer, readBuffer_.data() + from, *done);
  }
  return Status::ok();
}

Status File::writeAt(std::int64_t offset, const void* buffer, std::size_t size) {
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  dropReadBuffer();
  if (offset < 0) return Status::error(StatusCode::kInvalid, native_ + ": negative offset");
  const char* at = static_cast<const char*>(buffer);
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::pwrite(fd_, at + written, size - written, static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno(errno, native_);
    }
    written += static_cast<std::size_t>(n);
  }
  return Status::ok();
}

Status File::setEndOfFile() {
  std::int64_t position = 0;
  Status status = seek(0, SeekFrom::kCurrent, &position);
  if (!status) return status;
  return resize(position);
}

Status File::resize(std::int64_t size) {
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  dropReadBuffer();
  if (size < 0) return Status::error(StatusCode::kInvalid, native_ + ": negative size");
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Status::fromErrno(errno, native_);
  return Status::ok();
}

Status File::size(std::int64_t* out) const {
  *out = 0;
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Status::fromErrno(errno, native_);
  *out = st.st_size;
  return Status::ok();
}

Status File::sync() {
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  if (::fsync(fd_) != 0) return Status::fromErrno(errno, native_);
  return Status::ok();
}

Status File::close() {
  if (fd_ < 0) return Status::ok();
  int fd = fd_;
  fd_ = -1;
  dropReadBuffer();
  // Never retry close(): after EINTR the descriptor is already gone.
  if (::close(fd) != 0 && errno != EINTR) return Status::fromErrno(errno, native_);
  return Status::ok();
}

Status File::lockRange(std::int64_t offset, std::int64_t length, bool exclusive, bool wait) {
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  if (offset < 0 || length <= 0) {
    return Status::error(StatusCode::kInvalid, native_ + ": bad lock range");
  }
  struct flock lock = {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for open-file-description locks
  int rc;
  do {
    rc = ::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return Status::ok();
  if (errno == EAGAIN || errno == EACCES) {
    return Status::error(StatusCode::kSharingViolation, native_ + ": range locked by another");
  }
  return Status::fromErrno(errno, native_);
}

Status File::unlockRange(std::int64_t offset, std::int64_t length) {
  if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
  if (offset < 0 || length <= 0) {
    return Status::error(StatusCode::kInvalid, native_ + ": bad lock range");
  }
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) return Status::fromErrno(errno, native_);
  return Status::ok();
}

// ---- Whole files and folders ---------------------------------------------

Status readWholeFile(std::string_view path, std::string* out) {
  out->clear();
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

Status writeWholeFile(std::string_view path, std::string_view data) {
  File file;
  Status status =
      File::open(path, Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways, &file);
  if (!status) return status;
  status = file.write(data.data(), data.size());
  Status closed = file.close();
  return status ? closed : status;
}

bool fileExists(std::string_view path) {
  std::string native;
  struct stat st;
  return statResolved(path, &native, &st) && S_ISREG(st.st_mode);
}

bool folderExists(std::string_view path) {
  std::string native;
  struct stat st;
  return statResolved(path, &native, &st) && S_ISDIR(st.st_mode);
}

Status fileSize(std::string_view path, std::int64_t* out) {
  *out = 0;
  std::string native;
  struct stat st;
  Status status = statResolved(path, &native, &st);
  if (!status) return status;
  *out = st.st_size;
  return Status::ok();
}

Status lastWriteTime(std::string_view path, std::time_t* out) {
  *out = 0;
  std::string native;
  struct stat st;
  Status status = statResolved(path, &native, &st);
  if (!status) return status;
  *out = st.st_mtim.tv_sec;
  return Status::ok();
}

Status setLastWriteTime(std::string_view path, std::time_t when) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) return Status::fromErrno(errno, native);
  return Status::ok();
}

Status isReadOnly(std::string_view path, bool* out) {
  *out = false;
  std::string native;
  struct stat st;
  Status status = statResolved(path, &native, &st);
  if (!status) return status;
  *out = isReadOnlyMode(st.st_mode);
  return Status::ok();
}

Status setReadOnly(std::string_view path) {
  std::string native;
  struct stat st;
  Status status = statResolved(path, &native, &st);
  if (!status) return status;
  if (::chmod(native.c_str(), st.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH)) != 0) {
    return Status::fromErrno(errno, native);
  }
  return Status::ok();
}

Status clearAttributes(std::string_view path) {
  std::string native;
  struct stat st;
  Status status = statResolved(path, &native, &st);
  if (!status) return status;
  if (::chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) {
    return Status::fromErrno(errno, native);
  }
  return Status::ok();
}

Status copyFile(std::string_view from, std::string_view to, bool failIfExists) {
  std::string source, target;
  Status status = nativeOf(from, true, &source);
  if (status) status = nativeOf(to, true, &target);
  if (!status) return status;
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
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return Status::fromErrno(errno, source);
  if (source == target) {
    // The target names the source itself, perhaps in another case: a
    // rename to the name as given changes only its case.
    std::string exact = nativeFolderOf(target) + "/" + fileNameOf(to);
    if (exact == source || fileNameOf(to).empty()) return Status::ok();
    const internal::FolderChange leaving(source), arriving(exact);
    if (::rename(source.c_str(), exact.c_str()) != 0) return Status::fromErrno(errno, exact);
    leaving.removed();
    arriving.added();
    return Status::ok();
  }
  const internal::FolderChange leaving(source), arriving(target);
  status = renameNoReplace(source, target, crossDevice);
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
  if (status || !crossDevice) return status;
  std::string source, target;
  status = nativeOf(from, true, &source);
  if (status) status = nativeOf(to, true, &target);
  if (!status) return status;
  const internal::FolderChange arriving(target);
  status = copyNative(source, target, true);
  if (!status) return status;
  arriving.added();
  // The copy is complete and on disk; only now may the original go.  A
  // move removes the original even when it is read-only.
  const internal::FolderChange leaving(source);
  if (::unlink(source.c_str()) != 0) return Status::fromErrno(errno, source);
  leaving.removed();
  return Status::ok();
}

Status replaceFile(std::string_view from, std::string_view to) {
  std::string source, target;
  Status status = nativeOf(from, true, &source);
  if (status) status = nativeOf(to, true, &target);
  if (!status) return status;
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return Status::fromErrno(errno, source);
  if (!S_ISREG(st.st_mode)) {
    return Status::error(StatusCode::kAccessDenied, source + " is not a file");
  }
  if (source == target) return Status::ok();
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return Status::error(StatusCode::kAccessDenied, target + " is a folder");
    }
    if (isReadOnlyMode(st.st_mode)) {
      return Status::error(StatusCode::kAccessDenied, target + " is read-only");
    }
  }
  {
    const internal::FolderChange leaving(source), arriving(target);
    if (::rename(source.c_str(), target.c_str()) == 0) {
      leaving.removed();
      arriving.added();
      return Status::ok();
    }
    if (errno != EXDEV) return Status::fromErrno(errno, source + " -> " + target);
  }
  // Another file system: the copy replaces the target in one rename of its
  // own; the source goes only once the copy is complete and synced.
  const internal::FolderChange arriving(target);
  status = copyNative(source, target, /*failIfExists=*/false);
  if (!status) return status;
  arriving.added();
  const internal::FolderChange leaving(source);
  if (::unlink(source.c_str()) != 0) return Status::fromErrno(errno, source);
  leaving.removed();
  return Status::ok();
}

Status deleteFile(std::string_view path) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return Status::fromErrno(errno, native);
  if (S_ISDIR(st.st_mode)) return Status::error(StatusCode::kAccessDenied, native + " is a folder");
  // As on Windows, a read-only file is not deleted until its attribute is
  // cleared.
  if (S_ISREG(st.st_mode) && isReadOnlyMode(st.st_mode)) {
    return Status::error(StatusCode::kAccessDenied, native + " is read-only");
  }
  const internal::FolderChange change(native);
  if (::unlink(native.c_str()) != 0) return Status::fromErrno(errno, native);
  change.removed();
  return Status::ok();
}

Status createFolder(std::string_view path) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  const internal::FolderChange change(native);
  if (::mkdir(native.c_str(), 0777) != 0) return Status::fromErrno(errno, native);
  change.added();
  return Status::ok();
}

Status createFolders(std::string_view path) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  std::size_t at = native[0] == '/' ? 1 : 0;
  while (at <= native.size()) {
    std::size_t end = native.find('/', at);
    if (end == std::string::npos) end = native.size();
    if (end > at) {
      std::string prefix = native.substr(0, end);
      struct stat st;
      if (::stat(prefix.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
          return Status::error(StatusCode::kExists, prefix + " exists and is not a folder");
        }
      } else {
        const internal::FolderChange change(prefix);
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
          return Status::fromErrno(errno, prefix);
        }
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
  if (::rmdir(native.c_str()) != 0) return Status::fromErrno(errno, native);
  change.removed();
  return Status::ok();
}

Status syncFolder(std::string_view path) {
  std::string native;
  Status status = nativeOf(path, true, &native);
  if (!status) return status;
  int fd = openRetry(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Status::fromErrno(errno, native);
  status = ::fsync(fd) == 0 ? Status::ok() : Status::fromErrno(errno, native);
  ::close(fd);
  return status;
}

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
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return Status::fromErrno(errno, native);
  if (!S_ISDIR(st.st_mode))
    return Status::error(StatusCode::kNotFound, native + " is not a folder");

  std::vector<std::string> names = internal::folderNames(native);
  // A pattern with '~' may name a short alias ("LONGNA~1.TXT").
  std::vector<std::pair<std::string, std::string>> aliases;
  if (namePattern.find('~') != std::string::npos) aliases = internal::aliasTable(names);
  std::string base = native;
  if (base.back() != '/') base += '/';
  for (const std::string& name : names) {
    bool match = matchPattern(namePattern, name);
    for (std::size_t i = 0; !match && i < aliases.size(); ++i) {
      match = aliases[i].first == name && matchPattern(namePattern, aliases[i].second);
    }
    if (!match) continue;
    FindEntry entry;
    entry.name = name;
    std::string full = base + name;
    if (::stat(full.c_str(), &st) == 0 || ::lstat(full.c_str(), &st) == 0) {
      entry.isFolder = S_ISDIR(st.st_mode);
      entry.size = entry.isFolder ? 0 : st.st_size;
      entry.lastWrite = st.st_mtim.tv_sec;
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
