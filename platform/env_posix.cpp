// The POSIX Env: the only place in the engine that calls the system for
// files and folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/env.h"

namespace morv::platform {

namespace {

// Calls open() again whenever a signal interrupts it (EINTR), so a caller sees only a real
// failure; it returns the descriptor, or -1 with errno left as the last open() set it.
int openRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Only the twelve permission bits of st_mode (set-user, set-group, sticky and the rwx bits) go
// into mode; the file type goes into the two flags instead. Both modification and change times
// keep their nanoseconds.
void fillInfo(const struct stat& st, FileInfo* out) {
  out->isFolder = S_ISDIR(st.st_mode);
  out->isRegular = S_ISREG(st.st_mode);
  out->size = st.st_size;
  out->lastWrite = st.st_mtim.tv_sec;
  out->lastWriteNanos = st.st_mtim.tv_nsec;
  out->changeTime = st.st_ctim.tv_sec;
  out->changeNanos = st.st_ctim.tv_nsec;
  out->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  out->device = static_cast<std::uint64_t>(st.st_dev);
  out->inode = static_cast<std::uint64_t>(st.st_ino);
}

// Error for EXDEV on a rename; each caller also sets *crossDevice, which lets code above fall back
// to copying.
Status crossDeviceStatus(const std::string& from, const std::string& to) {
  return Status::error(StatusCode::kIoError,
                       from + " and " + to + " lie on different file systems");
}

// FileBackend over one POSIX descriptor. fd_ becomes -1 once closed, and every method but close
// then answers kInvalid. path_ is used only in error messages.
class PosixFile final : public FileBackend {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Calls pread until size bytes have arrived, the file ends or an error occurs, resuming after
  // partial reads and EINTR. pread does not move the descriptor's offset. Example: reading 64
  // bytes at offset 4 of a 10-byte file returns ok with *done 6. On an error *done keeps the bytes
  // read before it.
  Status readAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t* done) override {
    *done = 0;
    if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
    char* at = static_cast<char*>(buffer);
    while (*done < size) {
      ssize_t n = ::pread(fd_, at + *done, size - *done, static_cast<off_t>(offset + *done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Status::fromErrno(errno, path_);
      }
      // A zero return is end of file, so a short read is success, not an error.
      if (n == 0) break;
      *done += static_cast<std::size_t>(n);
    }
    return Status::ok();
  }

  // Writes all size bytes at offset, resuming after partial writes and EINTR; the descriptor's own
  // offset stays where it was.
  Status writeAt(std::int64_t offset, const void* buffer, std::size_t size) override {
    if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
    const char* at = static_cast<const char*>(buffer);
    std::size_t written = 0;
    while (written < size) {
      ssize_t n =
          ::pwrite(fd_, at + written, size - written, static_cast<off_t>(offset + written));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Status::fromErrno(errno, path_);
      }
      written += static_cast<std::size_t>(n);
    }
    return Status::ok();
  }

  // fsync flushes the file's data and its metadata to the device.
  Status sync() override {
    if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
    if (::fsync(fd_) != 0) return Status::fromErrno(errno, path_);
    return Status::ok();
  }

  // ftruncate shrinks the file, or grows it with zero bytes, to exactly size.
  Status resize(std::int64_t size) override {
    if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Status::fromErrno(errno, path_);
    return Status::ok();
  }

  // *out is reset first, so a failure leaves default values rather than stale ones.
  Status info(FileInfo* out) override {
    *out = FileInfo();
    if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Status::fromErrno(errno, path_);
    fillInfo(st, out);
    return Status::ok();
  }

  // Open-file-description locks belong to the open descriptor, not the process, so two PosixFile
  // objects in one process conflict with each other. With wait the call blocks until the range is
  // free; without it a held range gives kSharingViolation at once. EINTR during a blocking wait
  // restarts the request.
  Status lockRange(std::int64_t offset, std::int64_t length, bool exclusive, bool wait) override {
    if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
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
    // A non-blocking request reports a conflicting lock as EAGAIN or EACCES, depending on the
    // system; both map to the same sharing error.
    if (errno == EAGAIN || errno == EACCES) {
      return Status::error(StatusCode::kSharingViolation, path_ + ": range locked by another");
    }
    return Status::fromErrno(errno, path_);
  }

