// A power loss for tests.  CrashEnv passes every call to the Env it wraps
// and keeps, for the tree under `root`, what a power loss would leave:
//   - per file (by identity), the content made durable by its last sync;
//     a file that existed when the CrashEnv was made starts durable as it
//     was, a file created later starts empty;
//   - per folder, the entries made durable by its last sync (name and the
//     file or folder each names); a folder's entries at the start are
//     durable, a folder made later starts with none.
// At the chosen crash point, the Nth mutating call under the root (write,
// resize, sync of a file or folder, rename, unlink, a create, naming an
// unnamed file, mkdir, rmdir),
// the machine stops: that call and every later one, anywhere, fails with
// EIO.  applyPowerLoss() then rewrites the real tree under the root to what
// survives: only durable folder entries, each file with its durable content,
// the unsynced part of it dropped or torn.  Tests then remove the CrashEnv
// and look at the tree through posixEnv().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace morv::test {

enum class PowerLoss {
  kDrop,         // unsynced bytes are lost
  kTearPrefix,   // the first half of a file's unsynced bytes reached the disk
  kTearGarbage,  // they all did, but the last sector of them holds garbage
};
const char* powerLossName(PowerLoss mode);

class CrashEnv : public platform::EnvWrapper {
 public:
  // `crashAt` is the 1-based mutating call that does not happen; 0 never.
  CrashEnv(platform::Env& target, std::string root, int crashAt);

  bool crashed() const { return crashed_; }
  int mutatingCalls() const { return mutating_; }
  // What the crash point was: "<call> <path>"; empty while none.
  const std::string& crashPoint() const { return crashPoint_; }
  // Every mutating call under the root so far, "<call> <path>", in order.
  const std::vector<std::string>& steps() const { return steps_; }

  // Rewrites the tree under the root to what survives (see above).  With
  // `unlinksSurvive` a file unlinked since its folder's last sync stays
  // gone (the removal reached the disk on its own, before any later change
  // of another folder did).  Works on the real disk through the system,
  // whatever Env is current.  False with `*problem` set when the tree cannot
  // be rewritten.
  bool applyPowerLoss(PowerLoss mode, bool unlinksSurvive, std::string* problem);

  // Counts one mutating call on `path`; false (with `*out` set) when the
  // machine has stopped.  Files of this Env call it too.
  bool step(const char* what, const std::string& path, platform::Status* out);
  // Fails when the machine has stopped.
  bool alive(const std::string& path, platform::Status* out) const;
  // The current content of an open file became durable.
  void fileSynced(std::uint64_t device, std::uint64_t inode, std::string content);
  bool underRoot(const std::string& path) const;

  platform::Status openFile(const std::string& path, const platform::OpenRequest& request,
                            std::unique_ptr<platform::FileBackend>* out) override;
  platform::Status createUnnamed(const std::string& folder,
                                 std::unique_ptr<platform::FileBackend>* out) override;
  platform::Status stat(const std::string& path, bool followLinks,
                        platform::FileInfo* out) override;
  platform::Status renameNoReplace(const std::string& from, const std::string& to,
                                   bool* crossDevice) override;
  platform::Status rename(const std::string& from, const std::string& to,
                          bool* crossDevice) override;
  platform::Status unlink(const std::string& path) override;
  platform::Status makeFolder(const std::string& path) override;
  platform::Status removeFolder(const std::string& path) override;
  platform::Status syncFolder(const std::string& path) override;
  // Everything under the root becomes durable as it is now.
  platform::Status syncFileSystem(const std::string& path) override;
  platform::Status setLastWrite(const std::string& path, std::time_t seconds,
                                long nanos) override;
  platform::Status setMode(const std::string& path, std::uint32_t mode) override;
  platform::Status listFolder(const std::string& path, std::vector<std::string>* names) override;

 private:
  using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  struct Entry {
    bool isFolder = false;
    Identity id;
  };
  using Entries = std::map<std::string, Entry>;

  // Where unlinked files are kept (outside the root) until the power loss
  // decides whether they come back.
  std::string heldFolder() const;
  std::string heldPath(const Identity& id) const;

  // The entries of a folder as they are now on the disk.
  Entries currentEntries(const std::string& folder) const;
  void snapshot(const std::string& folder);

  std::string root_;
  int crashAt_;
  int mutating_ = 0;
  bool crashed_ = false;
  std::string crashPoint_;
  std::vector<std::string> steps_;
  std::map<Identity, std::string> durableContent_;
  std::map<std::string, Entries> durableEntries_;  // by folder path
  // Names unlinked since their folder's last sync: folder -> name -> file.
  std::map<std::string, std::map<std::string, Identity>> unlinked_;
};

}  // namespace morv::test
