// The case-insensitive name index of folders.
//
// Finding "A.HL7" when the folder holds "a.hl7" needs the folder's names;
// reading them for every new file made the creation of n files in one folder
// cost n^2 directory reads (an output folder of 10,000 files).  The index
// keeps, per folder, the names grouped by their upper-cased form.  An index
// is trusted only while the folder's identity (device, inode) and its
// modification and change times are those recorded with it; any change by
// another program moves those times and the folder is read again.  The
// layer's own creates, renames and deletes update the index and record the
// folder's new times, so that a pass writing into a folder keeps its index;
// when the folder had changed before such a change (another program), the
// index is dropped instead.
//
// Recording the times always stats the folder; on kernels with fine-grained
// ("multigrain") timestamps a change made after that stat gets a new time
// even within the same clock tick, so no change goes unseen.  On older
// kernels a name created by another program in a different case within the
// same clock tick as the engine's own last look at the folder may be missed
// until the next change of the folder (and so may one created in the few
// microseconds between the layer's check and its own change); an exact-case
// name is always found, because the exact path is tried before the index.

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "platform/native.h"

namespace morv::platform::internal {
namespace {

// More folders than this and the whole cache starts again.
constexpr std::size_t kMaxFolders = 64;

struct FolderStamp {
  std::uint64_t dev = 0, ino = 0;
  std::time_t mtime = 0, ctime = 0;
  long mtimeNanos = 0, ctimeNanos = 0;

  bool operator==(const FolderStamp& o) const {
    return dev == o.dev && ino == o.ino && mtime == o.mtime && mtimeNanos == o.mtimeNanos &&
           ctime == o.ctime && ctimeNanos == o.ctimeNanos;
  }
};

// The folder's identity and its last-write and change times, asked through
// the current Env like every other file-system call.
bool stampOf(const std::string& folder, FolderStamp* out) {
  FileInfo info;
  if (!currentEnv().stat(folder, true, &info).isOk() || !info.isFolder) return false;
  out->dev = info.device;
  out->ino = info.inode;
  out->mtime = info.lastWrite;
  out->mtimeNanos = info.lastWriteNanos;
  out->ctime = info.changeTime;
  out->ctimeNanos = info.changeNanos;
  return true;
}

std::string upperOf(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = upperAscii(c);
  return key;
}

struct FolderIndex {
  FolderStamp stamp;
  // Upper-cased name -> the real names of that form.
  std::unordered_map<std::string, std::vector<std::string>> names;

  void add(std::string_view name) {
    std::vector<std::string>& same = names[upperOf(name)];
    if (std::find(same.begin(), same.end(), name) == same.end()) same.emplace_back(name);
  }
  void remove(std::string_view name) {
    auto it = names.find(upperOf(name));
    if (it == names.end()) return;
    std::erase(it->second, std::string(name));
    if (it->second.empty()) names.erase(it);
  }
};

class FolderCache {
 public:
  // True when `folder` could be indexed; `*found` is then the entry named
  // `component` without regard to case (the first in byte order), or empty.
  bool find(const std::string& folder, std::string_view component, std::string* found) {
    std::lock_guard<std::mutex> lock(mutex_);
    FolderStamp now;
    if (!stampOf(folder, &now)) {
      folders_.erase(folder);
      return false;
    }
    auto it = folders_.find(folder);
    if (it == folders_.end() || !(it->second.stamp == now)) {
      if (it == folders_.end() && folders_.size() >= kMaxFolders) folders_.clear();
      FolderIndex index;
      if (!readFolder(folder, &index)) {
        folders_.erase(folder);
        return false;
      }
      // The times read before the listing: a change during it moves them on
      // and the next lookup reads again.
      index.stamp = now;
      it = folders_.insert_or_assign(folder, std::move(index)).first;
    }
    found->clear();
    auto same = it->second.names.find(upperOf(component));
    if (same != it->second.names.end() && !same->second.empty()) {
      *found = *std::min_element(same->second.begin(), same->second.end());
    }
    return true;
  }

  // Whether the index of the folder of `nativePath` is current (it is
  // kept and the folder has not changed since).
  bool current(const std::string& nativePath) {
    std::string folder, name;
    splitNative(nativePath, &folder, &name);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return false;
    FolderStamp now;
    return stampOf(folder, &now) && it->second.stamp == now;
  }

  void note(const std::string& nativePath, bool added, bool wasCurrent) {
    std::string folder, name;
    splitNative(nativePath, &folder, &name);
    if (name.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    FolderStamp now;
    // Someone else changed the folder before this change: read it again.
    if (!wasCurrent || !stampOf(folder, &now)) {
      folders_.erase(it);
      return;
    }
    if (added) {
      it->second.add(name);
    } else {
      it->second.remove(name);
    }
    it->second.stamp = now;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    folders_.clear();
  }

 private:
  static void splitNative(std::string_view path, std::string* folder, std::string* name) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
      folder->assign(".");
      name->assign(path);
    } else {
      folder->assign(slash == 0 ? std::string_view("/") : path.substr(0, slash));
      name->assign(path.substr(slash + 1));
    }
  }

  static bool readFolder(const std::string& folder, FolderIndex* index) {
    std::vector<std::string> names;
    if (!currentEnv().listFolder(folder, &names)) return false;
    for (const std::string& name : names) index->add(name);
    return true;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, FolderIndex> folders_;
};

FolderCache& cache() {
  static FolderCache instance;
  return instance;
}

}  // namespace

bool findCaseInsensitive(const std::string& nativeFolder, std::string_view component,
                         std::string* found) {
  return cache().find(nativeFolder, component, found);
}

FolderChange::FolderChange(std::string nativePath)
    : path_(std::move(nativePath)), current_(cache().current(path_)) {}

void FolderChange::added() const { cache().note(path_, true, current_); }

void FolderChange::removed() const { cache().note(path_, false, current_); }

void forgetFolderIndexes() { cache().clear(); }

}  // namespace morv::platform::internal
