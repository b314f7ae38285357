// Start-up of the engine: the instance check, the command line, the day's
// log, the parts of the mapping that decide where input, output and the
// interface database live, the checks that may end the run before any input
// is touched, and the hand-over to the run loop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/run/run_loop.h"

namespace morv {

class KeywordRegistry;
class RecordStore;

// Output naming decided from the output path when "Write Out" is on: name
// "*" and extension "*" together give kEndRun; name "*" gives kNamingName;
// otherwise kNamingExtension when the extension is "*", else kNamingFixed.
// An empty path gives kNamingNone.  `*nameLast` / `*extFirst` receive the
// last character of the name and the first of the extension ('\0' when
// none).
inline constexpr int kNamingEndRun = -2;
int decideOutputNaming(std::string_view outputPath, char* nameLast, char* extFirst);

// Binds every keyword family the engine carries out in `registry` (the
// interpreter's own rows are bound when a registry is made); the record
// store keywords act on `store`.
void RegisterEngineKeywords(KeywordRegistry& registry, RecordStore& store);

// The whole engine for parsed settings, from the instance check to the end
// of run.  `hooks` gives the stages of the run loop (its pumpMessage is
// replaced by the engine window's).  Returns the exit status (help_text.h:
// kExitDone, kExitInputsKept, kExitNoPass).
int runEngine(RunSettings settings, EngineHooks hooks);

// Program entry: parses the arguments (argv[0] is the program) and runs.
int engineMain(int argc, const char* const* argv);

}  // namespace morv
