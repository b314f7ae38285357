/*
 * Wraps an Env so that a test can make one chosen call fail with a chosen errno, either once or on
 * every later call of that kind. Each guarded operation, on the Env or on a file it opened, first
 * asks shouldFail, which counts the call by kind and decides; only then does it pass the call on.
 * Files opened under the root are wrapped in FaultFile, which keeps a reference back to this
 * FaultEnv. Counts and the first-failure record are therefore shared by the Env and all its files,
 * so the FaultEnv must outlive every file it returns.
 */
#include "tests/support/fault_env.h"

#include <utility>

namespace morv::test {

namespace pf = platform;

// Gives the word used in firstFailure(); "?" is returned only for a value outside the listed
// kinds.
const char* faultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kOpen:
      return "open";
    case FaultKind::kRead:
      return "read";
    case FaultKind::kWrite:
      return "write";
    case FaultKind::kSync:
      return "sync";
    case FaultKind::kRename:
      return "rename";
    case FaultKind::kUnlink:
      return "unlink";
    case FaultKind::kCreateFolder:
      return "create folder";
    case FaultKind::kLock:
      return "lock";
  }
  return "?";
}

namespace {

// A file of the wrapped Env whose reads, writes, syncs and locks ask the
// FaultEnv first.
class FaultFile final : public pf::FileBackend {
 public:
  FaultFile(FaultEnv& env, std::unique_ptr<pf::FileBackend> inner, std::string path)
      : env_(env), inner_(std::move(inner)), path_(std::move(path)) {}

  pf::Status readAt(std::int64_t offset, void* buffer, std::size_t size,
                    std::size_t* done) override {
    *done = 0;
    // Because *done is already zero, a failed read tells the caller that no bytes were read, even
    // though the inner read never ran.
    pf::Status failure;
    if (env_.shouldFail(FaultKind::kRead, path_, &failure)) return failure;
    return inner_->readAt(offset, buffer, size, done);
  }
  pf::Status writeAt(std::int64_t offset, const void* buffer, std::size_t size) override {
    pf::Status failure;
    if (env_.shouldFail(FaultKind::kWrite, path_, &failure)) return failure;
    return inner_->writeAt(offset, buffer, size);
  }
  pf::Status sync() override {
    pf::Status failure;
    if (env_.shouldFail(FaultKind::kSync, path_, &failure)) return failure;
    return inner_->sync();
  }
  // A resize counts as a write and shares the kWrite count: with failAt 2, a writeAt followed by a
  // resize makes the resize fail.
  pf::Status resize(std::int64_t size) override {
    pf::Status failure;
    if (env_.shouldFail(FaultKind::kWrite, path_, &failure)) return failure;
    return inner_->resize(size);
  }
  // info, unlockRange, close and setAttributes are passed straight through, so they are never
  // counted and never fail.
  pf::Status info(pf::FileInfo* out) override { return inner_->info(out); }
  pf::Status lockRange(std::int64_t offset, std::int64_t length, bool exclusive,
                       bool wait) override {
    pf::Status failure;
    if (env_.shouldFail(FaultKind::kLock, path_, &failure)) return failure;
    return inner_->lockRange(offset, length, exclusive, wait);
  }
  pf::Status unlockRange(std::int64_t offset, std::int64_t length) override {
    return inner_->unlockRange(offset, length);
  }
  pf::Status close() override { return inner_->close(); }
  pf::Status setAttributes(std::time_t seconds, long nanos, std::uint32_t mode) override {
    return inner_->setAttributes(seconds, nanos, mode);
  }
  // Checked against the new name, not this file's own path, so the root test and firstFailure use
  // the name being linked; it counts as a rename.
  pf::Status linkAs(const std::string& path) override {
    pf::Status failure;
    if (env_.shouldFail(FaultKind::kRename, path, &failure)) return failure;
    return inner_->linkAs(path);
  }

 private:
  FaultEnv& env_;
  std::unique_ptr<pf::FileBackend> inner_;
  std::string path_;
};

}  // namespace

FaultEnv::FaultEnv(pf::Env& target, FaultPlan plan, std::string root)
    : EnvWrapper(target), plan_(plan), root_(std::move(root)) {}

