// Where the per-field writers stand in the output being written: the HL7
// cursor (segment, field, component, sub-component), the segment drop
// request, the pending segment name, the repetition table, and the
// first-field flag of user-delimited records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

// Marks a record in which no segment has been written yet.
inline constexpr std::string_view kNoSegment = "***";
inline constexpr std::size_t kMaxPendingSegment = 20;
inline constexpr int kMaxRepetitions = 100;

// Where each repetition of a repeated segment begins in the output
// (NEWFILE4REPEATHL7SEGMENTS): offsets[0..99] the repetitions, offsets[100]
// the end of the last one.
struct RepetitionTable {
  std::string name;  // the repeated segment (three characters); empty until the first
  int index = -1;    // -1: not in use; else the next repetition, 0 to 100
  std::array<std::int64_t, kMaxRepetitions + 1> offsets{};

  void start() {
    name.clear();
    index = 0;
    offsets.fill(-1);
  }
  void stop() { index = -1; }
  bool inUse() const { return index >= 0; }
  // Records a segment `segment` (four name characters) beginning at `at`.
  void noteSegment(std::string_view segment, std::int64_t at);
};

struct OutputPosition {
  std::string segment{kNoSegment};  // first four characters of the last field name written
  int field = 0;
  int component = 0;
  int subComponent = 0;
  std::int64_t segmentStart = 0;
  bool dropSegment = false;    // a "SEG_" condition failed in the current segment
  std::string pendingSegment;  // REPLACEHL7SEGMENT: name of the next segment
  RepetitionTable repetitions;
  bool fieldWritten = false;   // user-delimited: a field of this record was written
  std::string xmlSegmentTag;   // XML: the open segment element
  std::string valueSegment;    // outside HL7: segment of the last value (repetition table)

  // Start of an output record.
  void resetRecord() {
    segment = std::string(kNoSegment);
    field = component = subComponent = 0;
    segmentStart = 0;
    dropSegment = false;
    fieldWritten = false;
    valueSegment.clear();
    xmlSegmentTag.clear();
  }
};

}  // namespace morv
