// Everything one engine pass holds: the run settings, the engine log, the
// mapping context, the record store, the disposition flags and the state of
// the readers and of the conversion run.  One PassState per pass replaces
// what would otherwise be globals.  Only the run loop and start-up hold it;
// every stage below receives the part it uses (readerContext,
// conversionContext).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "engine/base/disposition_flags.h"
#include "engine/base/log.h"
#include "engine/base/run_settings.h"
#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "engine/output/convert.h"
#include "engine/output/output_state.h"
#include "engine/rules/mapping_context.h"
#include "engine/run/publish_recovery.h"
#include "engine/store/record_store.h"

namespace morv {

// What became of the inputs of one pass, for the end-of-pass line and the
// exit status.  Counted where the run loop decides an input's fate.
struct PassCounts {
  std::int32_t taken = 0;        // inputs taken from the listing (pieces not counted)
  std::int32_t kept = 0;         // inputs left in place because a step failed
  std::int32_t unreadable = 0;   // inputs moved into "InBad!"
  std::int32_t setAside = 0;     // inputs set aside by the key mode or a condition
  std::int32_t keptByMapping = 0;  // inputs left in place because the mapping does nothing with them
  std::uint32_t startTick = 0;   // tick count when the loop began
};

// The run loop's own state for one pass.
struct RunState {
  std::string inputSpec;               // the active side's input path pattern, drive substituted
  std::int32_t handledCount = 0;       // inputs taken, young ones passed over included
  std::int32_t convertedCount = 0;     // inputs whose conversion reported success
  bool youngSeen = false;              // an input failed the age test
  bool combinedOpen = false;           // a combined output is open
  std::int32_t combinedCountBase = 0;  // convertedCount when the combined output was opened
  int piecesPending = 0;               // the current input still has record pieces to convert
  bool generalPass = false;            // runInput works for the general mapping
  bool disposalDeferred = false;       // dispose of the input should the general pass not run
  bool keepRelatedInput = false;       // the rules use OUTPUTRELATEDINPUTFILE...IFEXIST
  bool endRun = false;                 // a step ended the run (the loop stops at once)
  int databaseState = -1;              // 1 exists, 0 named but missing, -1 not named
  std::string lastInputPath;           // the last input the loop took
  PassCounts counts;
  bool inputFolderMissing = false;     // the listing found no input folder
  bool passRefused = false;            // inputs were listed but none could be taken (table not opened)
};

struct PassState {
  RunSettings settings;
  EngineLog log;
  MappingContext mapping;
  RecordStore store;  // closed when the mapping keeps no interface database
  DispositionFlags disposition;
  bool stopRequested = false;  // a close request arrived; the pass ends at the next input
  InputPassState input;
  OutputPassState output;
  RunState run;
  PublishingState publishing;  // the publishing journal (publish_recovery.h)
};

// The part of the pass the input readers use.
inline ReaderContext readerContext(PassState& pass) {
  return ReaderContext{pass.mapping, pass.log, pass.input, pass.store.keys()};
}

// The part of the pass a conversion uses.
inline ConversionContext conversionContext(PassState& pass) {
  return ConversionContext{pass.settings, pass.log,    pass.mapping,     pass.store,
                           pass.input,    pass.output, pass.disposition, pass.stopRequested};
}

}  // namespace morv
