// Internal to platform/: checked conversion of caller paths to native ones,
// folder listing and the short-name table shared by path.cpp and file.cpp.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace morv::platform::internal {

// Upper-cases the letters a to z only.
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Turns a caller's path into the native path handed to the system.  Refuses
// an empty path or one holding a NUL byte (kInvalid: the system would see a
// different, shorter name) and a native path longer than kMaxNativePath
// (kTooLong).  With `resolve` the existing part is found without regard to
// case, as resolvePath() does.
Status nativeOf(std::string_view path, bool resolve, std::string* out);

// Names in a native folder, without "." and "..", sorted by byte order.
// Empty when the folder cannot be read.
std::vector<std::string> folderNames(const std::string& nativeFolder);

// Pairs (long name, alias) for every entry of `names` that is not already
// an 8.3 name.  `names` must be sorted by byte order (as folderNames gives
// them): the long names take their aliases in that order.
std::vector<std::pair<std::string, std::string>> aliasTable(const std::vector<std::string>& names);

// Short (8.3) name that `name` has among `names` (the whole folder; `name`
// need not be in it).
std::string shortNameAmong(const std::vector<std::string>& names, std::string_view name);

// The entry of `names` whose short name is `alias` (compared without regard
// to case); empty when there is none.
std::string nameOfAlias(const std::vector<std::string>& names, std::string_view alias);

// The case-insensitive name index of folders (folder_cache.cpp).  Finds the
// entry of `nativeFolder` named `component` without regard to case (the
// first in byte order when several differ only in case); `*found` is empty
// when there is none.  False when the folder cannot be read.
bool findCaseInsensitive(const std::string& nativeFolder, std::string_view component,
                         std::string* found);
// One change of the layer's own to a folder, made between the constructor
// (which checks that the folder's index, when one is kept, is current) and
// added() / removed() (called only when the change succeeded): the index
// takes the entry in or drops it and records the folder's new times, or is
// dropped when the folder had changed before.
class FolderChange {
 public:
  explicit FolderChange(std::string nativePath);
  void added() const;
  void removed() const;

 private:
  std::string path_;
  bool current_;
};
// Drops every index (tests).
void forgetFolderIndexes();

}  // namespace morv::platform::internal
