// The one seam between the platform layer and the operating system's files.
//
// Every file and folder operation of platform/file.cpp goes through the
// current Env: File::open asks it for a FileBackend, the free functions
// (copyFile, moveFile, replaceFile, deleteFile, createFolder(s),
// removeFolder, syncFolder, findFiles, ...) call its methods.  posixEnv() is
// the real one and the default; tests install a double (a wrapper that
// fails chosen calls, or one that models a power loss) with ScopedEnv.
//
// Paths handed to an Env are native paths, already resolved without regard
// to case by the layer above (see path.h); an Env never resolves them again.
// Every method reports failure through a Status naming the path; a method
// that fails leaves its outputs empty (null backend, cleared list).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace morv::platform {

// What a stat-like query tells about a file or folder.
struct FileInfo {
  bool isFolder = false;
  bool isRegular = false;
  std::int64_t size = 0;
  std::time_t lastWrite = 0;
  long lastWriteNanos = 0;
  std::time_t changeTime = 0;  // last change of the entry itself (names, modes)
  long changeNanos = 0;
  std::uint32_t mode = 0;  // permission bits (07777)
  std::uint64_t device = 0, inode = 0;  // identity of the file
};

struct OpenRequest {
  bool write = false;           // read and write; otherwise read only
  bool create = false;          // create when missing
  bool createNew = false;       // with create: fail (kExists) when it exists
  bool exclusiveShare = false;  // a second exclusive open fails (kSharingViolation)
};

// An open file of an Env.  Offsets are absolute; the backend keeps no
// position.  Not shared between threads.  Destroying an open backend closes
// it (and drops its locks).
class FileBackend {
 public:
  virtual ~FileBackend() = default;
  // Reads up to `size` bytes at `offset`; `*done` receives how many (fewer
  // only at end of file).
  virtual Status readAt(std::int64_t offset, void* buffer, std::size_t size,
                        std::size_t* done) = 0;
  // Writes all `size` bytes at `offset`, or fails.
  virtual Status writeAt(std::int64_t offset, const void* buffer, std::size_t size) = 0;
  virtual Status sync() = 0;                   // data and size to stable storage
  virtual Status resize(std::int64_t size) = 0;
  virtual Status info(FileInfo* out) = 0;      // of the open file, wherever it is named
  // Open-file-description locks: closing another handle of the same file
  // never drops them.  With `wait` false a held range fails at once with
  // kSharingViolation.
  virtual Status lockRange(std::int64_t offset, std::int64_t length, bool exclusive,
                           bool wait) = 0;
  virtual Status unlockRange(std::int64_t offset, std::int64_t length) = 0;
  virtual Status close() = 0;  // closing twice is harmless
  // Sets the last-write time and the permission bits (07777) of the open file.
  virtual Status setAttributes(std::time_t seconds, long nanos, std::uint32_t mode) = 0;
  // Gives a file of Env::createUnnamed the name `path`; kExists when the
  // name is taken.  Other files fail (kInvalid).
  virtual Status linkAs(const std::string& path) = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  virtual Status openFile(const std::string& path, const OpenRequest& request,
                          std::unique_ptr<FileBackend>* out) = 0;
  // A new empty file for reading and writing in `folder` that has no name
  // yet, so that nobody listing the folder sees it until linkAs().  kInvalid
  // where the system cannot make one (callers then use a named temporary).
  virtual Status createUnnamed(const std::string& folder, std::unique_ptr<FileBackend>* out) = 0;
  // stat(); with `followLinks` false a link is described itself (lstat).
  virtual Status stat(const std::string& path, bool followLinks, FileInfo* out) = 0;
  // Renames without ever replacing an existing target (kExists).
  // `*crossDevice` is set when the two paths lie on different file systems.
  virtual Status renameNoReplace(const std::string& from, const std::string& to,
                                 bool* crossDevice) = 0;
  // Renames, replacing an existing target in one step.
  virtual Status rename(const std::string& from, const std::string& to, bool* crossDevice) = 0;
  virtual Status unlink(const std::string& path) = 0;
  virtual Status makeFolder(const std::string& path) = 0;   // one level
  virtual Status removeFolder(const std::string& path) = 0;  // empty only
  virtual Status syncFolder(const std::string& path) = 0;   // its entries to stable storage
  // Everything written on the file system that holds `path` (data, names)
  // to stable storage in one call.  kInvalid where the system cannot
  // (callers then sync file by file).
  virtual Status syncFileSystem(const std::string& path) {
    (void)path;
    return Status::error(StatusCode::kInvalid, "file system sync not available");
  }
  virtual Status setLastWrite(const std::string& path, std::time_t seconds, long nanos) = 0;
  virtual Status setMode(const std::string& path, std::uint32_t mode) = 0;
  // Names in a folder without "." and "..", in the order the system gives.
  virtual Status listFolder(const std::string& path, std::vector<std::string>* names) = 0;
};

// Forwards every call to another Env; a double overrides only what it needs.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() const { return target_; }

  Status openFile(const std::string& path, const OpenRequest& request,
                  std::unique_ptr<FileBackend>* out) override {
    return target_.openFile(path, request, out);
  }
  Status createUnnamed(const std::string& folder, std::unique_ptr<FileBackend>* out) override {
    return target_.createUnnamed(folder, out);
  }
  Status stat(const std::string& path, bool followLinks, FileInfo* out) override {
    return target_.stat(path, followLinks, out);
  }
  Status renameNoReplace(const std::string& from, const std::string& to,
                         bool* crossDevice) override {
    return target_.renameNoReplace(from, to, crossDevice);
  }
  Status rename(const std::string& from, const std::string& to, bool* crossDevice) override {
    return target_.rename(from, to, crossDevice);
  }
  Status unlink(const std::string& path) override { return target_.unlink(path); }
  Status makeFolder(const std::string& path) override { return target_.makeFolder(path); }
  Status removeFolder(const std::string& path) override { return target_.removeFolder(path); }
  Status syncFolder(const std::string& path) override { return target_.syncFolder(path); }
  Status syncFileSystem(const std::string& path) override {
    return target_.syncFileSystem(path);
  }
  Status setLastWrite(const std::string& path, std::time_t seconds, long nanos) override {
    return target_.setLastWrite(path, seconds, nanos);
  }
  Status setMode(const std::string& path, std::uint32_t mode) override {
    return target_.setMode(path, mode);
  }
  Status listFolder(const std::string& path, std::vector<std::string>* names) override {
    return target_.listFolder(path, names);
  }

 private:
  Env& target_;
};

// The POSIX implementation; lives as long as the process.
Env& posixEnv();

// The Env every platform call uses now (posixEnv() unless replaced).
Env& currentEnv();
// Installs `env` (null: back to posixEnv()) and returns the previous one.
// Meant for tests, between passes: files opened under one Env keep their
// backend of that Env.
Env* setCurrentEnv(Env* env);

// Installs an Env for the life of the object and then restores the previous.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& env) : previous_(setCurrentEnv(&env)) {}
  ~ScopedEnv() { setCurrentEnv(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

}  // namespace morv::platform
