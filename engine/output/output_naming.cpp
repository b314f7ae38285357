// Output names: the base-36 extension counter, unique names, in-progress marks.
#include "engine/output/output_naming.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

constexpr std::string_view kCounterFileSuffix = "$.$#$";
constexpr int kExtensionDigits = 3;

// Position of the '.' that starts the extension of the file name, or npos.
std::size_t extensionDot(std::string_view path) {
  const std::size_t start = platform::nameStart(path);
  const std::size_t dot = path.rfind('.');
  // A dot before the name start lies in a folder name, so "C:\A.B\FILE" has no extension.
  return (dot == std::string_view::npos || dot < start) ? std::string_view::npos : dot;
}

std::int32_t readCounterFile(const std::string& path) {
  std::string text;
  if (!platform::readWholeFile(path, &text).isOk()) return 0;
  long long n = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // Leading blanks are skipped, and reading stops at the first non-digit, such as the blank the
  // writer appends; the limit check stops accumulating once the value passes 46656, so a long run
  // of digits cannot overflow.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n <= kExtensionCounterLimit) {
    n = n * 10 + (text[i] - '0');
    ++i;
  }
  // Anything above 46655 reads as 0, so "50000 " gives 0; an unreadable file also gives 0.
  return n > kExtensionCounterLimit - 1 ? 0 : static_cast<std::int32_t>(n);
}

// Written in place, never cut (a truncation per output is costly on a file
// system mounted with discard).  The number ends with a blank, where the
// reader stops, so digits a longer number left behind are never read.
void writeCounterFile(const std::string& path, std::int32_t counter) {
  char buf[24];
  // Writing 7 over an older "1234 " leaves "7 34 ", which still reads as 7.
  const int n = std::snprintf(buf, sizeof buf, "%ld ", static_cast<long>(counter));
  if (n <= 0) return;
  platform::File f;
  // a lost counter only costs a search
  if (!platform::File::open(path, platform::Access::kReadWrite, platform::Share::kReadWrite,
                            platform::Disposition::kOpenAlways, &f)
           .isOk()) {
    return;
  }
  (void)f.writeAt(0, buf, static_cast<std::size_t>(n));
  (void)f.close();
}

}  // namespace

std::string base36Text(std::uint64_t value, int minDigits) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    // Digits are prepended starting from the least significant: 46655 gives "zzz", and 36 with
    // three digits gives "010".
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value > 0);
  while (static_cast<int>(out.size()) < minDigits) out.insert(out.begin(), '0');
  return out;
}

std::string counterFilePath(std::string_view outputPath) {
  const std::size_t dot = extensionDot(outputPath);
  std::string base(dot == std::string_view::npos ? outputPath : outputPath.substr(0, dot));
  return base + std::string(kCounterFileSuffix);
}

std::string nextExtensionName(std::string_view outputPath, std::int32_t* counter) {
  const std::string counterPath = counterFilePath(outputPath);
  // A counter of 0 or less is reloaded from the counter file, so the file is read only at first
  // use or after the names ran out.
  if (*counter <= 0) *counter = readCounterFile(counterPath);
  const std::size_t dot = extensionDot(outputPath);
  const std::string base(dot == std::string_view::npos ? outputPath : outputPath.substr(0, dot));
  for (std::int32_t n = *counter; n < kExtensionCounterLimit; ++n) {
    std::string candidate = base + "." + base36Text(static_cast<std::uint64_t>(n), kExtensionDigits);
    if (platform::fileExists(candidate) || platform::folderExists(candidate)) continue;
    *counter = n + 1;
    // The counter moves to the value after the name given, and the file keeps that value for the
    // next process.
    writeCounterFile(counterPath, *counter);
    return candidate;
  }
  *counter = 0;
  // With every name taken, the counter is zeroed, so the next call reads the counter file again.
  return {};
}

std::string uniqueOutputName(std::string_view outputPath, bool dateStamp,
                             std::uint32_t* lastTick) {
  const std::string folder = platform::folderOf(outputPath);
  const std::string ext = platform::extensionOf(outputPath);
  for (int attempt = 0; attempt < kUniqueNameTries; ++attempt) {
    // A new tick gives a new name: wait for the counter to move on (from
    // the previous name's tick when the caller keeps it).
    std::uint32_t tick = platform::tickCount();
    const std::uint32_t previous = lastTick != nullptr ? *lastTick : tick;
    // With a remembered tick that differs from the current one, no wait is needed; otherwise the
    // loop sleeps in 1 ms steps until the tick moves.
    if (lastTick == nullptr || tick == previous) {
      while (tick == previous) {
        platform::sleepMs(1);
        tick = platform::tickCount();
      }
    }
    if (lastTick != nullptr) *lastTick = tick;
    const std::time_t now = platform::calendarSeconds();
    std::string name;
    if (dateStamp) {
      char ms[8];
      std::snprintf(ms, sizeof ms, "%03u", static_cast<unsigned>(tick % 1000));
      name = platform::formatLocalTime("%Y%m%d%H%M%S", now) + ms;
    } else {
      // Seconds times 1000 plus the tick's last three digits: now 1000 with a tick ending in 005
      // gives 1000005, written in base 36.
      name = base36Text(static_cast<std::uint64_t>(now) * 1000 + tick % 1000, 1);
    }
    std::string candidate = folder + name;
    if (!ext.empty()) candidate += "." + ext;
    // A name already used by a file or a folder costs a try; after 12 tries the empty text is
    // returned.
    if (!platform::fileExists(candidate) && !platform::folderExists(candidate)) return candidate;
  }
  return {};
}

std::string inProgressPath(std::string_view finalPath, char startNameLast, char startExtFirst,
                           char* nameLast, char* extFirst) {
  std::string path(finalPath);
  const std::size_t start = platform::nameStart(path);
  const std::size_t dot = extensionDot(path);
  const std::size_t nameEnd = dot == std::string_view::npos ? path.size() : dot;
  *nameLast = '\0';
  *extFirst = '\0';
  // Only a name with at least one character is marked: "C:\OUT\LAB.HL7" becomes "C:\OUT\LA#.#L7",
  // with nameLast 'B' and extFirst 'H'.
  if (nameEnd > start) {
    char& c = path[nameEnd - 1];
    if (c == '#') {
      // A '#' already in place cannot be the character to restore, so the remembered one (or '5')
      // is reported instead.
      c = (startNameLast == '\0' || startNameLast == '*' || startNameLast == '#') ? '5'
                                                                                 : startNameLast;
    }
    *nameLast = c;
    c = '#';
  }
  // An empty extension, as in "FILE.", is left unmarked, and extFirst stays '\0'.
  if (dot != std::string_view::npos && dot + 1 < path.size()) {
    char& c = path[dot + 1];
    if (c == '#') {
      c = (startExtFirst == '\0' || startExtFirst == '*') ? '5'
          : startExtFirst == '#'                          ? 's'
                                                          : startExtFirst;
    }
    *extFirst = c;
    c = '#';
  }
  return path;
}

std::string finalPathOf(std::string_view inProgress, char nameLast, char extFirst) {
  std::string path(inProgress);
  const std::size_t start = platform::nameStart(path);
  const std::size_t dot = extensionDot(path);
  const std::size_t nameEnd = dot == std::string_view::npos ? path.size() : dot;
  // A '\0' means nothing was remembered, so that character stays as it is.
  if (nameEnd > start && nameLast != '\0') path[nameEnd - 1] = nameLast;
  if (dot != std::string_view::npos && dot + 1 < path.size() && extFirst != '\0') {
    path[dot + 1] = extFirst;
  }
  return path;
}

}  // namespace morv
