// The Linux help text of `morv --help`, its version line, and the exit
// status the program reports to its caller (a scheduler must be able to
// see a failure).
#pragma once

#include <string_view>

namespace morv {

inline constexpr std::string_view kEngineVersion = "1.0.0";

// Exit status of the engine.
inline constexpr int kExitDone = 0;         // every input taken was converted or disposed of
                                            // as the mapping says, or there was nothing to do
inline constexpr int kExitInputsKept = 1;   // the pass ran, but at least one input was kept
                                            // because a step failed, or moved into "InBad!"
inline constexpr int kExitNoPass = 2;       // no pass could run (usage, mapping, database,
                                            // engine folder, input folder)

// "morv --help": synopsis of both command-line forms, the switches, the
// environment, the exit status and where the logs go.
extern const std::string_view kEngineHelpText;

// What the program does with a long option ("--help", "--version", any
// other word after "--").
enum class LongOption { kNone, kHelp, kVersion, kUnknown };
LongOption longOptionOf(std::string_view argument);

}  // namespace morv
