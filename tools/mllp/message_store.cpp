// Durable writes of received messages.
#include "tools/mllp/message_store.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/file.h"

namespace morv::mllp {

namespace {

std::int64_t systemMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  // Adds '/' only when the folder does not already end in a slash or backslash; an empty folder
  // yields the bare name.
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  out += name;
  return out;
}


}  // namespace

std::string formatStamp(std::int64_t micros) {
  using namespace std::chrono;
  sys_time<microseconds> t{microseconds{micros}};
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> hms{t - day};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02u%02d%02d%02d%06lld", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()),
                static_cast<long long>(hms.subseconds().count()));
  return buffer;
}

bool parseStamp(std::string_view text, std::int64_t* micros) {
  // Digits 0-3 are the year, 4-5 the month, 6-7 the day, 8-13 the time and 14-19 the microseconds.
  // ymd.ok() rejects month 13 or a day past the month's end, and hours, minutes and seconds are
  // capped at 23, 59 and 59.
  if (text.size() != 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  using namespace std::chrono;
  year_month_day ymd{year{num(0, 4)}, month{unsigned(num(4, 2))}, day{unsigned(num(6, 2))}};
  int h = num(8, 2), m = num(10, 2), s = num(12, 2), f = num(14, 6);
  if (!ymd.ok() || h > 23 || m > 59 || s > 59) return false;
  sys_time<microseconds> t = sys_days{ymd} + hours{h} + minutes{m} + seconds{s} + microseconds{f};
  *micros = t.time_since_epoch().count();
  return true;
}

std::string MessageStore::nextStamp() {
  std::int64_t now = clock_ != nullptr ? clock_() : systemMicros();
  // Keeps stamps strictly increasing: if last_ is 100 and the clock reads 100 or less, the stamp
  // is 101, so messages in the same microsecond or after a clock step back still sort in order.
  last_ = now > last_ ? now : last_ + 1;
  return formatStamp(last_);
}

platform::Status MessageStore::open(const Settings& settings, int* removed) {
  settings_ = settings;
  if (settings_.workFolder.empty()) settings_.workFolder = join(settings_.folder, ".morvrx");
  if (removed != nullptr) *removed = 0;
  platform::Status s = platform::createFolders(settings_.folder);
  if (!s) return s;
  s = platform::createFolders(settings_.workFolder);
  if (!s) return s;
  std::vector<platform::FindEntry> entries;
  s = platform::findFiles(join(settings_.workFolder, "*"), &entries);
  if (!s) return s;
  // Deletes each plain file left in the work folder and skips subfolders; only successful
  // deletions are counted.
  for (const platform::FindEntry& e : entries) {
    if (e.isFolder) continue;
    if (platform::deleteFile(join(settings_.workFolder, e.name)) && removed != nullptr) ++*removed;
  }
  entries.clear();
  s = platform::findFiles(join(settings_.folder, settings_.prefix + "*"), &entries);
  if (!s) return s;
  const std::size_t p = settings_.prefix.size();
  for (const platform::FindEntry& e : entries) {
    // Names shorter than the prefix plus 20 characters are skipped, the 20 characters after the
    // prefix must parse as a stamp, and the highest one found becomes last_.
    if (e.isFolder || e.name.size() < p + 20) continue;
    std::int64_t micros = 0;
    if (parseStamp(std::string_view(e.name).substr(p, 20), &micros) && micros > last_) last_ = micros;
  }
  return platform::Status::ok();
}

platform::Status MessageStore::write(std::string_view message, Pending* pending) {
  std::string stamp = nextStamp();
  pending->finalName = settings_.prefix + stamp + settings_.extension;
  pending->workPath = join(settings_.workFolder, settings_.prefix + stamp + ".part");
  platform::File file;
  platform::Status s = platform::File::open(pending->workPath, platform::Access::kReadWrite,
                                            platform::Share::kReadWrite,
                                            platform::Disposition::kCreateNew, &file);
  if (!s) return s;
  s = file.write(message.data(), message.size());
  // The sync runs only after a successful write and close always runs. The first failure is the
  // one returned, and the work file is then deleted.
  if (s) s = file.sync();
  platform::Status closed = file.close();
  if (s) s = closed;
  if (!s) (void)platform::deleteFile(pending->workPath);
  return s;
}

platform::Status MessageStore::publish(const Pending& pending) {
  platform::Status s = platform::moveFile(pending.workPath, join(settings_.folder, pending.finalName));
  // If the rename fails, the work file is removed as well.
  if (!s) (void)platform::deleteFile(pending.workPath);
  return s;
}

// When this fails the renamed files stay: they are complete, only their
// entries may not be on disk yet.
platform::Status MessageStore::syncFolder() { return platform::syncFolder(settings_.folder); }

platform::Status MessageStore::store(std::string_view message, std::string* name) {
  Pending pending;
  platform::Status s = write(message, &pending);
  if (s) s = publish(pending);
  // Each step runs only after the previous one succeeded, and the name is reported only on full
  // success.
  if (s) s = syncFolder();
  if (s && name != nullptr) *name = pending.finalName;
  return s;
}

}  // namespace morv::mllp
