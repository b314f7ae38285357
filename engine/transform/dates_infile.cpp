// The whole-input form of the GMT shift (?1_GMT2LOCAL4INFILE): every time
// stamp behind a search text is moved to local time before the input is
// read, through a synced work file that replaces the input in one rename.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/base/log.h"
#include "engine/rules/field_table.h"
#include "engine/rules/keyword_table.h"
#include "engine/rules/mapping_context.h"
#include "engine/transform/dates.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

constexpr std::string_view kKeyword = "?1_GMT2LOCAL4INFILE";
constexpr std::string_view kDefaultSearches[] = {" time=\"", "<StartTime>", "<StopTime>"};
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kLongestStamp = 13;  // "YYYY-MM-DDThh"
constexpr std::size_t kLedgerLines = 500;

struct ShiftRequest {
  long long hours = 0;
  std::vector<std::string> searches;
};

void logLine(const MappingContext& ctx, const std::string& text) {
  if (ctx.log != nullptr) ctx.log->stamped(text);
}

// The ?1_GMT2LOCAL4INFILE entries of the active set's rule lists.
std::vector<ShiftRequest> requestsOf(MappingContext& ctx) {
  std::vector<ShiftRequest> requests;
  if (!ctx.ruleFile.load(ctx.rulePath())) return requests;
  const InputSet set = ctx.activeSet();
  for (const FieldTableEntry& entry : ctx.fieldTable.entries()) {
    if (entry.fieldIndex < 0 || entry.rules(set) == 0) continue;
    for (const ResolvedRule& rule : ctx.ruleFile.list(entry.rules(set))) {
      if (!platform::startsWithIgnoreCase(rule.key, kKeyword)) continue;
      ShiftRequest r;
      const std::string hours = rule.key.substr(kKeyword.size());
      if (!hours.empty()) {
        long long n = 0;
        std::size_t used = 0;
        bool ok = std::sscanf(hours.c_str(), "%lld%zn", &n, &used) == 1 && used == hours.size();
        if (!ok || n <= -24 || n >= 24) {
          logLine(ctx, "GMT shift ignored, the hours are not a number from -23 to 23: " + rule.key +
                           " (field " + entry.name + ")");
          continue;
        }
        r.hours = n;
      }
      if (rule.value.empty()) {
        for (std::string_view s : kDefaultSearches) r.searches.emplace_back(s);
      } else {
        r.searches.push_back(rule.value);
      }
      requests.push_back(std::move(r));
    }
  }
  return requests;
}

std::string sidePath(std::string_view path, std::string_view extension) {
  std::string p(path);
  const std::size_t dot = p.rfind('.');
  if (dot != std::string::npos && dot >= platform::nameStart(p)) p.resize(dot);
  return p + std::string(extension);
}

// A 64-bit FNV-1a hash of a file's bytes, fed piece by piece.
struct ContentHash {
  std::uint64_t value = 14695981039346656037ull;
  std::int64_t size = 0;
  void add(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      value = (value ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    }
    size += static_cast<std::int64_t>(n);
  }
};

// "size hash path": an input the ledger names by its content.  Content, not
// the last-write time, says whether an input was shifted: a time has whole
// seconds only, and an input dropped in the second its rewrite was made
// would look shifted.
std::string ledgerLine(std::string_view inputPath, const ContentHash& hash) {
  char head[64];
  std::snprintf(head, sizeof head, "%lld %016llx ", static_cast<long long>(hash.size),
                static_cast<unsigned long long>(hash.value));
  return head + std::string(inputPath);
}

std::vector<std::string> ledgerLines(const std::string& ledger) {
  std::string bytes;
  std::vector<std::string> lines;
  if (!platform::readWholeFile(ledger, &bytes).isOk()) return lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    if (end > start) lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool inLedger(const std::vector<std::string>& lines, const std::string& line) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return platform::equalsIgnoreCase(l, line); });
}

// Remembers a rewritten input (the newest lines kept), through a synced
// work file.  False when the ledger cannot be written.
bool remember(const std::string& ledger, std::vector<std::string> lines, const std::string& line) {
  lines.push_back(line);
  if (lines.size() > kLedgerLines) lines.erase(lines.begin(), lines.end() - kLedgerLines);
  std::string bytes;
  for (const std::string& l : lines) bytes += l + "\n";
  const std::string work = ledger + "~";
  platform::Status s = platform::writeWholeFile(work, bytes, /*sync=*/true);
  if (s.isOk()) s = platform::replaceFile(work, ledger);
  if (s.isOk()) s = platform::syncFolder(platform::folderOf(ledger));
  if (!s.isOk()) (void)platform::deleteFile(work);  // best effort
  return s.isOk();
}

