// The run loop: one pass over the input files of the active side.  It lists
// the inputs (plain directory search, by date through the order file, or
// folder mode), takes them one at a time up to the file limit, looks at one
// window message between two inputs, splits multi-record inputs into pieces,
// runs each input or piece through reading, key lookup, conversion and
// disposal, and at the end stamps the database's test file and notifies the
// database manager.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "engine/output/convert.h"
#include "engine/run/input_listing.h"
#include "engine/run/pass_state.h"

namespace morv {

// The stages the loop calls.  engineHooks() gives the engine's own readers
// and conversion run; tests replace single stages with doubles.
struct EngineHooks {
  std::function<ReadOutcome(PassState&, int layout, std::string_view input)> readInput;
  std::function<bool(const PassState&)> splittingActive;
  std::function<int(PassState&, std::string_view input, std::string_view record,
                    std::int64_t* offset, std::string* header)>
      splitNextRecord;
  std::function<int(PassState&, std::string_view input)> rewriteAstm;
  std::function<ReadOutcome(PassState&, std::string_view input)> convertUnicode;
  std::function<int(PassState&, std::string_view input, const ConvertRequest&)> convert;
  std::function<int(PassState&)> openCombined;
  std::function<int(PassState&)> finishCombined;
  // Looks at one waiting window message; true asks the pass to stop.  Empty:
  // no window.
  std::function<bool()> pumpMessage;
};

EngineHooks engineHooks();

// Limits of the loop.
inline constexpr int kMaxLeftoverPieces = 51;
inline constexpr int kMinimumCpuSleepMs = 4;
inline constexpr std::size_t kGeneralMappingNameMax = 7;

// The keep rule's second half: true when a rule list of the active side uses
// a keyword of the OUTPUTRELATEDINPUTFILE family with IFEXIST in its key
// (such as OUTPUTRELATEDINPUTFILEIFEXIST).  An input whose conversion set the
// condition flag then stays in place.
bool RulesKeepRelatedInput(MappingContext& ctx);

// One input (or piece) through reading, key lookup, conversion and
// disposal.  1 when the conversion succeeded, else 0.
int runInput(PassState& pass, const EngineHooks& hooks, std::string_view mappingPath,
             std::string_view inputPath, int layout);

// The whole pass: listing, the loop and the end of run.  Returns 0 when
// nothing was listed ("--- No Input", or "--- Input folder missing"), 1
// otherwise.  A pass that took inputs ends with the end-of-pass line
// (PassSummaryLine).
int runLoop(PassState& pass, const EngineHooks& hooks);

// "--- End of pass: T taken, C converted, K kept, S set aside (B to InBad!),
// 1.234 s": what the pass did with its inputs and how long it took since
// the loop began (`nowTick` is the tick count now).
std::string PassSummaryLine(const RunState& run, std::uint32_t nowTick);

}  // namespace morv
