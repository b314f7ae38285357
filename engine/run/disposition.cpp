// What becomes of an input file after (or instead of) its conversion.
#include "engine/run/disposition.h"

#include <vector>

#include "engine/base/log.h"
#include "engine/output/output_naming.h"
#include "engine/run/pass_state.h"
#include "engine/transform/related_file.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {

using platform::Status;

Status moveFileOrCopy(std::string_view from, std::string_view to) {
  // Copying is the way across file systems only.  A target that exists is
  // never overwritten: it may be a new input that arrived under the same
  // name, and the move then fails (kExists) for the caller to decide.
  return platform::moveOrCopy(from, to);
}

namespace {

enum class Disposal { kKept, kDeleted, kNotDeleted };

// Deletes the input unless a keep flag holds it, and says which it was.
Disposal dispose(DispositionFlags& flags, bool newerThanLastRun, std::string_view path) {
  if (flags.keepOnce) {
    flags.keepOnce = false;
    return Disposal::kKept;
  }
  if (newerThanLastRun || flags.keepByRule[0] || flags.keepByRule[1]) return Disposal::kKept;
  return platform::deleteFile(path).isOk() ? Disposal::kDeleted : Disposal::kNotDeleted;
}

// The related files that the input's published output carries go with the
// input; an input that stays keeps them (its next conversion carries them
// again).
void releaseCarriedRelatedFiles(PassState& pass, std::string_view path, bool inputDeleted) {
  auto& carried = pass.output.carriedRelatedFiles;
  for (auto it = carried.begin(); it != carried.end();) {
    if (!platform::equalsIgnoreCase(it->inputPath, path)) {
      ++it;
      continue;
    }
    // A related file that is the input itself went with it.
    if (inputDeleted && !platform::equalsIgnoreCase(it->file.path, path)) {
      (void)ReleaseRelatedFile(it->file, pass.settings.engineFolder, &pass.log);  // logs what it cannot do
    }
    it = carried.erase(it);
  }
}

}  // namespace

bool disposeInput(DispositionFlags& flags, bool newerThanLastRun, std::string_view path) {
  return dispose(flags, newerThanLastRun, path) == Disposal::kDeleted;
}

bool disposeInput(PassState& pass, std::string_view path) {
  const Disposal d = dispose(pass.disposition, pass.settings.newerThanLastRun, path);
  // A converted input that cannot be deleted is converted again next run.
  if (d == Disposal::kNotDeleted && platform::fileExists(path)) {
    pass.log.stamped(platform::withLastSystemError("Input not deleted: " + std::string(path)));
  }
  releaseCarriedRelatedFiles(pass, path, d == Disposal::kDeleted);
  return d == Disposal::kDeleted;
}

std::string badFolderOf(std::string_view inputPath) {
  std::string folder = platform::folderOf(inputPath);
  // An input taken into the group folder goes to the "InBad!" of the folder
  // it came from, so that the group folder's return leaves it alone.
  const std::string group = std::string(kGroupFolderName) + "\\";
  if (folder.size() > group.size() &&
      platform::equalsIgnoreCase(std::string_view(folder).substr(folder.size() - group.size()),
                                 group)) {
    folder.resize(folder.size() - group.size());
  }
  return folder + std::string(kBadFolderName);
}

bool moveToBad(PassState& pass, std::string_view path) {
  // An unreadable input is never deleted (with group input too): it is kept
  // in "InBad!" for someone to look at.
  (void)pass;  // the pass is not needed to move a file; callers hand it to every disposal
  const std::string folder = badFolderOf(path);
  (void)platform::createFolder(folder);  // a folder that cannot be made fails the move below
  std::string target = platform::joinPath(folder, platform::fileNameOf(path));
  if (platform::fileExists(target)) {
    // An earlier bad input of the same name (or an earlier record piece) is
    // kept as well: this one takes a new unique name.
    target = uniqueOutputName(target, /*dateStamp=*/false);
    if (target.empty()) return false;
  }
  return moveFileOrCopy(path, target).isOk();
}

int returnGroupFiles(std::string_view folder, const EngineLog* log) {
  std::string_view bare = folder;
  if (bare.empty() || !platform::isSeparator(bare.back())) return 0;
  bare.remove_suffix(1);
  if (bare.size() < kGroupFolderName.size() ||
      !platform::equalsIgnoreCase(bare.substr(bare.size() - kGroupFolderName.size()),
                                  kGroupFolderName)) {
    return 0;
  }
  const std::string parent = platform::folderOf(bare);
  std::vector<platform::FindEntry> entries;
  const Status listed = platform::findFiles(std::string(folder) + "*", &entries);
  // A missing group folder has nothing to return; one that cannot be listed
  // keeps the group's inputs, and the log says where they wait.
  if (!listed.isOk() && listed.code() != platform::StatusCode::kNotFound && log != nullptr) {
    log->stamped("Cannot list group folder, inputs left in place: " + std::string(folder) + " (" +
                 listed.toString() + ")");
  }
  int moved = 0;
  for (const platform::FindEntry& e : entries) {
    if (e.name.empty() || e.name.front() == '.' || e.isFolder) continue;
    const std::string from = std::string(folder) + e.name;
    std::string to = parent + e.name;
    Status status = moveFileOrCopy(from, to);
    if (status.code() == platform::StatusCode::kExists) {
      // A new input of the same name arrived meanwhile: both are kept, this
      // one under a new unique name with its extension.
      to = uniqueOutputName(to, /*dateStamp=*/false);
      if (!to.empty()) status = moveFileOrCopy(from, to);
      if (status.isOk() && log != nullptr) log->stamped("Group input returned as: " + to);
    }
    if (status.isOk()) {
      ++moved;
    } else if (log != nullptr) {
      // Deleting it would lose the input; it waits in "ING!" instead.
      log->stamped("Cannot return group input, left in place: " + from);
    }
  }
  return moved;
}

}  // namespace morv
