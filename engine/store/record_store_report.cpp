// The attached report; see record_store_report.h.
#include "engine/store/record_store_report.h"

#include "engine/rules/mapping_context.h"
#include "engine/store/record_store.h"
#include "engine/store/record_store_impl.h"
#include "mapping/mapping_file.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

constexpr std::string_view kKeyBegin = "@@B_KEY";
constexpr std::string_view kKeyEnd = "E_KEY@@";
constexpr std::string_view kSigBegin = "@BEG_SIG@";
constexpr std::string_view kSigEnd = "@END_SIG@";
constexpr std::string_view kStampBegin = "@@B_TSTAMP";
constexpr std::string_view kStampEnd = "E_TSTAMP@@";
constexpr std::string_view kPhysician = "@@B_PHY";
constexpr std::size_t kStampLength = 21;  // "Www Mmm dd yyyy hh:mm"

// Compares at most marker.size() characters starting at i, so a marker cut short by the end of the
// text never matches; i may equal text.size(), where nothing matches.
bool at(std::string_view text, std::size_t i, std::string_view marker) {
  return text.compare(i, marker.size(), marker) == 0;
}

}  // namespace

// A single pass over the raw text: every byte other than "@" and CR is copied, and each "@" is
// tried against the markers in turn. For example, "ab\r@@B_KEY12E_KEY@@c" gives the text "ab~c"
// and the key "12".
SignedReport CleanSignedReport(std::string_view raw) {
  SignedReport r;
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '\r') {
      r.text.push_back('~');
      ++i;
    } else if (c != '@') {
      r.text.push_back(c);
      ++i;
    } else if (at(raw, i, kKeyBegin)) {
      const std::size_t start = i + kKeyBegin.size();
      std::size_t end = raw.find(kKeyEnd, start);
      // Without an end marker, the key runs to the end of the text, and nothing after it reaches
      // the cleaned text.
      const std::size_t stop = end == std::string_view::npos ? raw.size() : end;
      // The key is cut to kReportMarkerTextLimit characters, but i still skips the whole key and
      // its end marker.
      r.key = std::string(raw.substr(start, std::min(stop - start, kReportMarkerTextLimit)));
      r.hasKey = true;
      i = end == std::string_view::npos ? raw.size() : end + kKeyEnd.size();
    } else if (at(raw, i, kSigBegin)) {
      i += kSigBegin.size();
    } else if (at(raw, i, kSigEnd)) {
      i += kSigEnd.size();
    } else if (at(raw, i, kStampBegin)) {
      const std::size_t start = i + kStampBegin.size();
      std::size_t stop = start;
      // The stamp stops at the limit, at a CR or at its end marker. When it stops at the limit or
      // at a CR, what follows is cleaned as ordinary text, so that CR becomes "~".
      while (stop < raw.size() && stop - start < kReportMarkerTextLimit && raw[stop] != '\r' &&
             !at(raw, stop, kStampEnd)) {
        ++stop;
      }
      r.stamp = std::string(raw.substr(start, stop - start));
      r.hasStamp = true;
      r.text += r.stamp;  // the stamp stays in the text
      i = stop;
      // The end marker is skipped only when the stamp stopped right on it.
      if (at(raw, i, kStampEnd)) i += kStampEnd.size();
    } else if (at(raw, i, kPhysician)) {
      // Stops on the next "@" without consuming it, so that "@" can still start another marker in
      // the next pass.
      const std::size_t next = raw.find('@', i + kPhysician.size());
      i = next == std::string_view::npos ? raw.size() : next;
    } else {
      ++i;  // any other "@"
    }
  }
  return r;
}

// Reads fixed positions of the stamp: year from 11 to 14, month name from 4 to 6, day from 8 to 9,
// hour from 16 to 17 and minute from 19 to 20.
std::string ReportStampDigits(std::string_view stamp) {
  if (stamp.size() < kStampLength) return {};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string month = "00";
  // The month names are distinct, so at most one matches even though the loop does not stop early.
  for (int m = 0; m < 12; ++m) {
    if (platform::equalsIgnoreCase(stamp.substr(4, 3), kMonths[m])) {
      // Pads to two digits: index 8 gives "09" and index 9 gives "10".
      month = (m + 1 < 10 ? "0" : "") + std::to_string(m + 1);
    }
  }
  return std::string(stamp.substr(11, 4)) + month + std::string(stamp.substr(8, 2)) +
         std::string(stamp.substr(16, 2)) + std::string(stamp.substr(19, 2));
}

