// The conversion run: one input (or one record piece of a split input) into
// one output file and one record-store row, driven by the mapping's fields.
#pragma once

#include <string_view>

namespace morv {

struct PassState;

// What the run loop tells one conversion.
struct ConvertRequest {
  bool convertFirst = false;  // the run loop's convert-first flag (/F)
};

// Results of convertInput.
inline constexpr int kConvertDone = 1;            // converted; the output was written
inline constexpr int kConvertNothing = 0;         // empty input, no memory, output not made
inline constexpr int kConvertConditionKeep = -1;  // a condition failed with action K
inline constexpr int kConvertConditionDrop = -2;  // another failed condition / excluded record

// Converts `inputPath` into one output and one row.  Returns one of the
// kConvert... results.  After the call pass.output holds the flags the run
// loop reads (discardOutput, conditionFlag, fileExistStop, outputFailed,
// outputPath, generalMappingName).  When the output could not be created,
// written or published the result is 0 with outputFailed set; the input
// must then stay where it is.  An empty input is deleted (result 0).
int convertInput(PassState& pass, std::string_view inputPath, const ConvertRequest& request);

// The combined output of "Group Output Files".  Open: before the first input
// of the run, starts the temporary file (the output path with its last five
// characters replaced by "$.UU$") with the side's group header (a header
// "[F]path" copies that file; its first two "@#{" placeholders are blanked
// and remembered); every conversion then appends to it and the run's
// outputNaming becomes 0.  Returns 1 when started, 0 when the run writes no
// output, -1 when the file could not be written (outputFailed is set).
int openCombinedOutput(PassState& pass);
// Finish: at the end of the run or when the run loop ends a group; writes
// `convertedCount` at the remembered placeholders, appends the group trailer,
// replaces the final output and makes the output copies.  Returns 1 when an
// output was published, 0 when none was open, -1 when it could not be
// published (outputFailed is set then; the temporary file stays).
int finishCombinedOutput(PassState& pass, int convertedCount = 0);

}  // namespace morv