  // Same range layout as lockRange; F_UNLCK releases whatever part of the range this descriptor
  // holds.
  Status unlockRange(std::int64_t offset, std::int64_t length) override {
    if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;
    if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) return Status::fromErrno(errno, path_);
    return Status::ok();
  }

  // times[0] is the access time, left as it is by UTIME_OMIT; times[1] sets the modification time.
  // The mode is cut to permission bits. If futimens fails, fchmod is not attempted.
  Status setAttributes(std::time_t seconds, long nanos, std::uint32_t mode) override {
    if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
    if (::futimens(fd_, times) != 0 || ::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) {
      return Status::fromErrno(errno, path_);
    }
    return Status::ok();
  }

  // Names an O_TMPFILE file by linking its /proc/self/fd entry; AT_SYMLINK_FOLLOW makes linkat
  // link the file that descriptor refers to, not the proc link itself. linkat fails with EEXIST on
  // an existing name, so this never replaces a file.
  Status linkAs(const std::string& path) override {
    if (fd_ < 0) return Status::error(StatusCode::kInvalid, "file not open");
    if (!unnamed_) return Status::error(StatusCode::kInvalid, path_ + " already has a name");
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return Status::fromErrno(errno, path);
    }
    return Status::ok();
  }

  // Called only by createUnnamed; linkAs refuses any file that was opened by name.
  void setUnnamed() { unnamed_ = true; }

  // fd_ is set to -1 before the call, so a second close or the destructor does nothing.
  Status close() override {
    if (fd_ < 0) return Status::ok();
    int fd = fd_;
    fd_ = -1;
    // Never retry close(): after EINTR the descriptor is already gone.
    if (::close(fd) != 0 && errno != EINTR) return Status::fromErrno(errno, path_);
    return Status::ok();
  }

 private:
  int fd_;
  std::string path_;
  bool unnamed_ = false;
};

