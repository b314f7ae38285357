// Copies of inputs and outputs: the mapping's copy lists (two destinations,
// or a "[MULTICOPY]" folder list) with their date tokens and name forms, and
// the set-aside folder of a mapping.
#include "engine/output/file_copies.h"

#include <utility>

#include "engine/output/folder_list.h"
#include "engine/output/output_naming.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {

namespace {

using platform::startsWithIgnoreCase;

// Text up to the first NUL, trailing blanks removed.
std::string fixedEntry(std::string_view bytes) {
  std::size_t end = bytes.find('\0');
  std::string_view text = bytes.substr(0, end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// Name part of a file name up to its last ".", and the text after it.
void splitName(std::string_view fileName, std::string* name, std::string* extension) {
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) {
    *name = std::string(fileName);
    extension->clear();
  } else {
    *name = std::string(fileName.substr(0, dot));
    *extension = std::string(fileName.substr(dot + 1));
  }
}

void copyCompanion(std::string_view source, std::string_view folder, std::string_view extension,
                   bool deleteAfter) {
  if (extension.empty()) return;
  const std::string companion = withExtension(source, extension);
  if (!platform::fileExists(companion)) return;
  if (platform::copyFile(companion, std::string(folder) + platform::fileNameOf(companion), false)
          .isOk() &&
      deleteAfter) {
    // A companion that stays is copied again with the next input of its
    // name, and that copy replaces this one: nothing is lost or doubled.
    (void)platform::deleteFile(companion);
  }
}

// One destination of a copy list.  Returns false when copying must end.
bool copyToDestination(std::string_view destination, std::string_view source, bool firstOnly,
                       int* copies) {
  const std::string folder = platform::folderOf(destination);
  std::string name, extension;
  splitName(platform::fileNameOf(destination), &name, &extension);
  if (name == "*" && extension == "*") return false;

  std::string target;
  if (startsWithIgnoreCase(name, kSameNameMarker)) {
    target = folder + platform::fileNameOf(source);
    // "[SameName]+TIF" copies the companion with that extension as well,
    // "[SameName]-TIF" copies it and then deletes the source's companion.
    std::string rest = platform::fileNameOf(destination).substr(kSameNameMarker.size());
    char sign = rest.empty() ? '\0' : rest.front();
    if (sign == '+' || sign == '-') {
      std::string companionExt = rest.substr(1);
      while (!companionExt.empty() && companionExt.front() == '.') companionExt.erase(0, 1);
      if (platform::copyFile(source, target, false).isOk()) ++*copies;
      copyCompanion(source, folder, companionExt, sign == '-');
      return true;
    }
    if (firstOnly) copyCompanion(source, folder, "TIF", false);
  } else if (!name.empty() && name.front() == '*') {
    target = uniqueOutputName(destination, /*dateStamp=*/false);
  } else {
    std::int32_t counter = 0;  // read from the destination's own counter file
    target = nextExtensionName(destination, &counter);
  }
  if (target.empty()) return false;
  if (platform::copyFile(source, target, false).isOk()) ++*copies;
  return true;
}

}  // namespace

std::string withExtension(std::string_view path, std::string_view extension) {
  std::size_t start = platform::nameStart(path);
  std::size_t dot = path.rfind('.');
  std::string out(path.substr(0, dot == std::string_view::npos || dot < start ? path.size() : dot));
  out += '.';
  out += extension;
  return out;
}

std::string setAsideFolder(std::string_view mappingPath) {
  return platform::folderOf(mappingPath) + platform::baseNameOf(mappingPath) +
         std::string(kSetAsideSuffix) + "\\";
}

bool setAside(std::string_view mappingPath, std::string_view filePath) {
  std::string folder = setAsideFolder(mappingPath);
  std::string bare = folder.substr(0, folder.size() - 1);
  if (!platform::folderExists(bare) && platform::fileExists(bare)) {
    // When the file in the folder's place cannot go, or the folder cannot be
    // made, the copy below fails and the caller keeps the input.
    (void)platform::clearAttributes(bare);
    (void)platform::deleteFile(bare);
  }
  (void)platform::createFolder(bare);  // as above: a missing folder fails the copy
  std::string target = folder + platform::fileNameOf(filePath);
  if (platform::fileExists(target)) {
    // A file set aside earlier under the same name is another input: it is
    // kept, and this one takes a new unique name with its extension.
    target = uniqueOutputName(target, /*dateStamp=*/false);
    if (target.empty()) return false;
  }
  return platform::copyFile(filePath, target, /*failIfExists=*/true).isOk();
}

std::string expandDateTokens(std::string_view text, std::time_t now) {
  static constexpr std::pair<std::string_view, std::size_t> kTokens[] = {
      {"QT_DATE", 8}, {"QT_MONTH", 6}, {"QT_YEAR", 4}};
  const std::string date = platform::formatLocalTime("%Y%m%d", now);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [token, digits] : kTokens) {
      if (!startsWithIgnoreCase(text.substr(i), token)) continue;
      out += date.substr(0, digits);
      i += token.size();
      // A folder that cannot be made fails the write of the file placed in it.
      if (i < text.size() && platform::isSeparator(text[i])) (void)platform::createFolders(out);
      replaced = true;
      break;
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

int applyCopyList(std::string_view list, std::string_view filePath, bool firstOnly,
                  std::time_t now) {
  list = list.substr(0, kCopyListWidth);
  const std::string first = fixedEntry(list.substr(0, std::min(list.size(), kCopyEntryWidth)));
  if (startsWithIgnoreCase(first, kMultiCopyMarker)) {
    // The list file name runs to the end of the first entry.
    std::string listFile = expandDateTokens(first.substr(kMultiCopyMarker.size()), now);
    int n = copyToFolderList(listFile, filePath);
    return n < 0 ? 0 : n;
  }
  int copies = 0;
  for (int which = 0; which < (firstOnly ? 1 : 2); ++which) {
    std::size_t at = static_cast<std::size_t>(which) * kCopyEntryWidth;
    if (at >= list.size()) break;
    std::string entry = fixedEntry(list.substr(at, kCopyEntryWidth));
    if (entry.empty()) continue;
    entry = expandDateTokens(entry, now);
    if (!copyToDestination(entry, filePath, firstOnly, &copies)) break;
  }
  return copies;
}

int makeCopies(std::string_view mappingPath, std::string_view filePath, std::size_t listPosition,
               bool firstOnly, std::time_t now) {
  platform::File mapping;
  if (!platform::File::open(mappingPath, platform::Access::kRead, platform::Share::kReadWrite,
                            platform::Disposition::kOpenExisting, &mapping)
           .isOk()) {
    return 0;
  }
  char bytes[kCopyListWidth] = {};
  std::size_t got = 0;
  if (!mapping.readAt(static_cast<std::int64_t>(listPosition), bytes, sizeof bytes, &got).isOk()) {
    return 0;
  }
  return applyCopyList(std::string_view(bytes, got), filePath, firstOnly, now);
}

int makeCopies(std::string_view mappingPath, std::string_view filePath, std::size_t listPosition,
               bool firstOnly) {
  return makeCopies(mappingPath, filePath, listPosition, firstOnly, platform::calendarSeconds());
}

}  // namespace morv
