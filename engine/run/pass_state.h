// Everything one engine pass holds: the run settings, the engine log, the
// mapping context, the record store, the disposition flags and the state of
// the readers and of the conversion run.  One PassState per pass replaces
// what would otherwise be globals; every stage receives it.
#pragma once

#include "engine/input/input_state.h"
#include "engine/output/output_state.h"
#include "engine/rules/mapping_context.h"
#include "engine/run/log.h"
#include "engine/run/run_settings.h"
#include "engine/store/record_store.h"

namespace morv {

// Flags that decide whether an input is deleted after its conversion.
struct DispositionFlags {
  bool keepOnce = false;          // a failed condition with action K; cleared by the next disposal
  bool keepByRule[2] = {false, false};  // the two field-rule keep flags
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
};

}  // namespace morv
