// The input readers: record splitting, the layout pre-passes that find every
// mapped field as a stretch of bytes in the input (position and length in the
// field table), the cell table of delimited and row-by-column inputs, HL7
// segment addressing and the field reading of the conversion run.
//
// No reader parses an input into a tree: a field is a byte range of the
// input file.  Every scanner reads through a bounded window, so inputs of
// any size are scanned in bounded memory (the text-report locator and the
// table layouts excepted, which work on the whole input by design).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mapping/settings_blocks.h"
#include "platform/status.h"

namespace morv {

struct MappingContext;
struct InputPassState;
struct KeyTable;
struct FieldTableEntry;
struct CellTable;
class EngineLog;

// What the readers reach of a pass: the mapping (field positions go into its
// field table), the engine log, the readers' own state and the key table that
// key values are captured into.
struct ReaderContext {
  MappingContext& mapping;
  EngineLog& log;
  InputPassState& input;
  KeyTable& keys;
};

namespace platform {
class File;
}

// ---------------------------------------------------------------------------
// Pre-passes
// ---------------------------------------------------------------------------

// What a reader made of an input.  Damage and a passing failure are kept
// apart: a damaged input goes to "InBad!" for someone to look at, while an
// input that could not be opened or read just now (an I/O error, a lock, a
// permission that an operator may fix) stays where it is for the next run.
enum class [[nodiscard]] ReadOutcome : std::uint8_t {
  kRead,       // every mapped field located
  kDamaged,    // the input cannot be read as its layout says, or no reader exists for it
  kFailedNow,  // opening or reading the file failed at this moment; the log names the error
};

// Runs the pre-pass of input layout `layout` over `inputPath`, writing field
// positions into ctx.mapping.fieldTable and capturing key values into
// ctx.keys.  kDamaged when no reader exists for the layout (the run loop then
// moves the input to "InBad!"), kFailedNow when the input could not be opened
// or read (the run loop leaves it in place).  Every refusal writes a stamped
// line naming the input and the reason (with the system's error) to the
// engine log.
ReadOutcome ReadInputLayout(const ReaderContext& ctx, int layout, std::string_view inputPath);

// The single pre-passes (ReadInputLayout picks one).  Each resets the field
// positions first.  No content is damage to them: they locate what they
// find, so they fail only when the file cannot be opened or read.
ReadOutcome LocateHl7Fields(const ReaderContext& ctx, std::string_view inputPath);
// Name/value lines; `dicomDump` applies the value rule of dumped DICOM
// objects and the stop marker.
ReadOutcome LocateNameValueFields(const ReaderContext& ctx, std::string_view inputPath,
                                  bool dicomDump);
ReadOutcome LocateXmlFields(const ReaderContext& ctx, std::string_view inputPath);
// Fields located by the positioning entries of their condition lists.  Does
// not reset the positions (it may follow another pre-pass).
ReadOutcome LocateConditionFields(const ReaderContext& ctx, std::string_view inputPath);

// ---------------------------------------------------------------------------
// Record splitting
// ---------------------------------------------------------------------------

// Record splitting with the working split settings of the active input set
// (from ctx.mapping.globalOptions).  Results: 0 no further record, 1 written,
// 2 record shorter than 5 bytes (its file deleted), -1 unusable settings, or
// the input or the record file could not be opened (the input then stays in
// place; a line in the engine log says why).  `offset` and `header` persist
// between calls of one input (start with 0 and an empty header; `header` may
// be null when no header option is set).
inline constexpr int kSplitNoRecord = 0;
inline constexpr int kSplitWritten = 1;
inline constexpr int kSplitTooShort = 2;
int SplitNextRecord(const ReaderContext& ctx, std::string_view inputPath, std::string_view recordPath,
                    std::int64_t* offset, std::string* header);

// True when the active input set splits its inputs into records (the
// multi-record switch is on and one of the three modes is chosen).
bool SplittingActive(const MappingContext& mapping);

// The record file of an input: the text from the last "." of the name on
// replaced by ".!MR" (appended when the name has no ".").
std::string RecordPathOf(std::string_view inputPath);

// ---------------------------------------------------------------------------
// Input rewrites before the pre-pass
// ---------------------------------------------------------------------------

// Layout 7 pre-step: gives every ASTM record line its three-letter segment
// name ("YY" before a line whose second character is the field separator) so
// that the input reads as HL7.  The rewrite goes to "<input>_.$$$", which
// then replaces the input.  1 ok, 0 the input cannot be read or replaced.
int RewriteAstmInput(const ReaderContext& ctx, std::string_view inputPath);

// "Replace Character In The Input File": every `from` byte of the input
// becomes `to`, read and written in chunks of kReplaceChunk bytes.  The
// rewrite goes to "<input>.!RC", which then replaces the input.  False
// (logged) when the input cannot be read, written or replaced; the input is
// then unchanged.
inline constexpr std::size_t kReplaceChunk = 10000;
bool ReplaceCharacterInInput(const ReaderContext& ctx, std::string_view inputPath,
                             std::uint8_t from, std::uint8_t to);

// "Unicode Input": rewrites a UTF-16LE input (a leading FF FE is dropped) in
// the ANSI code page in place.  kDamaged when the text is no UTF-16,
// kFailedNow when the input cannot be read or replaced (the input is then
// unchanged).
ReadOutcome ConvertUnicodeInput(const ReaderContext& ctx, std::string_view inputPath);

// ---------------------------------------------------------------------------
// Cell table
// ---------------------------------------------------------------------------

// Fills `table` from `source`: `spec` may hold "{}" followed by the cell
// separator (TAB by default) and, before that, "[]" between a begin and an
// end marker.  Mode 1 delimited cells, 2 one cell per line, 0 text only.
// Returns the number of cells indexed.
int ReadTable(CellTable& table, std::string_view source, std::string_view spec, int mode);
// The same with the whole of the file `path` as source; -1 when it cannot be
// read.
int ReadTableFile(CellTable& table, std::string_view path, std::string_view spec, int mode);

// The lines of a table text as the one-cell-per-line reading cuts them: a
// run of CR and LF characters is one break, so empty lines vanish.
std::vector<std::string_view> TableLines(std::string_view text);
// Column `column` (from 0) of `line` cut by `separator`.  A double quote at
// the start of the line or right behind a separator protects separators up to
// the next double quote; the quotes stay in the column text.  Empty when the
// line has fewer columns.
std::string_view TableColumn(std::string_view line, std::string_view separator, int column);

// ---------------------------------------------------------------------------
// Field reading in the conversion run
// ---------------------------------------------------------------------------

// Reads up to `length` bytes at `position` of `input` into `*out` (fewer at
// end of file; empty for a negative position or length).  Returns the bytes
// read.
std::int64_t ReadFieldText(platform::File& input, std::int64_t position, std::int64_t length,
                           std::string* out);

// The raw text of `field` in the current input: its bytes at its input
// position, read with the rules of the conversion run (the cap of the field
// buffer `bufferSize`, the maximum length above 150, the 150-byte minimum of
// text reports), ending at the first NUL.  Empty when not located.
std::string ReadFieldValue(const ReaderContext& ctx, platform::File& input, const FieldTableEntry& field,
                           std::size_t bufferSize);

// One piece of a repeat group: reads up to 5000 bytes at `groupPosition` +
// `*pieceOffset`, cuts the piece before the repeat separator (dropping the
// byte just before it) and advances `*pieceOffset` to the separator, or sets
// it to -1 when no separator follows (the last piece).  Returns false when
// nothing is left (`*pieceOffset` negative or nothing read).  The caller
// makes at most kMaxRepeats pieces.
inline constexpr int kMaxRepeats = 5000;
inline constexpr std::size_t kRepeatReadSize = 5000;
bool ReadRepeatPiece(const ReaderContext& ctx, platform::File& input, std::int64_t groupPosition,
                     std::int64_t* pieceOffset, std::string* piece);

// ---------------------------------------------------------------------------
// HL7 segment-driven reading
// ---------------------------------------------------------------------------

inline constexpr std::size_t kMaxSegmentLine = 5000;

// Reads the next segment line of `input` from `*offset` on: CR, LF or NUL end
// it, the CR and LF after it are skipped, at most 5000 characters are kept.
// Returns 0 at end of input.  Otherwise returns 1 and sets `*templateOffset`
// to the field record offset of the segment's entry in the mapping's HL7
// template index (advancing that entry's repeat counter, which becomes
// ctx.input.currentRepeat), or to -1 when the segment has no entry.
int ReadSegmentLine(const ReaderContext& ctx, platform::File& input, std::int64_t* offset,
                    std::string* line, std::int64_t* templateOffset);

// Clears the repeat counters of the segment-driven reading (a new input).
void ResetSegmentRepeats(const ReaderContext& ctx);

// The value of element `elementName` ("PID_5", "PID_5_1", "PID_5_1_2",
// "0035") within one segment line, with the working delimiter set.  At most
// `size` bytes.  False when the name gives no field number of 1 or more
// (`*value` is then empty); an element the line does not hold is empty.
bool LookupHl7Element(const ReaderContext& ctx, std::string_view segmentLine,
                      std::string_view elementName, std::string* value,
                      std::size_t size = kMaxSegmentLine);

// The occurrence suffix of the n-th segment of a name other than OBX: "_"
// for the first, n in base 36 after it ("2", ..., "Z", "10").
std::string SegmentSuffix(int occurrence);

}  // namespace morv