// Shifts the stamps of `buf` behind a search text that starts before
// `limit`; returns the count.
int shiftStamps(std::string* buf, std::size_t limit, const std::vector<ShiftRequest>& requests) {
  int count = 0;
  for (std::size_t i = 0; i < limit;) {
    std::size_t next = i + 1;
    for (const ShiftRequest& r : requests) {
      for (const std::string& search : r.searches) {
        if (search.empty() || i + search.size() > buf->size() ||
            !platform::equalsIgnoreCase(std::string_view(*buf).substr(i, search.size()), search)) {
          continue;
        }
        const std::size_t at = i + search.size();
        std::string stamp = buf->substr(at, kLongestStamp);
        const std::size_t length = stamp.size();
        if (ShiftGmtToLocal(&stamp, r.hours) && stamp.size() == length) {
          buf->replace(at, length, stamp);
          ++count;
          next = std::max(next, at + length);
        }
      }
    }
    i = next;
  }
  return count;
}

}  // namespace

int ShiftInputTimesFromGmt(MappingContext& ctx, std::string_view inputPath) {
  const std::vector<ShiftRequest> requests = requestsOf(ctx);
  if (requests.empty()) return 0;
  const std::string ledger = sidePath(ctx.mappingPath, ".GMT");
  const std::vector<std::string> lines = ledgerLines(ledger);

  std::size_t longest = 0;
  for (const ShiftRequest& r : requests) {
    for (const std::string& s : r.searches) longest = std::max(longest, s.size());
  }
  const std::size_t keep = longest + kLongestStamp;

  File in;
  platform::Status s = File::open(inputPath, Access::kRead, Share::kReadWrite,
                                  Disposition::kOpenExisting, &in);
  if (!s.isOk()) {
    logLine(ctx, "GMT shift: input cannot be opened: " + std::string(inputPath) + " (" +
                     s.toString() + ")");
    return -1;
  }
  const std::string work = sidePath(inputPath, ".!GM");
  File out;
  s = File::open(work, Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways, &out);
  int count = 0;
  ContentHash original, shifted;
  std::string buf;
  std::vector<char> chunk(kChunk);
  for (std::int64_t offset = 0; s.isOk();) {
    std::size_t got = 0;
    s = in.readAt(offset, chunk.data(), chunk.size(), &got);
    if (!s.isOk()) break;
    offset += static_cast<std::int64_t>(got);
    original.add(chunk.data(), got);
    buf.append(chunk.data(), got);
    const bool end = got == 0;
    // A search text and its stamp that may run on into the next chunk wait
    // for it.
    const std::size_t limit = end ? buf.size() : (buf.size() > keep ? buf.size() - keep : 0);
    count += shiftStamps(&buf, limit, requests);
    s = out.write(buf.data(), limit);
    shifted.add(buf.data(), limit);
    buf.erase(0, limit);
    if (end) break;
  }
  if (s.isOk() && count > 0) s = out.sync();
  const platform::Status closed = out.close();
  if (s.isOk()) s = closed;
  (void)in.close();  // only read
  // The rewritten input keeps the input's time: GETINPUTFILEDATETIME and the
  // file-age test speak of when the input was made, not of this rewrite.
  std::time_t written = 0;
  if (s.isOk() && count > 0 && platform::lastWriteTime(inputPath, &written).isOk()) {
    s = platform::setLastWriteTime(work, written);
  }
  // An input that an earlier pass shifted and that stayed is not shifted again.
  const bool shiftedBefore = s.isOk() && inLedger(lines, ledgerLine(inputPath, original));
  if (!s.isOk() || count == 0 || shiftedBefore) {
    (void)platform::deleteFile(work);  // best effort: the input is unchanged
    if (!s.isOk()) {
      logLine(ctx, "GMT shift: work file cannot be written, input kept as it was: " + work +
                       " (" + s.toString() + ")");
      return -1;
    }
    return 0;
  }
  // The ledger names the rewritten input before it takes the input's name:
  // a power loss between the two leaves the old input, whose content the
  // ledger does not name, to be shifted again, and never a shifted input
  // that is not in the ledger.
  if (!remember(ledger, lines, ledgerLine(inputPath, shifted))) {
    (void)platform::deleteFile(work);  // best effort: the input is unchanged
    logLine(ctx, "GMT shift: ledger cannot be written, input kept as it was: " + ledger);
    return -1;
  }
  s = platform::replaceFile(work, inputPath);
  if (!s.isOk()) {
    (void)platform::deleteFile(work);  // best effort
    logLine(ctx, "GMT shift: input cannot be replaced, kept as it was: " + std::string(inputPath) +
                     " (" + s.toString() + ")");
    return -1;
  }
  s = platform::syncFolder(platform::folderOf(inputPath));
  if (!s.isOk()) {
    logLine(ctx, "GMT shift: folder of the rewritten input cannot be synced: " +
                     std::string(inputPath) + " (" + s.toString() + ")");
  }
  return count;
}

}  // namespace morv