// The steps run in this order: load the mapping, find the secondary input path and its field, read
// the report, clean it, then find the row by its key and write. A missing report or a missing
// field gives kSkipped, not a failure.
StoreResult RecordStore::attachReport(std::string_view mappingPath, const MappingContext& mapping) {
  Impl& d = *impl_;
  if (!d.open) return StoreResult::kSkipped;
  MappingFile m;
  MappingDiagnostics diag;
  if (!MappingFile::load(mappingPath, &m, &diag)) return StoreResult::kFailed;
  std::string reportPath = m.inputPath(InputSet::kSecondary);
  const int field = mapping.formatBlock.firstUseOutBoundInputField();
  // The field number is 1-based, taken from the mapping's fields.
  if (reportPath.empty() || field < 1 || field > static_cast<int>(m.fields().size())) {
    return StoreResult::kSkipped;
  }
  const FieldRecord& column = m.fields()[std::size_t(field - 1)];
  const int width = column.length();
  if (width < 1) return StoreResult::kSkipped;

  platform::File file;
  if (!platform::File::open(reportPath, platform::Access::kRead, platform::Share::kReadWrite,
                            platform::Disposition::kOpenExisting, &file)) {
    return StoreResult::kSkipped;  // no report this run
  }
  std::int64_t size = 0;
  if (!file.size(&size)) return StoreResult::kFailed;
  if (size <= 0) return StoreResult::kSkipped;
  // The read is the smallest of the file size, kReportReadLimit and the column width. For example,
  // a 2000-byte report and a 500-character column read 500 bytes, so a key or stamp past that
  // point is never seen.
  const std::size_t want =
      std::min<std::size_t>({std::size_t(size), kReportReadLimit, std::size_t(width)});
  std::string raw(want, '\0');
  std::size_t done = 0;
  if (!file.readAt(0, raw.data(), want, &done)) return StoreResult::kFailed;
  // Shrinks the buffer to the bytes actually read.
  raw.resize(done);
  (void)file.close();  // the report was only read: closing it cannot lose data

  // Only a column whose useOutBoundInput is 1 takes the report.
  if (column.useOutBoundInput() != 1) return StoreResult::kSkipped;
  const SignedReport report = CleanSignedReport(raw);
  const std::string key = TrimKeyText(report.key);
  // The report is skipped if it has no key, if its key is blank after trimming, or if the store
  // has no key slots.
  if (!report.hasKey || key.empty() || d.keys.count() == 0) return StoreResult::kSkipped;

  // Forgets any current row before the search, so the write cannot land on a row left from
  // earlier.
  d.forgetRow();
  // The row is looked up by the first key slot only.
  const KeySlot& first = d.keys.slots[0];
  const int keyColumn = d.columnOfSlot(first);
  if (keyColumn == 0 || !d.selectSlotTag(first)) return StoreResult::kNotFound;
  // When the search does not succeed, its result is returned unchanged.
  if (const StoreResult sought = d.seekValue(key, keyColumn); !succeeded(sought)) return sought;
  if (!d.lockCurrentRow()) return StoreResult::kFailed;
  d.rowFound = true;
  // The stamp columns are written only after the report text has been written successfully.
  StoreResult written = writeFieldByNumber(field, report.text);
  if (report.hasStamp && succeeded(written)) {
    const std::string digits = ReportStampDigits(report.stamp);
    if (!digits.empty()) {
      // The stamp columns are optional: a table without them keeps the report alone.
      (void)writeFieldByName("OBR_7", digits);
      (void)writeFieldByName("OBR_8", digits);
    }
  }
  // The flush runs only after a successful write, and its result becomes the return value.
  if (succeeded(written)) written = flush();
  d.forgetRow();
  return written;
}

}  // namespace morv
