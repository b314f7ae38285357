// State of the input readers that lives for a whole pass (buffers that only
// grow, the cell table, the cached condition file, the segment counters of
// the segment-driven reading).  Owned by the pass.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

// Reader options that the mapping file has no stored place for; the run
// loop or a field rule sets them, the readers only read them.  All off by
// default.
struct InputOptions {
  // HL7: a byte with the high bit set and the byte after it are never taken
  // as field, component or third-level delimiters (double-byte code pages).
  bool doubleByte = false;
  // HL7 segment reading: a line without the field separator at index 3 is
  // classified as an OBR, NTE or OBX line by its quoted words.
  bool quotedSegments = false;
  // Repeat groups: the text that separates two repeats of a group.
  std::string repeatSeparator;
  // Name/value scan of DICOM dumps: a line beginning with this text ends the
  // scan (empty: the whole input is read).
  std::string stopMarker;
};

// The cell table of delimited and row-by-column inputs and the RC_
// keywords: one text buffer and an index of cells into it.
inline constexpr int kMaxCells = 5000;
inline constexpr std::size_t kMinCellText = 4000 + 100;

// A cell's length is kept in 32 bits: a cell of more than 65535 bytes (a
// report text in one column) is indexed whole, not cut.
struct Cell {
  std::int32_t start = -1;
  std::uint32_t length = 0;
};

struct CellTable {
  std::string text;  // capacity kept between inputs; only grows
  std::array<Cell, kMaxCells> cells{};
  int count = 0;     // cells indexed
  // The cell separator of the last fill (TAB by default); the column
  // keywords split lines by it when their argument names no other.
  std::string separator = "\t";

  void clear() {
    text.clear();
    separator = "\t";
    for (int i = 0; i < count && i < kMaxCells; ++i) cells[i] = Cell{};
    count = 0;
  }
  // Text of cell `n` (from 0); empty when not filled.
  std::string_view cell(int n) const {
    if (n < 0 || n >= count || cells[n].start < 0) return {};
    const auto start = static_cast<std::size_t>(cells[n].start);
    if (start > text.size()) return {};
    std::size_t len = cells[n].length;
    if (len > text.size() - start) len = text.size() - start;
    return std::string_view(text).substr(start, len);
  }
};

// Maximum segment templates of the HL7 template index.
inline constexpr std::size_t kMaxSegmentTemplates = 31;

struct InputPassState {
  InputOptions options;
  CellTable table;
  // Segment-driven reading: repeats met per template entry in the current
  // input, and the repeat number of the last segment read (0 when none).
  std::array<int, kMaxSegmentTemplates> segmentRepeats{};
  int currentRepeat = 0;
  // Line splitting: the remembered start of the last "2," line, carried from
  // one record of an input to the next.
  std::string continuationLine;
  // Scratch buffer of the pre-passes, kept to avoid reallocating per input.
  std::vector<char> chunk;
};

}  // namespace morv
