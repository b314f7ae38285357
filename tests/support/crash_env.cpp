/*
 * Wraps a platform Env to simulate a power loss in the folder tree under one root. Each mutating
 * call on a path under the root (create, write, resize, sync, link, rename, unlink, mkdir, rmdir,
 * folder or file system sync) is counted. The crashAt-th one fails with EIO, and after it every
 * wrapped call fails. Durability is tracked separately: a snapshot records folder listings and
 * file contents, a folder sync makes its listing durable, and a file sync makes that file's
 * content durable, keyed by device and inode. After the run, applyPowerLoss rewrites the real tree
 * to what would survive. It uses a ".held" folder of hard links beside the root so that surviving
 * files keep their identity.
 */
#include "tests/support/crash_env.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace morv::test {

namespace pf = platform;
namespace fs = std::filesystem;

// Any value outside the three enumerators falls through to "?".
const char* powerLossName(PowerLoss mode) {
  switch (mode) {
    case PowerLoss::kDrop:
      return "drop";
    case PowerLoss::kTearPrefix:
      return "tear-prefix";
    case PowerLoss::kTearGarbage:
      return "tear-garbage";
  }
  return "?";
}

namespace {

// The torn-garbage mode garbles from the start of the 512-byte sector that holds the last changed
// byte.
constexpr std::size_t kSector = 512;

// A native path without doubled or trailing separators.
std::string clean(const std::string& path) {
  // Collapses runs of '/' and drops trailing ones but keeps a lone "/": "a//b/" gives "a/b". Root
  // checks compare these cleaned forms.
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// With no slash this gives ".", and a slash at 0 gives "/": "/x" gives "/", "a/b/c" gives "a/b".
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as the empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the whole of an open file.
bool readBackend(pf::FileBackend& file, std::string* out) {
  out->clear();
  pf::FileInfo info;
  if (!file.info(&info)) return false;
  // The buffer is sized from info and then cut to the bytes actually read, so a short read leaves
  // no trailing zeros.
  out->resize(static_cast<std::size_t>(info.size));
  std::size_t done = 0;
  if (!file.readAt(0, out->data(), out->size(), &done)) return false;
  out->resize(done);
  return true;
}

// What reaches the disk of a file whose durable content is `durable` and
// whose content at the crash was `current`.
std::string survivor(const std::string& durable, const std::string* current, PowerLoss mode) {
  // In drop mode, for a file absent at the crash, or for an unchanged file, the disk holds exactly
  // the durable content.
  if (mode == PowerLoss::kDrop || current == nullptr || *current == durable) return durable;
  std::size_t first = 0;
  // first is the length of the common prefix; the tearing starts at the first differing byte.
  while (first < durable.size() && first < current->size() && durable[first] == (*current)[first]) {
    ++first;
  }
  if (mode == PowerLoss::kTearPrefix) {
    std::string out = durable;
    // Half the changed tail, rounded up, reaches the disk over the durable bytes. Durable "abcd"
    // and current "abXYZW" give first=2, take=(6-2+1)/2=2, and the result is "abXY". A current
    // that is a prefix of durable gives take=0, so the durable content survives untouched.
    const std::size_t take = current->size() > first ? (current->size() - first + 1) / 2 : 0;
    if (out.size() < first + take) out.resize(first + take);
    for (std::size_t i = first; i < first + take; ++i) out[i] = (*current)[i];
    return out;
  }
  // Everything written reached the disk except the last sector of it.
  std::string out = *current;
  std::size_t last = out.size();
  while (last > first && last <= durable.size() && out[last - 1] == durable[last - 1]) --last;
  // This happens when current is a prefix of durable, which cuts the file to current.
  if (last <= first) return out;
  // For first=100 and last=1030, sector=1029/512*512=1024, so bytes 1024 to 1029 are garbled. The
  // garbling never starts before first.
  const std::size_t sector = (last - 1) / kSector * kSector;
  for (std::size_t i = std::max(sector, first); i < last; ++i) {
    // The pattern depends only on the position, so the same crash always gives the same bytes.
    out[i] = static_cast<char>(0xA5 ^ (i * 31));
  }
  return out;
}

// A file of the wrapped Env whose mutations the CrashEnv counts and whose
// syncs make its content durable.
class CrashFile final : public pf::FileBackend {
 public:
  // path_ is the name used at open time, or folder/(unnamed); it decides whether the file's
  // mutations count as steps.
  CrashFile(CrashEnv& env, std::unique_ptr<pf::FileBackend> inner, std::string path)
      : env_(env), inner_(std::move(inner)), path_(std::move(path)) {}

  pf::Status readAt(std::int64_t offset, void* buffer, std::size_t size,
                    std::size_t* done) override {
    *done = 0;
    pf::Status failure;
    // Reads are not steps; they only fail once the env has crashed.
    if (!env_.alive(path_, &failure)) return failure;
    return inner_->readAt(offset, buffer, size, done);
  }
  pf::Status writeAt(std::int64_t offset, const void* buffer, std::size_t size) override {
    pf::Status failure;
    // A write under the root is one counted step; the crashing step never reaches the inner file.
    if (!env_.step("write", path_, &failure)) return failure;
    return inner_->writeAt(offset, buffer, size);
  }
  pf::Status resize(std::int64_t size) override {
    pf::Status failure;
    if (!env_.step("resize", path_, &failure)) return failure;
    return inner_->resize(size);
  }
  pf::Status sync() override {
    pf::Status failure;
    if (!env_.step("sync", path_, &failure)) return failure;
    // Content becomes durable only after the inner sync succeeds. If info or the read-back fails,
    // the earlier durable record stays.
    pf::Status status = inner_->sync();
    if (!status) return status;
    pf::FileInfo info;
    std::string content;
    if (inner_->info(&info) && readBackend(*inner_, &content)) {
      // The content is keyed by device and inode, so it follows the file through renames.
      env_.fileSynced(info.device, info.inode, std::move(content));
    }
    return status;
  }
  pf::Status info(pf::FileInfo* out) override {
    pf::Status failure;
    if (!env_.alive(path_, &failure)) return failure;
    return inner_->info(out);
  }
  pf::Status lockRange(std::int64_t offset, std::int64_t length, bool exclusive,
                       bool wait) override {
    pf::Status failure;
    if (!env_.alive(path_, &failure)) return failure;
    return inner_->lockRange(offset, length, exclusive, wait);
  }
  pf::Status unlockRange(std::int64_t offset, std::int64_t length) override {
    // Unlock and close pass through even after the crash, so handles can still be released.
    return inner_->unlockRange(offset, length);
  }
  pf::Status close() override { return inner_->close(); }
  pf::Status setAttributes(std::time_t seconds, long nanos, std::uint32_t mode) override {
    pf::Status failure;
    if (!env_.alive(path_, &failure)) return failure;
    return inner_->setAttributes(seconds, nanos, mode);
  }
  pf::Status linkAs(const std::string& path) override {
    pf::Status failure;
    // The step is checked against the new name, so only links made under the root are counted.
    if (!env_.step("link", path, &failure)) return failure;
    return inner_->linkAs(path);
  }

 private:
  // The CrashEnv must outlive every file it hands out.
  CrashEnv& env_;
  std::unique_ptr<pf::FileBackend> inner_;
  std::string path_;
};

}  // namespace

// root_ is cleaned so that underRoot compares like with like. The snapshot makes the starting tree
// durable as it is.
CrashEnv::CrashEnv(pf::Env& target, std::string root, int crashAt)
    : EnvWrapper(target), root_(clean(root)), crashAt_(crashAt) {
  snapshot(root_);
}

// Depth first, records each folder's listing and each regular file's content as durable; a file
// with two names lands under one identity.
void CrashEnv::snapshot(const std::string& folder) {
  Entries entries = currentEntries(folder);
  for (const auto& [name, entry] : entries) {
    const std::string path = folder + "/" + name;
    if (entry.isFolder) {
      snapshot(path);
    } else {
      durableContent_[entry.id] = readAll(path);
    }
  }
  durableEntries_[folder] = std::move(entries);
}

CrashEnv::Entries CrashEnv::currentEntries(const std::string& folder) const {
  Entries entries;
  std::vector<std::string> names;
  // An unlistable folder yields an empty map, so snapshot records it as empty.
  if (!target().listFolder(folder, &names)) return entries;
  for (const std::string& name : names) {
    pf::FileInfo info;
    if (!target().stat(folder + "/" + name, false, &info)) continue;
    // stat does not follow links, so symlinks and special files are left out of every listing.
    if (!info.isFolder && !info.isRegular) continue;
    entries[name] = Entry{info.isFolder, {info.device, info.inode}};
  }
  return entries;
}

bool CrashEnv::underRoot(const std::string& path) const {
  // A separator must follow the prefix: root "/t/r" does not contain "/t/r2".
  return path.compare(0, root_.size(), root_) == 0 &&
         (path.size() == root_.size() || path[root_.size()] == '/');
}

bool CrashEnv::alive(const std::string& path, pf::Status* out) const {
  // After the crash, every call fails with EIO whatever its path.
  if (!crashed_) return true;
  *out = pf::Status::fromErrno(EIO, path);
  return false;
}

bool CrashEnv::step(const char* what, const std::string& path, pf::Status* out) {
  if (!alive(path, out)) return false;
  // Paths outside the root pass uncounted.
  if (!underRoot(clean(path))) return true;
  ++mutating_;
  steps_.push_back(std::string(what) + " " + path);
  // Steps under the root count from 1. With crashAt 3, the first two succeed, the third fails and
  // is stored as crashPoint_, and later calls fail through alive. A crashAt no step reaches never
  // fails anything.
  if (mutating_ != crashAt_) return true;
  crashed_ = true;
  crashPoint_ = std::string(what) + " " + path;
  *out = pf::Status::fromErrno(EIO, path);
  return false;
}

void CrashEnv::fileSynced(std::uint64_t device, std::uint64_t inode, std::string content) {
  durableContent_[{device, inode}] = std::move(content);
}

pf::Status CrashEnv::openFile(const std::string& path, const pf::OpenRequest& request,
                              std::unique_ptr<pf::FileBackend>* out) {
  out->reset();
  pf::Status failure;
  if (!alive(path, &failure)) return failure;
  pf::FileInfo info;
  // Opening an existing path is no step; only a create of a path that stat (following links)
  // cannot find counts.
  const bool creates = request.create && !target().stat(path, true, &info).isOk();
  if (creates && !step("create", path, &failure)) return failure;
  std::unique_ptr<pf::FileBackend> inner;
  pf::Status status = target().openFile(path, request, &inner);
  if (!status) return status;
  if (creates && inner->info(&info)) {
    durableContent_.erase({info.device, info.inode});  // a new file: nothing of it is durable
  }
  *out = std::make_unique<CrashFile>(*this, std::move(inner), path);
  return status;
}

pf::Status CrashEnv::createUnnamed(const std::string& folder,
                                   std::unique_ptr<pf::FileBackend>* out) {
  out->reset();
  pf::Status failure;
  // The step is checked against the folder, so unnamed files count only when made under the root.
  if (!step("create unnamed", folder, &failure)) return failure;
  std::unique_ptr<pf::FileBackend> inner;
  pf::Status status = target().createUnnamed(folder, &inner);
  if (!status) return status;
  pf::FileInfo info;
  if (inner->info(&info)) durableContent_.erase({info.device, info.inode});
  *out = std::make_unique<CrashFile>(*this, std::move(inner), folder + "/(unnamed)");
  return status;
}

pf::Status CrashEnv::stat(const std::string& path, bool followLinks, pf::FileInfo* out) {
  *out = pf::FileInfo();
  pf::Status failure;
  if (!alive(path, &failure)) return failure;
  return target().stat(path, followLinks, out);
}

pf::Status CrashEnv::renameNoReplace(const std::string& from, const std::string& to,
                                     bool* crossDevice) {
  *crossDevice = false;
  pf::Status failure;
  // Both renames are checked against the destination. Durable listings are untouched, so the old
  // name returns on power loss unless its folder is synced.
  if (!step("rename", to, &failure)) return failure;
  return target().renameNoReplace(from, to, crossDevice);
}

pf::Status CrashEnv::rename(const std::string& from, const std::string& to, bool* crossDevice) {
  *crossDevice = false;
  pf::Status failure;
  if (!step("rename", to, &failure)) return failure;
  return target().rename(from, to, crossDevice);
}

pf::Status CrashEnv::unlink(const std::string& path) {
  pf::Status failure;
  if (!step("unlink", path, &failure)) return failure;
  pf::FileInfo info;
  // stat runs before the unlink, since afterwards the identity cannot be learned.
  const bool known = target().stat(path, false, &info).isOk();
  const std::string file = clean(path);
  if (known && info.isRegular && underRoot(file)) {
    // A power loss can undo the unlink; the file then comes back as the
    // same file (inode and times), as on a real disk.  A link outside the
    // root keeps it until then.
    std::error_code ec;
    // Errors are ignored; without the held link, a restored file is written anew rather than
    // relinked.
    fs::create_directories(heldFolder(), ec);
    fs::create_hard_link(file, heldPath({info.device, info.inode}), ec);
  }
  pf::Status status = target().unlink(path);
  if (status && known && underRoot(file)) {
    // Remembered by parent folder so that applyPowerLoss can drop the name when unlinks survive.
    unlinked_[parentOf(file)][file.substr(file.rfind('/') + 1)] = {info.device, info.inode};
  }
  return status;
}

pf::Status CrashEnv::makeFolder(const std::string& path) {
  pf::Status failure;
  if (!step("mkdir", path, &failure)) return failure;
  pf::Status status = target().makeFolder(path);
  // Records the new folder's own listing as empty. The folder itself survives only once its
  // parent's listing is synced.
  if (status && underRoot(clean(path))) durableEntries_[clean(path)] = {};
  return status;
}

pf::Status CrashEnv::removeFolder(const std::string& path) {
  pf::Status failure;
  if (!step("rmdir", path, &failure)) return failure;
  // Nothing durable changes, so the folder and its durable contents return on power loss.
  return target().removeFolder(path);
}

pf::Status CrashEnv::syncFolder(const std::string& path) {
  pf::Status failure;
  if (!step("sync folder", path, &failure)) return failure;
  pf::Status status = target().syncFolder(path);
  const std::string folder = clean(path);
  if (status && underRoot(folder)) {
    // Only names become durable here, not file content. Pending unlinks in this folder are
    // settled, so they are forgotten.
    durableEntries_[folder] = currentEntries(folder);
    unlinked_.erase(folder);
  }
  return status;
}

pf::Status CrashEnv::syncFileSystem(const std::string& path) {
  pf::Status failure;
  if (!step("sync file system", path, &failure)) return failure;
  pf::Status status = target().syncFileSystem(path);
  if (status) {
    // Makes the whole tree durable, names and contents, as at construction.
    snapshot(root_);
    unlinked_.clear();
  }
  return status;
}

pf::Status CrashEnv::setLastWrite(const std::string& path, std::time_t seconds, long nanos) {
  pf::Status failure;
  if (!alive(path, &failure)) return failure;
  // Times and modes are not counted as steps.
  return target().setLastWrite(path, seconds, nanos);
}

pf::Status CrashEnv::setMode(const std::string& path, std::uint32_t mode) {
  pf::Status failure;
  if (!alive(path, &failure)) return failure;
  return target().setMode(path, mode);
}

pf::Status CrashEnv::listFolder(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  pf::Status failure;
  if (!alive(path, &failure)) return failure;
  return target().listFolder(path, names);
}

bool CrashEnv::applyPowerLoss(PowerLoss mode, bool unlinksSurvive, std::string* problem) {
  problem->clear();
  // An unlinked name is dropped from the durable listing only if it still names the same file; a
  // name reused by another file is kept.
  if (unlinksSurvive) {
    for (const auto& [folder, names] : unlinked_) {
      const auto entries = durableEntries_.find(folder);
      if (entries == durableEntries_.end()) continue;
      for (const auto& [name, id] : names) {
        const auto entry = entries->second.find(name);
        if (entry != entries->second.end() && entry->second.id == id) entries->second.erase(entry);
      }
    }
  }
  // The content of every file under the root at the moment of the crash.
  std::map<Identity, std::string> current;
  std::error_code ec;
  // Uses posixEnv directly because this wrapper has crashed and would fail every call.
  for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    pf::FileInfo info;
    const std::string path = it->path().string();
    if (pf::posixEnv().stat(path, false, &info) && info.isRegular) {
      current[{info.device, info.inode}] = readAll(path);
    }
  }
  if (ec) {
    *problem = "cannot list " + root_ + ": " + ec.message();
    return false;
  }
  // Files unlinked on the way, kept by their links outside the root.
  for (fs::directory_iterator it(heldFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    pf::FileInfo info;
    const std::string path = it->path().string();
    if (pf::posixEnv().stat(path, false, &info) && info.isRegular) {
      // emplace keeps any content already read under the root for the same identity.
      current.emplace(Identity{info.device, info.inode}, readAll(path));
    }
  }
  ec.clear();
  // The surviving tree: (path relative to the root, is folder, content,
  // the file's identity).
  struct Node {
    std::string path;
    bool isFolder;
    std::string content;
    Identity id;
  };
  std::vector<Node> nodes;
  std::vector<std::string> pending = {root_};
  while (!pending.empty()) {
    const std::string folder = pending.back();
    pending.pop_back();
    const auto found = durableEntries_.find(folder);
    // A folder with no recorded listing contributes no entries; if its parent lists it, it comes
    // back empty.
    if (found == durableEntries_.end()) continue;
    for (const auto& [name, entry] : found->second) {
      const std::string path = folder + "/" + name;
      if (entry.isFolder) {
        nodes.push_back({path, true, {}, entry.id});
        pending.push_back(path);
        continue;
      }
      const auto durable = durableContent_.find(entry.id);
      const auto now = current.find(entry.id);
      // A file with nothing durable, created since the last sync, starts from empty. In drop mode
      // it survives empty; in the tearing modes it gets part of what was written.
      const std::string base = durable != durableContent_.end() ? durable->second : std::string();
      nodes.push_back({path, false,
                       survivor(base, now != current.end() ? &now->second : nullptr, mode),
                       entry.id});
    }
  }
  // A file the power loss leaves as it is (same file under the same name,
  // same content) keeps its inode and times, as on a real disk; everything
  // else is removed and written anew.
  std::set<std::string> kept;
  for (const Node& node : nodes) {
    if (node.isFolder) continue;
    pf::FileInfo info;
    if (!pf::posixEnv().stat(node.path, false, &info) || !info.isRegular) continue;
    const Identity id{info.device, info.inode};
    const auto now = current.find(id);
    // Kept only if the same file still sits at that path and its current content is exactly the
    // surviving content.
    if (id == node.id && now != current.end() && now->second == node.content) {
      kept.insert(node.path);
    }
  }
  std::set<std::string> folders;
  for (const Node& node : nodes) {
    if (node.isFolder) folders.insert(node.path);
  }
  // Every surviving file whose content is that of the file now (renamed
  // or unlinked since) is linked outside the root first, so that it comes
  // back as itself.
  std::map<Identity, std::string> pathOf;
  for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    pf::FileInfo info;
    const std::string path = it->path().string();
    if (pf::posixEnv().stat(path, false, &info) && info.isRegular) {
      pathOf.emplace(Identity{info.device, info.inode}, path);
    }
  }
  ec.clear();
  fs::create_directories(heldFolder(), ec);
  for (const Node& node : nodes) {
    const auto at = pathOf.find(node.id);
    if (node.isFolder || kept.count(node.path) != 0 || at == pathOf.end()) continue;
    std::error_code linked;
    // Failures are ignored, for example when unlink already made this link; the file is then
    // written anew below.
    fs::create_hard_link(at->second, heldPath(node.id), linked);
  }
  // Replace the rest of the real tree.
  std::vector<fs::path> present;
  for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    present.push_back(it->path());
  }
  // Deepest first, so that a folder is looked at after what it holds.
  std::sort(present.begin(), present.end(),
            [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
  for (const fs::path& p : present) {
    const std::string path = p.string();
    std::error_code removed;
    // symlink_status keeps a symlink to a folder from being treated as a folder. Surviving folders
    // stay, and their non-surviving contents are removed as separate entries.
    if (fs::is_directory(fs::symlink_status(p, removed))) {
      if (folders.count(path) == 0) fs::remove_all(p, removed);
    } else if (kept.count(path) == 0) {
      fs::remove(p, removed);
    }
    if (removed) {
      *problem = "cannot remove " + path + ": " + removed.message();
      return false;
    }
  }
  for (const Node& node : nodes) {
    if (node.isFolder) {
      fs::create_directories(node.path, ec);
      if (ec) {
        *problem = "cannot create " + node.path + ": " + ec.message();
        return false;
      }
      continue;
    }
    if (kept.count(node.path) != 0) continue;
    fs::create_directories(parentOf(node.path), ec);
    const auto now = current.find(node.id);
    // Relinking the held copy restores the same inode. If the link fails, the content is written
    // instead.
    if (now != current.end() && now->second == node.content) {
      std::error_code linked;
      fs::create_hard_link(heldPath(node.id), node.path, linked);
      if (!linked) continue;
    }
    std::ofstream out(node.path, std::ios::binary | std::ios::trunc);
    out.write(node.content.data(), static_cast<std::streamsize>(node.content.size()));
    if (!out) {
      *problem = "cannot write " + node.path;
      return false;
    }
  }
  // The held folder is removed only after a full rebuild; an early return leaves it in place.
  fs::remove_all(heldFolder(), ec);
  return true;
}

// A sibling of the root, so underRoot and the walks of the root never see it.
std::string CrashEnv::heldFolder() const { return root_ + ".held"; }

std::string CrashEnv::heldPath(const Identity& id) const {
  // Named "device_inode", so each identity has exactly one held link.
  return heldFolder() + "/" + std::to_string(id.first) + "_" + std::to_string(id.second);
}

}  // namespace morv::test