// True when path is the root or lies inside it: with root /t/a, both /t/a and /t/a/x match but
// /t/ab does not, because the byte after the prefix must be '/'.
bool FaultEnv::underRoot(const std::string& path) const {
  return root_.empty() ||
         (path.compare(0, root_.size(), root_) == 0 &&
          (path.size() == root_.size() || path[root_.size()] == '/'));
}

bool FaultEnv::shouldFail(FaultKind kind, const std::string& path, pf::Status* out) {
  if (!underRoot(path)) return false;
  // Every kind is counted, not only the planned one, so calls() reports all activity under the
  // root; calls outside the root are not counted at all.
  const int n = ++counts_[static_cast<int>(kind)];
  if (kind != plan_.kind) return false;
  // Fails only on call failAt, or on every call after it when persistent: with failAt 3 and not
  // persistent, calls 1, 2 and 4 pass and call 3 fails. A failAt below 1 never fires unless
  // persistent, in which case every call fails.
  if (n != plan_.failAt && !(plan_.persistent && n > plan_.failAt)) return false;
  if (!fired_) firstFailure_ = std::string(faultKindName(kind)) + " " + path;
  fired_ = true;
  *out = pf::Status::fromErrno(plan_.error, path);
  return true;
}

pf::Status FaultEnv::openFile(const std::string& path, const pf::OpenRequest& request,
                              std::unique_ptr<pf::FileBackend>* out) {
  // out is cleared first so every failure path, injected or from the target, leaves the caller
  // with no file.
  out->reset();
  pf::Status failure;
  // The open is counted, and may fail, before the target is touched, so an injected open failure
  // creates nothing on disk.
  if (shouldFail(FaultKind::kOpen, path, &failure)) return failure;
  std::unique_ptr<pf::FileBackend> inner;
  pf::Status status = target().openFile(path, request, &inner);
  if (!status) return status;
  // Files outside the root are returned unwrapped, so their reads, writes and syncs are never
  // counted.
  if (!underRoot(path)) {
    *out = std::move(inner);
  } else {
    *out = std::make_unique<FaultFile>(*this, std::move(inner), path);
  }
  return status;
}

pf::Status FaultEnv::createUnnamed(const std::string& folder,
                                   std::unique_ptr<pf::FileBackend>* out) {
  out->reset();
  pf::Status failure;
  // An unnamed file has no path of its own, so its folder is used for the root test, for the
  // failure text and for tagging the wrapped file.
  if (shouldFail(FaultKind::kOpen, folder, &failure)) return failure;
  std::unique_ptr<pf::FileBackend> inner;
  pf::Status status = target().createUnnamed(folder, &inner);
  if (!status) return status;
  if (!underRoot(folder)) {
    *out = std::move(inner);
  } else {
    *out = std::make_unique<FaultFile>(*this, std::move(inner), folder);
  }
  return status;
}

pf::Status FaultEnv::renameNoReplace(const std::string& from, const std::string& to,
                                     bool* crossDevice) {
  *crossDevice = false;
  pf::Status failure;
  // Only the destination decides the root test and appears in the failure; crossDevice is set to
  // false first, so an injected failure never reports a cross-device move.
  if (shouldFail(FaultKind::kRename, to, &failure)) return failure;
  return target().renameNoReplace(from, to, crossDevice);
}

pf::Status FaultEnv::rename(const std::string& from, const std::string& to, bool* crossDevice) {
  *crossDevice = false;
  pf::Status failure;
  if (shouldFail(FaultKind::kRename, to, &failure)) return failure;
  return target().rename(from, to, crossDevice);
}

pf::Status FaultEnv::unlink(const std::string& path) {
  pf::Status failure;
  if (shouldFail(FaultKind::kUnlink, path, &failure)) return failure;
  return target().unlink(path);
}

pf::Status FaultEnv::makeFolder(const std::string& path) {
  pf::Status failure;
  if (shouldFail(FaultKind::kCreateFolder, path, &failure)) return failure;
  return target().makeFolder(path);
}

pf::Status FaultEnv::syncFileSystem(const std::string& path) {
  pf::Status failure;
  if (shouldFail(FaultKind::kSync, path, &failure)) return failure;
  return target().syncFileSystem(path);
}

pf::Status FaultEnv::syncFolder(const std::string& path) {
  pf::Status failure;
  if (shouldFail(FaultKind::kSync, path, &failure)) return failure;
  return target().syncFolder(path);
}

}  // namespace morv::test
