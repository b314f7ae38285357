// Fuzz body of the text readers: XML, name/value lines (plain and dumped
// DICOM), delimited and row-by-column tables, the cell table itself and the
// record splitting in its three modes.
//
// The input: byte 0 chooses the reader, byte 1 holds option bits, byte 2 a
// count, byte 3 the length of a separator (or table spec) that follows; the
// rest is the input file, put behind filler lines across the end of the
// readers' first window when byte 0 has bits above the reader's.
#include "tests/fuzz/fuzz_bodies.h"

#include <string>

#include "engine/input/input_reader.h"
#include "engine/run/pass_state.h"
#include "mapping/layout.h"
#include "tests/fuzz/fuzz_support.h"

namespace morv::fuzz::text {
namespace {

constexpr InputSet kIn = InputSet::kPrimary;

PassState& pass() {
  static PassState* p = [] {
    auto* made = new PassState();
    made->log = EngineLog(scratchFolder());
    made->mapping.log = &made->log;
    return made;
  }();
  return *p;
}

// Fields by label, as the XML, name/value and table readers key them.
void labelFields(PassState& p) {
  static const char* const kLabels[] = {"PatientID", "Name", "DOB", "Value", "A", "B",
                                        "ID",        "CDATA", "x",  "(0010,0010)", "Record"};
  p.mapping.fieldTable.reset(/*byLabel=*/true);
  int index = 0;
  for (const char* label : kLabels) {
    FieldTableEntry e;
    e.fieldIndex = static_cast<std::int16_t>(index++);
    e.name = label;
    e.label = label;
    e.length = 40;
    p.mapping.fieldTable.insert(e);
  }
}

void checkLocated(const PassState& p, std::size_t size) {
  for (const FieldTableEntry& e : p.mapping.fieldTable.entries()) {
    if (e.inputPosition < 0) continue;
    if (e.inputLength < 0 ||
        static_cast<std::uint64_t>(e.inputPosition) + static_cast<std::uint64_t>(e.inputLength) > size) {
      std::fprintf(stderr, "%s located at %d+%d outside %zu bytes\n", e.label.c_str(),
                   static_cast<int>(e.inputPosition), static_cast<int>(e.inputLength), size);
      std::abort();
    }
  }
}

void checkCells(const PassState& p) {
  const CellTable& t = p.input.table;
  if (t.count < 0 || t.count > kMaxCells) {
    std::fprintf(stderr, "cell count %d\n", t.count);
    std::abort();
  }
  for (int i = 0; i < t.count; ++i) (void)t.cell(i);  // each cell lies inside the text
}

void split(PassState& p, int mode, unsigned options, unsigned count, std::string_view separator,
           std::string_view input) {
  GlobalOptions& g = p.mapping.globalOptions;
  g = GlobalOptions();
  switch (mode) {
    case 0:
      g.setFlag(mpr::global::kSplitByBytes, kIn, true);
      g.setU32(mpr::global::kRecordBytes.of(kIn), count * 4);
      break;
    case 1:
      g.setFlag(mpr::global::kSplitByLines, kIn, true);
      g.setU32(mpr::global::kRecordLines.of(kIn), count % 16);
      break;
    default:
      g.setFlag(mpr::global::kSplitBySeparator, kIn, true);
      g.setText(mpr::global::kRecordSeparator.of(kIn), mpr::global::kRecordSeparatorWidth,
                std::string(separator));
      g.setU16(mpr::global::kSeparatorLength.of(kIn), static_cast<std::uint16_t>(separator.size()));
      break;
  }
  g.setFlag(mpr::global::kIgnoreFirstHeader, kIn, (options & 1) != 0);
  g.setFlag(mpr::global::kAddFirstHeaderToEachRecord, kIn, (options & 2) != 0);
  g.setFlag(mpr::global::kIncludeRecordSeparator, kIn, (options & 4) != 0);
  g.setFlag(mpr::global::kForImugen, kIn, (options & 8) != 0);
  g.setFlag(mpr::global::kIgnoreFirstLinesOn, kIn, (options & 16) != 0);
  g.setU32(mpr::global::kIgnoreFirstLines.of(kIn), (options >> 5) & 3);

  const std::string in = scratchPath("MULTI.TXT");
  writeScratch(in, input);
  const std::string record = RecordPathOf(in);
  std::int64_t offset = 0;
  std::string header;
  // Every written record takes at least one byte of the input, so a split
  // that goes on for longer than the input has bytes is looping.  Each record
  // is a file written, so a run stops after kMaxRecords of them.
  constexpr std::size_t kMaxRecords = 64;
  for (std::size_t records = 0; records < kMaxRecords; ++records) {
    const std::int64_t before = offset;
    const int r = SplitNextRecord(readerContext(p), in, record, &offset, &header);
    if (r != kSplitWritten && r != kSplitTooShort) break;
    if (records > input.size() + 1 || offset < before ||
        offset > static_cast<std::int64_t>(input.size()) + 1) {
      std::fprintf(stderr, "split does not advance: record %zu, offset %lld after %lld of %zu\n",
                   records, static_cast<long long>(offset), static_cast<long long>(before),
                   input.size());
      std::abort();
    }
  }
  removeScratch(record);
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const unsigned reader = data[0] % 8;
  const unsigned options = data[1];
  const unsigned count = data[2];
  const std::size_t sepLength = std::min<std::size_t>(data[3] % 16, size - 4);
  const std::string_view separator = bytes.substr(4, sepLength);
  std::string_view input = bytes.substr(4 + sepLength);
  std::string filled;
  if (data[0] >= 8) {
    filled = behindFiller("          \r\n", data[0] >> 3, input);
    input = filled;
  }

  PassState& p = pass();
  const ReaderContext ctx = readerContext(p);
  p.mapping.formatBlock.setText(mpr::format::kInputSeparator.of(kIn), 6,
                                std::string(separator.substr(0, 5)));
  if (reader >= 5) {
    split(p, static_cast<int>(reader - 5), options, count, separator, input);
    return 0;
  }
  if (reader == 4) {  // the cell table over the text held in memory
    (void)ReadTable(p.input.table, input, separator, 1 + static_cast<int>(options % 2));
    checkCells(p);
    return 0;
  }
  const std::string path = scratchPath("IN.TXT");
  writeScratch(path, input);
  labelFields(p);
  ReadOutcome outcome = ReadOutcome::kRead;
  switch (reader) {
    case 0:
      outcome = LocateXmlFields(ctx, path);
      break;
    case 1:
      outcome = LocateNameValueFields(ctx, path, (options & 1) != 0);
      break;
    case 2:
      outcome = ReadInputLayout(ctx, kLayoutUserDelimited, path);
      break;
    default:
      outcome = ReadInputLayout(ctx, kLayoutRowByColumn, path);
      break;
  }
  if (outcome != ReadOutcome::kRead) {
    std::fprintf(stderr, "reader %u refused a readable input\n", reader);
    std::abort();
  }
  checkLocated(p, input.size());
  checkCells(p);
  return 0;
}

}  // namespace morv::fuzz::text