// Env that maps each request onto one or a few POSIX calls, passing native paths to the system
// unchanged.
class PosixEnv final : public Env {
 public:
  // New files get mode 0666 less the process umask, and O_CLOEXEC keeps the descriptor out of
  // child programs. createNew counts only together with create: O_EXCL then fails on an existing
  // name.
  Status openFile(const std::string& path, const OpenRequest& request,
                  std::unique_ptr<FileBackend>* out) override {
    out->reset();
    int flags = O_CLOEXEC | (request.write ? O_RDWR : O_RDONLY);
    if (request.create) flags |= O_CREAT;
    if (request.create && request.createNew) flags |= O_EXCL;
    int fd = openRetry(path.c_str(), flags, 0666);
    if (fd < 0) return Status::fromErrno(errno, path);
    // Share modes: a whole-file flock, which a second exclusive open of the
    // file (from any process) cannot take.
    if (request.exclusiveShare && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // errno is saved because the close below may overwrite it.
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) {
        return Status::error(StatusCode::kSharingViolation,
                             path + " is in use by another program");
      }
      return Status::fromErrno(err, path);
    }
    *out = std::make_unique<PosixFile>(fd, path);
    return Status::ok();
  }

  // O_TMPFILE makes a file in folder that has no name and vanishes on close unless linkAs names
  // it. Kernels or file systems without it report EOPNOTSUPP, EISDIR or EINVAL; these map to
  // kInvalid so a caller can fall back to a named temporary file.
  Status createUnnamed(const std::string& folder, std::unique_ptr<FileBackend>* out) override {
    out->reset();
    int fd = openRetry(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int err = errno;
      if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
        return Status::error(StatusCode::kInvalid, folder + ": no unnamed files here");
      }
      return Status::fromErrno(err, folder);
    }
    // The path is a label for error messages only; the file has no name.
    auto file = std::make_unique<PosixFile>(fd, folder + "/(unnamed)");
    file->setUnnamed();
    *out = std::move(file);
    return Status::ok();
  }

  // followLinks picks stat, which describes a symbolic link's target, or lstat, which describes
  // the link itself.
  Status stat(const std::string& path, bool followLinks, FileInfo* out) override {
    *out = FileInfo();
    struct stat st;
    int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return Status::fromErrno(errno, path);
    fillInfo(st, out);
    return Status::ok();
  }

  // The kernel refuses to rename onto an existing name when asked
  // (RENAME_NOREPLACE); on file systems without that flag a hard link does
  // the same job (it fails on an existing name) before the old name is
  // removed.
  Status renameNoReplace(const std::string& from, const std::string& to,
                         bool* crossDevice) override {
    *crossDevice = false;
    // With RENAME_NOREPLACE the kernel checks and renames in one step, failing with EEXIST when to
    // exists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return Status::ok();
    }
    int err = errno;
    if (err == EXDEV) {
      *crossDevice = true;
      return crossDeviceStatus(from, to);
    }
    // Only these three errors mean the flag or the call is unsupported; any other error, EEXIST
    // included, is final.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
      return Status::fromErrno(err, from + " -> " + to);
    }
    // Once link succeeds both names refer to the file; if removing from then fails, the file stays
    // under both names and the error is returned.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0) return Status::fromErrno(errno, from);
      return Status::ok();
    }
    err = errno;
    if (err == EEXIST) return Status::fromErrno(err, to);
    if (err == EXDEV) {
      *crossDevice = true;
      return crossDeviceStatus(from, to);
    }
    // No hard links here (folders, some file systems): test, then rename.  A
    // file appearing between the two steps is the only gap left.
    struct stat st;
    // lstat, so a dangling symbolic link at to also counts as an existing name.
    if (::lstat(to.c_str(), &st) == 0) return Status::fromErrno(EEXIST, to);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return Status::fromErrno(errno, from + " -> " + to);
    }
    return Status::ok();
  }

  // Plain rename, which replaces an existing to in one step.
  Status rename(const std::string& from, const std::string& to, bool* crossDevice) override {
    *crossDevice = false;
    if (::rename(from.c_str(), to.c_str()) == 0) return Status::ok();
    if (errno == EXDEV) {
      *crossDevice = true;
      return crossDeviceStatus(from, to);
    }
    return Status::fromErrno(errno, from + " -> " + to);
  }

  Status unlink(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Status::fromErrno(errno, path);
    return Status::ok();
  }

  Status makeFolder(const std::string& path) override {
    // 0777 is reduced by the process umask.
    if (::mkdir(path.c_str(), 0777) != 0) return Status::fromErrno(errno, path);
    return Status::ok();
  }

  Status removeFolder(const std::string& path) override {
    // rmdir removes only an empty folder.
    if (::rmdir(path.c_str()) != 0) return Status::fromErrno(errno, path);
    return Status::ok();
  }

  // Syncing the folder itself makes the names created, renamed or removed in it durable.
  Status syncFolder(const std::string& path) override {
    int fd = openRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return Status::fromErrno(errno, path);
    Status status = ::fsync(fd) == 0 ? Status::ok() : Status::fromErrno(errno, path);
    ::close(fd);
    return status;
  }

  // syncfs flushes every file of the file system that holds path; any file or folder on it will
  // do.
  Status syncFileSystem(const std::string& path) override {
    int fd = openRetry(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return Status::fromErrno(errno, path);
    Status status = ::syncfs(fd) == 0 ? Status::ok() : Status::fromErrno(errno, path);
    ::close(fd);
    return status;
  }

  Status setLastWrite(const std::string& path, std::time_t seconds, long nanos) override {
    // The access time stays as it is, and a flags value of 0 follows a symbolic link at path.
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Status::fromErrno(errno, path);
    return Status::ok();
  }

  Status setMode(const std::string& path, std::uint32_t mode) override {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
      return Status::fromErrno(errno, path);
    }
    return Status::ok();
  }

  // Names come in the order readdir returns them, without "." and "..".
  Status listFolder(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return Status::fromErrno(errno, path);
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(std::move(name));
    }
    ::closedir(dir);
    return Status::ok();
  }
};

// Env installed by setCurrentEnv; nullptr stands for posixEnv.
std::atomic<Env*> current{nullptr};

}  // namespace

// A function-local static, built on first use with thread-safe initialisation.
Env& posixEnv() {
  static PosixEnv env;
  return env;
}

Env& currentEnv() {
  // The acquire load pairs with the exchange in setCurrentEnv, so an Env installed by another
  // thread is seen fully built.
  Env* env = current.load(std::memory_order_acquire);
  return env != nullptr ? *env : posixEnv();
}

// Returns the Env in use before, with nullptr shown as posixEnv, so passing the result back
// restores the earlier choice; passing nullptr reverts to posixEnv.
Env* setCurrentEnv(Env* env) {
  Env* previous = current.exchange(env, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &posixEnv();
}

}  // namespace morv::platform
