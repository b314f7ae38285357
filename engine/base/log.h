// The engine's logs: the day's engine log under the engine folder, the
// error log beside an input and capped logs that never grow past a few
// kilobytes, the three line forms written to them, the pruning of old day
// logs, and the allocator whose retries are logged.
//
// A log that cannot be opened is passed over silently: the engine never
// stops because of its log.  Every writer that stamps a line has an overload
// taking the time explicitly, so that tests can fix the clock.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace morv {

// Name of the early engine log, used until the day's log is set up.
inline constexpr std::string_view kEarlyLogName = "MORV.log";
// The day logs live in engineFolder + "Archive!\" + "UPDATE!".
inline constexpr std::string_view kArchiveFolderName = "Archive!";
inline constexpr std::string_view kDayLogFolderName = "UPDATE!";
// strftime form of a day log's name, appended to the "UPDATE!" folder.
inline constexpr std::string_view kDayLogNameFormat = "\\%Y%m%d.TXT";
// Marker holding the date ("yyyymmdd") on which pruning last ran.
inline constexpr std::string_view kPruneMarkerName = "\\Already.Did";
// Bytes read from and written to the pruning marker.
inline constexpr std::size_t kPruneMarkerSize = 50;
// At most this many day logs are examined per pruning.
inline constexpr std::size_t kPruneMaxEntries = 50;
// Age in days beyond which the engine prunes its day logs.
inline constexpr int kDayLogKeepDays = 30;

// Capped logs: a file larger than kCapLimit is cut to its last kCapKeep
// bytes before a line is appended.
inline constexpr std::int64_t kCapLimit = 20000;
inline constexpr std::size_t kCapKeep = 10000;

// Name of the error log written beside an input, in the input's folder.
inline constexpr std::string_view kErrorLogName = "ERROR.LOG";

// Creation rule of appendCapped.
enum class CapMode : int {
  kCreateOrTruncate = 0,
  kOpenOrCreate = 1,
  kOpenOnly = 2,
};

// The log's date form: C's ctime without its line break
// ("Wed Jan  3 07:05:09 2024"), local time.
std::string logDateText(std::time_t when);

// engineFolder + "MORV.log".
std::string earlyLogPath(std::string_view engineFolder);
// engineFolder + "Archive!\UPDATE!" (no trailing separator).
std::string dayLogFolder(std::string_view engineFolder);
// engineFolder + "Archive!\UPDATE!\yyyymmdd.TXT" for the local date of `day`.
std::string dayLogPath(std::string_view engineFolder, std::time_t day);
// engineFolder + "Archive!\UPDATE!\Already.Did".
std::string pruneMarkerPath(std::string_view engineFolder);
// The input's folder + "ERROR.LOG".
std::string errorLogPath(std::string_view inputPath);

// Appends at the end of `path`, creating the file when missing: the text;
// with `stamp` ", " and the date and time; with `lineBreak` CR LF.  The whole
// line goes out in one write under an append lock, so that engines sharing
// the log interleave whole lines and lose none.
// Returns 0, or 1 when the file cannot be opened (nothing is written then).
int appendLog(std::string_view path, std::string_view text, bool lineBreak, bool stamp);
int appendLog(std::string_view path, std::string_view text, bool lineBreak, bool stamp,
              std::time_t now);

// Opens `path` by `mode`; when the file is larger than 20000 bytes keeps only
// its last 10000 bytes; then appends the text and CR LF.
// Returns 0, or 1 when the file cannot be opened.
int appendCapped(std::string_view path, std::string_view text, CapMode mode);

// A stamped line in the day log of `day` under `folder` (the engine folder).
// Returns 0, or 1 when the log cannot be opened.
int appendDayLog(std::string_view folder, std::time_t day, std::string_view text);
int appendDayLog(std::string_view folder, std::time_t day, std::string_view text, std::time_t now);

// Prunes the day logs under `folder` once per day: when the marker already
// holds today's date nothing happens; otherwise the marker gets today's date,
// the folders "Archive!\UPDATE!" are made, and of the first 50 "*.txt"
// entries each whose name begins with a date more than `days` days before
// `today` (counting year * 365 + month * 30 + day) is deleted.
// Returns the number of logs deleted.
int pruneDayLogs(std::string_view folder, int days, std::time_t today);

// The engine log of one run: before the day is set it is the early log
// engineFolder + "MORV.log"; after openDay it is the day log of that date
// for the rest of the run, even when the run passes midnight.
class EngineLog {
 public:
  EngineLog() = default;
  // `engineFolder` gets a trailing separator when it has none.
  explicit EngineLog(std::string_view engineFolder);

  // Fixes the day to the local date of `day`, makes the day-log folders and
  // writes from now on into that day's log.
  void openDay(std::time_t day);

  const std::string& folder() const { return folder_; }
  const std::string& path() const { return path_; }
  bool dayOpen() const { return dayOpen_; }
  std::time_t day() const { return day_; }

  // The three line forms; each returns 0, or 1 when the log cannot be opened.
  // Callers may leave the result alone: the log records what the engine
  // did, and a line that cannot be written never changes what happens to an
  // input (the next line tries the file again).
  int plain(std::string_view text) const;
  int line(std::string_view text) const;
  int stamped(std::string_view text) const;
  int stamped(std::string_view text, std::time_t now) const;

 private:
  struct OpenLog;
  int append(std::string_view text, bool lineBreak, bool stamp, std::time_t now) const;

  std::string folder_;
  std::string path_;
  std::time_t day_ = 0;
  bool dayOpen_ = false;
  // The log file kept open between lines (shared by copies of this log).
  mutable std::shared_ptr<OpenLog> open_;
};

// A record line "text, date" appended capped to the engine log, written only
// while the mapping's "Minimum CPU Usage" option is off.
// Returns 0 (also when suppressed), or 1 when the log cannot be opened.
int appendRecordLine(const EngineLog& log, std::string_view text, bool minimumCpuUsage);
int appendRecordLine(const EngineLog& log, std::string_view text, bool minimumCpuUsage,
                     std::time_t now);

// One allocation attempt: a block of the given size, or null.
using TryAllocate = std::function<std::unique_ptr<char[]>(std::size_t)>;
// The ordinary attempt (non-throwing new).
std::unique_ptr<char[]> tryAllocate(std::size_t bytes);

// Allocates *size + extra bytes, retrying with half the size while it stays
// above `minimum`, at most `tries` attempts.  A failed attempt writes the
// stamped line "Mem Error, Bytes: <size>", a success after a failure
// "Allocated: <size>".  A request not above `minimum` gives up at once.
// *size receives the size reached; the block is null when every attempt
// failed.
std::unique_ptr<char[]> allocateWithRetry(std::size_t* size, std::size_t minimum, std::size_t extra,
                                          int tries, const EngineLog& log,
                                          const TryAllocate& attempt = tryAllocate);

}  // namespace morv
