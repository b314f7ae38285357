// The inputs of a pass: the plain directory search, the order file of the
// sorted listing and of folder mode, and taking them one at a time.
#include "engine/run/input_listing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/run/disposition.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {

namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

using platform::startsWithIgnoreCase;

bool splitPattern(std::string_view pattern, std::string* name, std::string* extension) {
  const std::string file = platform::fileNameOf(pattern);
  std::size_t dot = file.rfind('.');
  *name = file.substr(0, dot);
  *extension = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  return true;
}

bool folderModeMatch(const std::string& entryName, const std::string& patternName,
                     const std::string& patternExt) {
  std::string name, ext;
  splitPattern(entryName, &name, &ext);
  if (platform::equalsIgnoreCase(ext, patternExt)) return true;
  return !patternName.empty() && patternName.front() != '*' && platform::equalsIgnoreCase(name, patternName);
}

bool writeFolderRecord(File& out, const std::string& path, const std::string& sub) {
  if (path.size() >= kFolderPathWidth || sub.size() >= kFolderSubWidth) return false;
  char record[kFolderRecordSize] = {};
  std::memcpy(record, path.data(), path.size());
  std::memcpy(record + kFolderPathWidth, sub.data(), sub.size());
  return out.write(record, sizeof record).isOk();
}

bool readRecord(Listing& listing, std::size_t size, std::size_t index, char* record) {
  std::size_t got = 0;
  return listing.orderFile.readAt(static_cast<std::int64_t>(index * size), record, size, &got)
             .isOk() &&
         got == size;
}

}  // namespace

