// The engine's logs and the logged allocator.
#include "engine/base/log.h"

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {

namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::SeekFrom;
using platform::Share;

// Engines started with different instance names may append to the same log.
// Seeking to the end and writing is not atomic between processes, so every
// append holds an exclusive lock on one byte far beyond any real log size
// while it finds the end and writes; lines then interleave but never
// overwrite each other.  A file system without such locks still gets the
// line, only without that guarantee.
constexpr std::int64_t kAppendLockOffset = std::int64_t{1} << 62;

class AppendLock {
 public:
  explicit AppendLock(File& file) : file_(file) {
    locked_ = file_.lockRange(kAppendLockOffset, 1, /*exclusive=*/true, /*wait=*/true).isOk();
  }
  ~AppendLock() {
    if (locked_) (void)file_.unlockRange(kAppendLockOffset, 1);  // closing drops it anyway
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  File& file_;
  bool locked_ = false;
};

// Writes `bytes` at the current end of the file.  The caller holds the lock.
void writeAtEnd(File& file, std::string_view bytes) {
  if (bytes.empty()) return;
  std::int64_t end = 0;
  if (!file.size(&end).isOk()) return;
  (void)file.writeAt(end, bytes.data(), bytes.size());  // a log write that fails is passed over
}

Disposition dispositionOf(CapMode mode) {
  switch (mode) {
    case CapMode::kCreateOrTruncate:
      return Disposition::kCreateAlways;
    case CapMode::kOpenOrCreate:
      return Disposition::kOpenAlways;
    case CapMode::kOpenOnly:
      break;
  }
  return Disposition::kOpenExisting;
}

// Rough day count used to age the day logs: months are not told apart.
long dayNumber(long year, long month, long day) { return year * 365 + month * 30 + day; }

// Day number of a day-log name "yyyymmdd...".  Only names that begin with
// eight digits are day logs; anything else in the folder is not the engine's
// to delete.
bool dayNumberOfName(std::string_view name, long* out) {
  if (name.size() < 8) return false;
  long digits[8];
  for (int i = 0; i < 8; ++i) {
    char c = name[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    digits[i] = c - '0';
  }
  long year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  long month = digits[4] * 10 + digits[5];
  long day = digits[6] * 10 + digits[7];
  *out = dayNumber(year, month, day);
  return true;
}

std::string withStamp(std::string_view text, std::time_t now) {
  std::string line(text);
  line += ", ";
  line += logDateText(now);
  return line;
}

}  // namespace

std::string logDateText(std::time_t when) { return platform::ctimeText(when); }

std::string earlyLogPath(std::string_view engineFolder) {
  return platform::withTrailingSeparator(engineFolder) + std::string(kEarlyLogName);
}

std::string dayLogFolder(std::string_view engineFolder) {
  std::string path = platform::withTrailingSeparator(engineFolder);
  path += kArchiveFolderName;
  path += '\\';
  path += kDayLogFolderName;
  return path;
}

std::string dayLogPath(std::string_view engineFolder, std::time_t day) {
  return dayLogFolder(engineFolder) + platform::formatLocalTime(kDayLogNameFormat, day);
}

std::string pruneMarkerPath(std::string_view engineFolder) {
  return dayLogFolder(engineFolder) + std::string(kPruneMarkerName);
}

std::string errorLogPath(std::string_view inputPath) {
  return platform::folderOf(inputPath) + std::string(kErrorLogName);
}

int appendLog(std::string_view path, std::string_view text, bool lineBreak, bool stamp) {
  return appendLog(path, text, lineBreak, stamp, stamp ? platform::calendarSeconds() : 0);
}

int appendLog(std::string_view path, std::string_view text, bool lineBreak, bool stamp,
              std::time_t now) {
  File file;
  if (!File::open(path, Access::kReadWrite, Share::kReadWrite, Disposition::kOpenAlways, &file)
           .isOk()) {
    return 1;
  }
  std::string line = stamp ? withStamp(text, now) : std::string(text);
  if (lineBreak) line += "\r\n";
  AppendLock lock(file);
  writeAtEnd(file, line);
  return 0;
}

int appendCapped(std::string_view path, std::string_view text, CapMode mode) {
  File file;
  if (!File::open(path, Access::kReadWrite, Share::kReadWrite, dispositionOf(mode), &file).isOk()) {
    return 1;
  }
  AppendLock lock(file);
  std::int64_t size = 0;
  if (file.size(&size).isOk() && size > kCapLimit) {
    // Keep the newest lines.  The tail is written over the head before the
    // file is shortened, so that no moment exists at which the kept bytes
    // live only in memory.  A tail that cannot be read leaves the file whole.
    std::vector<char> tail(kCapKeep);
    std::size_t done = 0;
    if (file.readAt(size - static_cast<std::int64_t>(kCapKeep), tail.data(), tail.size(), &done)
            .isOk() &&
        done == tail.size() && file.writeAt(0, tail.data(), done).isOk()) {
      (void)file.resize(static_cast<std::int64_t>(done));  // on failure the file stays long
    }
  }
  std::string line(text);
  line += "\r\n";
  writeAtEnd(file, line);
  return 0;
}

int appendDayLog(std::string_view folder, std::time_t day, std::string_view text) {
  return appendDayLog(folder, day, text, platform::calendarSeconds());
}

int appendDayLog(std::string_view folder, std::time_t day, std::string_view text, std::time_t now) {
  return appendLog(dayLogPath(folder, day), text, /*lineBreak=*/true, /*stamp=*/true, now);
}

int pruneDayLogs(std::string_view folder, int days, std::time_t today) {
  const std::string todayText = platform::formatLocalTime("%Y%m%d", today);
  const std::string marker = pruneMarkerPath(folder);

  {
    File file;
    if (File::open(marker, Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, &file)
            .isOk()) {
      char buffer[kPruneMarkerSize] = {};
      std::size_t done = 0;
      if (file.read(buffer, sizeof buffer, &done).isOk()) {
        std::string_view held(buffer, done);
        held = held.substr(0, held.find('\0'));
        if (platform::equalsIgnoreCase(held, todayText)) return 0;  // already ran today
      }
    }
  }

  // The folders come first: the marker lives inside them, and on the first
  // run ever it could not be written otherwise (and pruning would run again).
  (void)platform::createFolders(dayLogFolder(folder));  // a failure shows as nothing to list

  std::string markerBytes = todayText;
  markerBytes.resize(kPruneMarkerSize, '\0');
  (void)platform::writeWholeFile(marker, markerBytes);  // passed over like any log

  const std::tm now = platform::localTime(today);
  const long todayNumber = dayNumber(now.tm_year + 1900L, now.tm_mon + 1L, now.tm_mday);

  std::vector<platform::FindEntry> entries;
  (void)platform::findFiles(dayLogFolder(folder) + "\\*.txt", &entries);  // none on failure
  int deleted = 0;
  std::size_t examined = 0;
  for (const platform::FindEntry& entry : entries) {
    if (examined++ >= kPruneMaxEntries) break;
    long number = 0;
    if (entry.isFolder || !dayNumberOfName(entry.name, &number)) continue;
    if (todayNumber - number > days) {
      if (platform::deleteFile(platform::joinPath(dayLogFolder(folder), entry.name)).isOk()) {
        ++deleted;
      }
    }
  }
  return deleted;
}

// The log file of the last line, kept open so that a line costs no open and
// close; every line still appends under the lock at the end as it is then,
// and the file is opened afresh when its path names another file by now
// (deleted, renamed or replaced meanwhile) or the log moved to another path.
struct EngineLog::OpenLog {
  std::string path;
  File file;
};

int EngineLog::append(std::string_view text, bool lineBreak, bool stamp, std::time_t now) const {
  if (!open_) open_ = std::make_shared<OpenLog>();
  OpenLog& open = *open_;
  if (open.path != path_ || !open.file.stillAtPath()) {
    open.path.clear();
    (void)open.file.close();  // every line went out with its own write
    if (!File::open(path_, Access::kReadWrite, Share::kReadWrite, Disposition::kOpenAlways,
                    &open.file)
             .isOk()) {
      return 1;
    }
    open.path = path_;
  }
  std::string line = stamp ? withStamp(text, now) : std::string(text);
  if (lineBreak) line += "\r\n";
  AppendLock lock(open.file);
  writeAtEnd(open.file, line);
  return 0;
}

EngineLog::EngineLog(std::string_view engineFolder)
    : folder_(platform::withTrailingSeparator(engineFolder)), path_(earlyLogPath(folder_)) {}

void EngineLog::openDay(std::time_t day) {
  day_ = day;
  dayOpen_ = true;
  path_ = dayLogPath(folder_, day);
  (void)platform::createFolders(dayLogFolder(folder_));  // a log that cannot open is passed over
}

int EngineLog::plain(std::string_view text) const {
  return append(text, /*lineBreak=*/false, /*stamp=*/false, 0);
}

int EngineLog::line(std::string_view text) const {
  return append(text, /*lineBreak=*/true, /*stamp=*/false, 0);
}

int EngineLog::stamped(std::string_view text) const {
  return stamped(text, platform::calendarSeconds());
}

int EngineLog::stamped(std::string_view text, std::time_t now) const {
  return append(text, /*lineBreak=*/true, /*stamp=*/true, now);
}

int appendRecordLine(const EngineLog& log, std::string_view text, bool minimumCpuUsage) {
  return appendRecordLine(log, text, minimumCpuUsage, platform::calendarSeconds());
}

int appendRecordLine(const EngineLog& log, std::string_view text, bool minimumCpuUsage,
                     std::time_t now) {
  if (minimumCpuUsage) return 0;
  return appendCapped(log.path(), withStamp(text, now), CapMode::kOpenOrCreate);
}

std::unique_ptr<char[]> tryAllocate(std::size_t bytes) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[bytes]);
}

std::unique_ptr<char[]> allocateWithRetry(std::size_t* size, std::size_t minimum, std::size_t extra,
                                          int tries, const EngineLog& log,
                                          const TryAllocate& attempt) {
  if (*size <= minimum) return nullptr;
  bool failed = false;
  for (int attempts = 1;; ++attempts) {
    std::unique_ptr<char[]> block;
    // A size whose extra would wrap around counts as a failed attempt.
    if (*size <= std::numeric_limits<std::size_t>::max() - extra) block = attempt(*size + extra);
    if (block) {
      if (failed) log.stamped("Allocated: " + std::to_string(*size));
      return block;
    }
    failed = true;
    log.stamped("Mem Error, Bytes: " + std::to_string(*size));
    if (attempts >= tries) return nullptr;
    *size /= 2;
    if (*size <= minimum) return nullptr;
  }
}

}  // namespace morv
