// An Env that fails the Nth call of one kind with a chosen errno, once or
// from then on, and passes every other call to the Env it wraps.  Only calls
// on paths under `root` count and fail (so that a test's engine log outside
// it keeps working); empty `root` means every path.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace morv::test {

enum class FaultKind {
  kOpen,          // openFile, createUnnamed
  kRead,          // readAt of an open file
  kWrite,         // writeAt and resize of an open file
  kSync,          // sync of a file or of a folder
  kRename,        // rename, with or without replacing; naming an unnamed file
  kUnlink,        // unlink
  kCreateFolder,  // makeFolder
  kLock,          // lockRange
};
inline constexpr int kFaultKinds = 8;
const char* faultKindName(FaultKind kind);

struct FaultPlan {
  FaultKind kind = FaultKind::kWrite;
  int failAt = 1;          // the 1-based call of that kind that fails
  int error = 5;           // errno (EIO)
  bool persistent = false; // every later call of that kind fails too
};

class FaultEnv : public platform::EnvWrapper {
 public:
  FaultEnv(platform::Env& target, FaultPlan plan, std::string root = "");

  bool fired() const { return fired_; }
  // Calls of `kind` under the root seen so far (failed ones included).
  int calls(FaultKind kind) const { return counts_[static_cast<int>(kind)]; }
  // What failed: "<kind> <path>" of the first failure; empty while none.
  const std::string& firstFailure() const { return firstFailure_; }

  // Counts a call of `kind` on `path`; true when it must fail (then *out is
  // the failure to return).
  bool shouldFail(FaultKind kind, const std::string& path, platform::Status* out);

  platform::Status openFile(const std::string& path, const platform::OpenRequest& request,
                            std::unique_ptr<platform::FileBackend>* out) override;
  platform::Status createUnnamed(const std::string& folder,
                                 std::unique_ptr<platform::FileBackend>* out) override;
  platform::Status renameNoReplace(const std::string& from, const std::string& to,
                                   bool* crossDevice) override;
  platform::Status rename(const std::string& from, const std::string& to,
                          bool* crossDevice) override;
  platform::Status unlink(const std::string& path) override;
  platform::Status makeFolder(const std::string& path) override;
  platform::Status syncFolder(const std::string& path) override;
  platform::Status syncFileSystem(const std::string& path) override;

 private:
  bool underRoot(const std::string& path) const;

  FaultPlan plan_;
  std::string root_;
  std::array<int, kFaultKinds> counts_{};
  bool fired_ = false;
  std::string firstFailure_;
};

}  // namespace morv::test
