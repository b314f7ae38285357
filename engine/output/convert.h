// The conversion run: one input (or one record piece of a split input) into
// one output file and one record-store row, driven by the mapping's fields.
#pragma once

#include <string_view>

#include "engine/input/input_reader.h"

namespace morv {

struct RunSettings;
class EngineLog;
struct MappingContext;
class RecordStore;
struct InputPassState;
struct OutputPassState;
struct DispositionFlags;

// What a conversion reaches of the pass.  The combined output switches the
// run's output naming, so the run settings are not const.
struct ConversionContext {
  RunSettings& settings;
  EngineLog& log;
  MappingContext& mapping;
  RecordStore& store;
  InputPassState& input;
  OutputPassState& output;
  DispositionFlags& disposition;
  const bool& stopRequested;  // a close request arrived: the field walk ends early

  // The readers' part of it.
  ReaderContext reader() const;
};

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
// kConvert... results.  After the call conv.output holds the flags the run
// loop reads (discardOutput, conditionFlag, fileExistStop, outputFailed,
// outputPath, generalMappingName).  When the output could not be created,
// written or published the result is 0 with outputFailed set; the input
// must then stay where it is.  An empty input is deleted (result 0).
int convertInput(const ConversionContext& conv, std::string_view inputPath, const ConvertRequest& request);

// The combined output of "Group Output Files".  Open: before the first input
// of the run, starts the temporary file (the output path with its last five
// characters replaced by "$.UU$") with the side's group header (a header
// "[F]path" copies that file; its first two "@#{" placeholders are blanked
// and remembered); every conversion then appends to it and the run's
// outputNaming becomes 0.  Returns 1 when started, 0 when the run writes no
// output, -1 when the file could not be written (outputFailed is set).
int openCombinedOutput(const ConversionContext& conv);
// Finish: at the end of the run or when the run loop ends a group; writes
// `convertedCount` at the remembered placeholders, appends the group trailer,
// replaces the final output and makes the output copies.  Returns 1 when an
// output was published, 0 when none was open, -1 when it could not be
// published (outputFailed is set then; the temporary file stays).
int finishCombinedOutput(const ConversionContext& conv, int convertedCount = 0);

// The conversion behind a handle the field rules receive, or null for a
// handle that is no conversion run (keyword handlers of the output group use
// it to reach the output state).
class ConversionHandle;
ConversionContext* conversionOf(ConversionHandle& conversion);

}  // namespace morv
