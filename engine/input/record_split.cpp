// Record splitting: cuts the next record of a multi-record input into the
// record file, by byte count, by line count or by a custom separator.
#include <algorithm>
#include <cstring>

#include "engine/base/key_table.h"
#include "engine/base/log.h"
#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "engine/input/read_window.h"
#include "engine/rules/mapping_context.h"
#include "mapping/layout.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {

using input_detail::ReadWindow;
using input_detail::upperAscii;
using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

namespace {

constexpr std::int64_t kMinRecord = 5;      // shorter records are dropped
constexpr std::size_t kHeaderScan = 3000;   // bytes searched for a header
constexpr std::size_t kContinuationWidth = 27;

struct SplitSettings {
  InputSet set;
  bool bytes = false, lines = false, custom = false;
  std::string separator;  // raw bytes, separator-length of them
  bool grouping = false;  // the separator text begins "?#": line-number grouping
  std::int32_t byteCount = 0;
  std::int32_t lineCount = 0;
  std::int32_t ignoreLines = 0;
  bool ignoreHeader = false, addHeader = false, includeSeparator = false;
  bool imugen = false, ignoreFirstLines = false;
};

SplitSettings settingsOf(const ReaderContext& ctx) {
  const GlobalOptions& g = ctx.mapping.globalOptions;
  SplitSettings s;
  s.set = ctx.mapping.activeSet();
  s.bytes = g.splitByBytes(s.set);
  s.lines = g.splitByLines(s.set);
  s.custom = g.splitBySeparator(s.set);
  std::size_t len = std::min<std::size_t>(g.separatorLength(s.set), mpr::global::kRecordSeparatorWidth);
  const std::size_t at = mpr::global::kRecordSeparator.of(s.set);
  s.separator.assign(reinterpret_cast<const char*>(g.bytes().data()) + at, len);
  s.grouping = g.recordSeparator(s.set).rfind("?#", 0) == 0;
  s.byteCount = g.recordBytes(s.set);
  s.lineCount = g.recordLines(s.set);
  s.ignoreLines = g.ignoreFirstLinesCount(s.set);
  s.ignoreHeader = g.ignoreFirstHeader(s.set);
  s.addHeader = g.addFirstHeaderToEachRecord(s.set);
  s.includeSeparator = g.includeRecordSeparator(s.set);
  s.imugen = g.forImugen(s.set);
  s.ignoreFirstLines = g.ignoreFirstLines(s.set);
  return s;
}

void logLine(const ReaderContext& ctx, const std::string& text) { ctx.log.stamped(text); }

// Case-insensitive comparison of the separator with the input at `pos`.
bool separatorAt(ReadWindow& in, std::int64_t pos, std::string_view sep) {
  for (std::size_t k = 0; k < sep.size(); ++k) {
    int c = in.at(pos + static_cast<std::int64_t>(k));
    if (c < 0) return false;
    if (upperAscii(static_cast<unsigned char>(c)) != upperAscii(static_cast<unsigned char>(sep[k]))) {
      return false;
    }
  }
  return true;
}

// A line end at `pos`: LF, form feed, or a CR not followed by LF.
bool lineEndAt(ReadWindow& in, std::int64_t pos) {
  int c = in.at(pos);
  if (c == '\n' || c == 0x0C) return true;
  if (c == '\r') return in.at(pos + 1) != '\n';
  return false;
}

// Writes [from, to) of the input, after `header`, to a new record file.
// Returns the record file's size, or -1 when it cannot be written.
std::int64_t writeRecord(const ReaderContext& ctx, File& in, std::string_view recordPath,
                         std::string_view header, std::int64_t from, std::int64_t to) {
  File out;
  platform::Status st =
      File::open(recordPath, Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways, &out);
  if (!st.isOk()) {
    logLine(ctx, "Record file cannot be created: " + std::string(recordPath));
    return -1;
  }
  bool ok = header.empty() || out.write(header.data(), header.size()).isOk();
  ok = ok && input_detail::copyRange(in, from, to, out);
  ok = ok && out.close().isOk();
  if (!ok) {
    logLine(ctx, "Record file cannot be written: " + std::string(recordPath));
    // Best effort: the input is kept whole, and a partial piece left here is
    // overwritten when the input is split again.
    (void)platform::deleteFile(recordPath);
    return -1;
  }
  return static_cast<std::int64_t>(header.size()) + (to - from);
}

// Decimal number at the start of the input at `pos` (blanks skipped).
std::int64_t leadingNumber(ReadWindow& in, std::int64_t pos) {
  while (in.at(pos) == ' ' || in.at(pos) == '\t') ++pos;
  std::int64_t n = 0;
  for (int k = 0; k < 9; ++k) {
    int c = in.at(pos + k);
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string textAt(ReadWindow& in, std::int64_t pos, std::size_t width) {
  std::string s;
  for (std::size_t k = 0; k < width; ++k) {
    int c = in.at(pos + static_cast<std::int64_t>(k));
    if (c < 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

// End (exclusive) of the record that starts at `from` in line mode.
std::int64_t lineRecordEnd(const ReaderContext& ctx, ReadWindow& in, std::int64_t from, std::int64_t size,
                           const SplitSettings& s) {
  std::int64_t wanted = s.lineCount;
  if (s.imugen) {
    std::int64_t n = leadingNumber(in, from);
    if (n > wanted) wanted = n;
  }
  std::string& remembered = ctx.input.continuationLine;
  std::int64_t counted = 0;
  for (std::int64_t pos = from; pos < size; ++pos) {
    if (!lineEndAt(in, pos)) continue;
    if (s.imugen) {
      // In Imugen exports a record line is followed by a line whose text
      // begins, after one character, with a comma and a quote.
      bool nearEnd = size - pos < 7;
      bool quoted = in.at(pos + 2) == ',' && in.at(pos + 3) == '"';
      if (!nearEnd && !quoted) continue;
    }
    ++counted;
    bool continues = false;
    if (s.lineCount == 2 && in.at(pos + 1) == '2' && in.at(pos + 2) == ',') {
      // Consecutive "2," lines with the same start belong to one record.
      std::string start = textAt(in, pos + 1, kContinuationWidth);
      if (remembered.empty() || remembered == start) {
        remembered = start;
        continues = true;
      } else {
        remembered = start;
      }
    }
    if (counted >= wanted && !continues) return pos + 1;
  }
  return size;
}

// End of the record that starts at `from` with line-number grouping, whose
// lines belong together while their first four characters agree.
std::int64_t groupedRecordEnd(ReadWindow& in, std::int64_t from, std::int64_t size) {
  const std::string first = textAt(in, from, 4);
  for (std::int64_t pos = from; pos < size; ++pos) {
    int c = in.at(pos);
    bool end = c == '\n' || (c == '\r' && in.at(pos + 1) != '\n');
    if (!end) continue;
    int next = in.at(pos + 1);
    if (next >= '0' && next <= '9' && textAt(in, pos + 1, 4) != first) return pos + 1;
  }
  return size;
}

// First match of the separator at or after `from`; -1 when none.
std::int64_t findSeparator(ReadWindow& in, std::int64_t from, std::int64_t size,
                           std::string_view sep) {
  const unsigned char first = upperAscii(static_cast<unsigned char>(sep[0]));
  const std::int64_t last = size - static_cast<std::int64_t>(sep.size());
  for (std::int64_t pos = from; pos <= last; ++pos) {
    int c = in.at(pos);
    if (c < 0) return -1;
    if (upperAscii(static_cast<unsigned char>(c)) == first && separatorAt(in, pos, sep)) return pos;
  }
  return -1;
}

}  // namespace

bool SplittingActive(const MappingContext& mapping) {
  const InputSet set = mapping.activeSet();
  const GlobalOptions& g = mapping.globalOptions;
  return mapping.formatBlock.inputIsMultipleRecords(set) &&
         (g.splitByBytes(set) || g.splitByLines(set) || g.splitBySeparator(set));
}

std::string RecordPathOf(std::string_view inputPath) {
  std::string path(inputPath);
  const std::size_t name = platform::nameStart(path);
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name) return path + ".!MR";
  return path.substr(0, dot) + ".!MR";
}

int SplitNextRecord(const ReaderContext& ctx, std::string_view inputPath, std::string_view recordPath,
                    std::int64_t* offset, std::string* header) {
  const SplitSettings s = settingsOf(ctx);
  if ((s.custom && !s.bytes && !s.lines && s.separator.empty()) ||
      (s.bytes && s.byteCount < 10) || (!s.bytes && s.lines && s.lineCount < 1) ||
      (!s.bytes && !s.lines && !s.custom)) {
    logLine(ctx, "Record split settings unusable: " + std::string(inputPath));
    return -1;
  }
  File in;
  if (!File::open(inputPath, Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, &in)
           .isOk()) {
    // Not "no further record": that would let the caller delete the input.
    logLine(ctx, "Input cannot be opened for splitting: " + std::string(inputPath));
    return -1;
  }
  std::int64_t size = 0;
  if (!in.size(&size).isOk()) return -1;
  if (*offset < 0) *offset = 0;
  if (*offset == 0) ctx.input.continuationLine.clear();
  ReadWindow window(in);

  std::int64_t from = *offset;
  std::int64_t end = 0;
  std::int64_t next = 0;
  std::string_view recordHeader;

  if (s.bytes) {
    if (size - from <= 4) return 0;
    end = std::min<std::int64_t>(size, from + s.byteCount);
    next = end;
  } else if (s.lines) {
    if (from == 0 && header != nullptr && s.ignoreFirstLines && !s.separator.empty() &&
        s.ignoreLines > 0) {
      // Skip the first lines: up to the ignore-count-th CR (counted from the
      // second byte on) and an LF right behind it.
      std::int64_t limit = std::min<std::int64_t>(size, kHeaderScan);
      std::int64_t crs = 0;
      for (std::int64_t pos = 1; pos < limit; ++pos) {
        if (window.at(pos) != '\r') continue;
        if (++crs == s.ignoreLines) {
          std::int64_t headerEnd = pos + 1;
          if (window.at(headerEnd) == '\n') ++headerEnd;
          *header = textAt(window, 0, static_cast<std::size_t>(headerEnd));
          from = headerEnd;
          break;
        }
      }
    }
    if (from >= size) {
      *offset = from;
      return 0;
    }
    end = lineRecordEnd(ctx, window, from, size, s);
    next = end;
  } else {
    if (from == 0 && header != nullptr && (s.ignoreHeader || s.addHeader)) {
      // The header is what comes before the first separator (from the
      // second byte on); it never forms a record of its own.
      std::int64_t limit = std::min<std::int64_t>(size, kHeaderScan);
      std::int64_t at = findSeparator(window, 1, limit, s.separator);
      if (at > 0) {
        *header = textAt(window, 0, static_cast<std::size_t>(at));
        from = at;
      }
    }
    if (s.addHeader && header != nullptr) recordHeader = *header;
    if (from >= size) {
      *offset = from;
      return 0;
    }
    if (s.grouping) {
      end = groupedRecordEnd(window, from, size);
      next = end;
    } else {
      const auto sepLen = static_cast<std::int64_t>(s.separator.size());
      std::int64_t at = findSeparator(window, from + sepLen, size, s.separator);
      if (at < 0) {
        end = size;
        next = size;
      } else {
        end = at;
        next = s.includeSeparator ? at : at + sepLen;
      }
    }
  }
  if (window.failed()) {
    logLine(ctx, "Input cannot be read for splitting: " + std::string(inputPath));
    return -1;
  }

  std::int64_t written = writeRecord(ctx, in, recordPath, recordHeader, from, end);
  if (written < 0) return -1;
  *offset = next;
  if (written < kMinRecord) {
    // A piece too short to convert is dropped; should the deletion fail, the
    // next piece overwrites it.
    (void)platform::deleteFile(recordPath);
    return 2;
  }
  return 1;
}

namespace input_detail {

bool copyRange(File& in, std::int64_t from, std::int64_t to, File& out) {
  std::vector<char> buffer(std::min<std::int64_t>(std::max<std::int64_t>(to - from, 1), 64 * 1024));
  while (from < to) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(to - from, buffer.size()));
    std::size_t done = 0;
    if (!in.readAt(from, buffer.data(), want, &done).isOk()) return false;
    if (done == 0) break;
    if (!out.write(buffer.data(), done).isOk()) return false;
    from += static_cast<std::int64_t>(done);
  }
  return true;
}

}  // namespace input_detail

}  // namespace morv