int buildSortedOrderFile(std::string_view pattern, std::string_view inputFolder) {
  std::vector<platform::FindEntry> entries;
  // a folder that cannot be listed lists nothing: no input is touched
  (void)platform::findFiles(pattern, &entries);
  struct Rec {
    std::string name;
    std::int64_t time;
  };
  std::vector<Rec> recs;
  for (const platform::FindEntry& e : entries) {
    if (e.isFolder || e.size == 0 || startsWithIgnoreCase(e.name, "KRTORDER")) continue;
    std::string shortName =
        platform::fileNameOf(platform::shortPath(std::string(inputFolder) + e.name));
    if (shortName.size() >= kSortedNameWidth) continue;
    recs.push_back({shortName, static_cast<std::int64_t>(e.lastWrite)});
  }
  std::stable_sort(recs.begin(), recs.end(),
                   [](const Rec& a, const Rec& b) { return a.time < b.time; });
  std::string bytes;
  for (const Rec& r : recs) {
    char record[kSortedRecordSize] = {};
    std::memcpy(record, r.name.data(), r.name.size());
    auto v = static_cast<std::uint64_t>(r.time);
    for (int i = 0; i < 8; ++i) {
      record[kSortedNameWidth + static_cast<std::size_t>(i)] =
          static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    bytes.append(record, sizeof record);
  }
  if (!platform::writeWholeFile(std::string(inputFolder) + std::string(kOrderFileName), bytes)
           .isOk()) {
    return 0;
  }
  return static_cast<int>(recs.size());
}

int buildFolderOrderFile(std::string_view pattern, std::string_view inputFolder) {
  const std::string folder(inputFolder);
  const std::string orderPath = folder + std::string(kOrderFileName);
  std::string patternName, patternExt;
  splitPattern(pattern, &patternName, &patternExt);
  File out;
  if (!File::open(orderPath, Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways,
                  &out)
           .isOk()) {
    return 0;
  }
  std::vector<platform::FindEntry> entries;
  // a folder that cannot be listed lists nothing: no input is touched
  (void)platform::findFiles(folder + "*", &entries);
  int count = 0;
  auto listFile = [&](const platform::FindEntry& e, const std::string& path,
                      const std::string& sub) {
    if (e.size == 0 || startsWithIgnoreCase(e.name, "KRTORDER")) return;
    if (!folderModeMatch(e.name, patternName, patternExt)) return;
    if (writeFolderRecord(out, path, sub)) ++count;
  };
  for (const platform::FindEntry& e : entries) {
    if (!e.isFolder) {
      listFile(e, folder + e.name, std::string());
      continue;
    }
    if (!e.name.empty() && e.name.front() == '.') continue;
    // The engine's own work folders hold inputs already dealt with (or
    // being dealt with); listing them would take a bad input again.
    if (platform::equalsIgnoreCase(e.name, kBadFolderName) ||
        platform::equalsIgnoreCase(e.name, kGroupFolderName)) {
      continue;
    }
    std::vector<platform::FindEntry> inner;
    const std::string subFolder = folder + e.name + "\\";
    // a folder that cannot be listed lists nothing: no input is touched
    (void)platform::findFiles(subFolder + "*", &inner);
    for (const platform::FindEntry& f : inner) {
      if (!f.isFolder) listFile(f, subFolder + f.name, e.name);
    }
  }
  (void)out.close();  // written records were checked one by one
  return count;
}

void listInputs(PassState& pass, Listing* out) {
  Listing& listing = *out;
  const RunSettings& settings = pass.settings;
  const FormatBlock& format = pass.mapping.formatBlock;
  const std::string& pattern = pass.run.inputSpec;
  const std::string& folder = settings.inputFolder;
  // A message-queue input has no listing here.
  if (startsWithIgnoreCase(pattern, "[MQ]")) return;
  if (format.subDir(InputSet::kPrimary) || settings.sortByDate) {
    const bool folderMode = format.subDir(InputSet::kPrimary);
    listing.kind = folderMode ? ListingKind::kFolder : ListingKind::kSorted;
    listing.orderPath = folder + std::string(kOrderFileName);
    listing.records = static_cast<std::size_t>(folderMode ? buildFolderOrderFile(pattern, folder)
                                                          : buildSortedOrderFile(pattern, folder));
    if (listing.records > 0) {
      // an order file that cannot be opened reads as no records
      (void)File::open(listing.orderPath, Access::kRead, Share::kReadWrite,
                       Disposition::kOpenExisting, &listing.orderFile);
    } else {
      (void)platform::deleteFile(listing.orderPath);  // the next run writes the order file anew
    }
  } else {
    listing.kind = ListingKind::kDirectory;
    // a folder that cannot be listed lists nothing: no input is touched
    (void)platform::findFiles(pattern, &listing.entries);
    // Folders are never inputs ("InBad!" and "ING!" match "*.*" too), so
    // a folder holding only folders has no input.
    std::erase_if(listing.entries, [](const platform::FindEntry& e) { return e.isFolder; });
    listing.records = listing.entries.size();
  }
}

// Takes the next input of the listing.  False when the listing is done.
bool takeNext(PassState& pass, Listing& listing, Taken* taken) {
  const std::string& folder = pass.settings.inputFolder;
  if (listing.kind == ListingKind::kDirectory) {
    while (listing.next < listing.entries.size()) {
      const platform::FindEntry& e = listing.entries[listing.next];
      if (e.name.size() <= 2) {
        ++listing.next;
        continue;
      }
      taken->name = e.name;
      taken->path = folder + e.name;
      taken->lastWrite = e.lastWrite;
      return true;
    }
    return false;
  }
  const bool sorted = listing.kind == ListingKind::kSorted;
  const std::size_t size = sorted ? kSortedRecordSize : kFolderRecordSize;
  while (listing.next < listing.records) {
    char record[kFolderRecordSize] = {};
    if (!readRecord(listing, size, listing.next++, record)) return false;
    if (sorted) {
      taken->name = std::string(record, strnlen(record, kSortedNameWidth));
      taken->path = folder + taken->name;
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i) {
        v = (v << 8) |
            static_cast<unsigned char>(record[kSortedNameWidth + static_cast<std::size_t>(i)]);
      }
      taken->lastWrite = static_cast<std::time_t>(static_cast<std::int64_t>(v));
    } else {
      taken->path = std::string(record, strnlen(record, kFolderPathWidth));
      taken->name = taken->path;
      std::time_t t = 0;
      // an input that vanished is passed over when it is opened
      (void)platform::lastWriteTime(taken->path, &t);
      taken->lastWrite = t;
    }
    if (platform::fileNameOf(taken->path).size() <= 2) continue;
    pass.log.line(" In: " + taken->name);
    return true;
  }
  return false;
}

}  // namespace morv
