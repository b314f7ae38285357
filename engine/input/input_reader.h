// The input readers: record splitting, the layout pre-passes that find every
// mapped field as a stretch of bytes in the input (position and length in the
// field table), the cell table of delimited and row-by-column inputs, HL7
// segment addressing and the field reading of the conversion run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

struct PassState;
struct FieldTableEntry;

namespace platform {
class File;
}

// Runs the pre-pass of input layout `layout` over `inputPath`, writing field
// positions into pass.mapping.fieldTable and capturing key values into
// pass.store.keys().  1: read; 0: the reader failed or no reader exists for
// the layout (the run loop then moves the input to "InBad!").
int ReadInputLayout(PassState& pass, int layout, std::string_view inputPath);

// Record splitting with the working split settings of the active input set
// (from pass.mapping.globalOptions).  Results: 0 no further record, 1 written,
// 2 record shorter than 5 bytes (its file deleted), -1 unusable settings.
// `offset` and `header` persist between calls of one input (start with 0 and
// an empty header).
int SplitNextRecord(PassState& pass, std::string_view inputPath, std::string_view recordPath,
                    std::int64_t* offset, std::string* header);

// True when the active input set splits its inputs into records (the
// multi-record switch is on and one of the three modes is chosen).
bool SplittingActive(const PassState& pass);

// The record file of an input: the text from the last "." of the name on
// replaced by ".!MR" (appended when the name has no ".").
std::string RecordPathOf(std::string_view inputPath);

// Layout 7 pre-step: gives every ASTM record line its three-letter segment
// name so that the input reads as HL7.  1 ok, 0 the input cannot be read or
// written.
int RewriteAstmInput(PassState& pass, std::string_view inputPath);

// "Unicode Input": rewrites a UTF-16LE input in the ANSI code page in place.
// 1 ok (also when the input was not UTF-16), 0 failure.
int ConvertUnicodeInput(PassState& pass, std::string_view inputPath);

// Reads up to `length` bytes at `position` of `input` into `*out` (fewer at
// end of file; empty for a negative position).  Returns the bytes read.
std::int64_t ReadFieldText(platform::File& input, std::int64_t position, std::int64_t length,
                           std::string* out);

// The text of field `field` in the current input: its bytes at its input
// position, read with the rules of the conversion run (buffer cap, maximum
// length, the 150-byte minimum of text reports).  Empty when not located.
std::string ReadFieldValue(PassState& pass, platform::File& input, const FieldTableEntry& field,
                           std::size_t bufferSize);

// One piece of a repeat group: reads up to 5000 bytes at `groupPosition` +
// `*pieceOffset`, cuts the piece before the repeat separator and advances
// `*pieceOffset` (set to -1 when this was the last piece).  Returns false when
// nothing is left to read.
bool ReadRepeatPiece(PassState& pass, platform::File& input, std::int64_t groupPosition,
                     std::int64_t* pieceOffset, std::string* piece);

// The next segment line of an HL7 input from `*offset` on (without its line
// end); advances `*offset`.  False at end of input.
bool ReadSegmentLine(platform::File& input, std::int64_t* offset, std::string* line);

// The value of element `elementName` ("PID_5", "PID_5_1", "003_5") within
// one segment line.  False when the line holds no such element.
bool LookupHl7Element(const PassState& pass, std::string_view segmentLine,
                      std::string_view elementName, std::string* value);

}  // namespace morv
