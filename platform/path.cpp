// Windows-style paths: splitting, conversion to native paths, and the
// case-insensitive resolution of existing paths.
#include "platform/path.h"


#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/env.h"
#include "platform/native.h"

namespace morv::platform {

using internal::upperAscii;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasParentStep(std::string_view path) {
  std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  for (std::size_t i = start; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    if (path.substr(start, i - start) == "..") return true;
    start = i + 1;
  }
  return false;
}

namespace {

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool hasDrivePrefix(std::string_view path) {
  return path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':';
}

bool isUnc(std::string_view path) {
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

std::string environmentOr(const std::string& name, std::string_view fallback) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return std::string(fallback);
  return value;
}

std::vector<std::string_view> splitComponents(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || isSeparator(text[i])) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Joins `rest` under `root`, dropping "." and resolving ".." by the text
// alone.  Under a root (a drive, a UNC root, "/") ".." stops at the root, as
// Windows does for "C:\..\X"; this also keeps a mapped drive from reaching
// outside its folder.  A relative path keeps its leading "..".
std::string joinNormalized(std::string root, std::string_view rest, bool rooted) {
  std::vector<std::string_view> kept;
  for (std::string_view part : splitComponents(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string result = std::move(root);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!result.empty() && result.back() != '/') result += '/';
    result += kept[i];
  }
  if (!kept.empty() && !rest.empty() && isSeparator(rest.back())) result += '/';
  if (result.empty()) result = rooted ? "/" : ".";
  return result;
}

bool entryExists(const std::string& native) {
  FileInfo info;
  return currentEnv().stat(native, false, &info).isOk();
}

// The entry of `folder` that `component` names without regard to case, or
// whose short name it is; empty when there is none.  Of several entries
// differing only in case, the first in byte order wins, so the choice does
// not depend on directory order.  The folder's name index answers, so that
// creating many files in one folder does not read it once per file.
std::string findInFolder(const std::string& folder, std::string_view component) {
  std::string best;
  if (!internal::findCaseInsensitive(folder, component, &best)) return {};
  if (best.empty() && component.find('~') != std::string_view::npos) {
    best = internal::nameOfAlias(internal::folderNames(folder), component);
  }
  return best;
}

std::string resolveNative(const std::string& native) {
  if (native.empty() || entryExists(native)) return native;
  // The usual miss: a new name in a folder that exists as given.  Only the
  // last component needs the case-insensitive look.
  if (native.back() != '/') {
    const std::size_t slash = native.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      const std::string folder = native.substr(0, slash);
      const std::string_view last = std::string_view(native).substr(slash + 1);
      FileInfo info;
      if (last != ".." && last != "." && currentEnv().stat(folder, true, &info) && info.isFolder) {
        const std::string found = findInFolder(folder, last);
        return found.empty() ? native : folder + "/" + found;
      }
    }
  }
  const bool absolute = native[0] == '/';
  std::string current = absolute ? "/" : "";
  std::vector<std::string_view> parts = splitComponents(native);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string candidate = current;
    if (!candidate.empty() && candidate.back() != '/') candidate += '/';
    candidate += parts[i];
    if (parts[i] != ".." && !entryExists(candidate)) {
      std::string found = findInFolder(current.empty() ? "." : current, parts[i]);
      if (found.empty()) {
        // Nothing further exists: keep the rest exactly as given, so that a
        // new file gets the name the caller chose.
        for (std::size_t k = i + 1; k < parts.size(); ++k) {
          candidate += '/';
          candidate += parts[k];
        }
        current = std::move(candidate);
        break;
      }
      candidate.resize(candidate.size() - parts[i].size());
      candidate += found;
    }
    current = std::move(candidate);
  }
  if (native.back() == '/' && !current.empty() && current.back() != '/') current += '/';
  return current;
}

}  // namespace

std::size_t nameStart(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return i;
  }
  return hasDrivePrefix(path) ? 2 : 0;
}

std::string folderOf(std::string_view path) { return std::string(path.substr(0, nameStart(path))); }

std::string fileNameOf(std::string_view path) { return std::string(path.substr(nameStart(path))); }

std::string extensionOf(std::string_view path) {
  std::string_view name = path.substr(nameStart(path));
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string baseNameOf(std::string_view path) {
  std::string_view name = path.substr(nameStart(path));
  return std::string(name.substr(0, name.rfind('.')));
}

std::string withTrailingSeparator(std::string_view folder) {
  std::string result(folder);
  if (!result.empty() && !isSeparator(result.back())) result += '\\';
  return result;
}

std::string joinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return withTrailingSeparator(folder) + std::string(name);
}

std::string toNative(std::string_view path) {
  if (isUnc(path)) {
    std::string root = environmentOr("MORV_UNC_ROOT", "/net");
    return joinNormalized(std::move(root), path.substr(2), true);
  }
  if (hasDrivePrefix(path)) {
    std::string variable = "MORV_DRIVE_";
    variable += upperAscii(path[0]);
    std::string root = environmentOr(variable, "/");
    return joinNormalized(std::move(root), path.substr(2), true);
  }
  if (path.empty()) return {};
  if (isSeparator(path[0])) return joinNormalized("/", path, true);
  return joinNormalized("", path, false);
}

std::string resolvePath(std::string_view path) { return resolveNative(toNative(path)); }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

int compareIgnoreCase(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(upperAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(upperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string shortPath(std::string_view path) {
  std::string native = resolvePath(path);
  std::string_view name = path.substr(nameStart(path));
  if (name.empty() || isShortName(name)) return std::string(path);
  // The real name on disk may differ in case from the one given.
  std::size_t slash = native.rfind('/');
  std::string folder = slash == std::string::npos ? "." : native.substr(0, slash + 1);
  std::string realName = slash == std::string::npos ? native : native.substr(slash + 1);
  std::vector<std::string> names = internal::folderNames(folder);
  return std::string(path.substr(0, nameStart(path))) + internal::shortNameAmong(names, realName);
}

namespace internal {

Status nativeOf(std::string_view path, bool resolve, std::string* out) {
  out->clear();
  if (path.empty()) return Status::error(StatusCode::kInvalid, "empty path");
  if (path.find('\0') != std::string_view::npos) {
    return Status::error(StatusCode::kInvalid, "path holds a NUL byte");
  }
  // Refuse absurd lengths before any work on the text.
  if (path.size() > 4 * kMaxNativePath) {
    return Status::error(StatusCode::kTooLong, "path too long");
  }
  std::string native = resolve ? resolvePath(path) : toNative(path);
  if (native.size() > kMaxNativePath) {
    return Status::error(StatusCode::kTooLong, "path too long: " + native.substr(0, 80) + "...");
  }
  *out = std::move(native);
  return Status::ok();
}

std::vector<std::string> folderNames(const std::string& nativeFolder) {
  std::vector<std::string> names;
  if (!currentEnv().listFolder(nativeFolder, &names)) names.clear();
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace internal

}  // namespace morv::platform
