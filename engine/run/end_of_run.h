// The end of a pass: the marker of /K, group input back to the input folder,
// the order file, the combined output, the database and its test file, the
// database manager's notice and the order-entry diskette.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "engine/run/input_listing.h"
#include "engine/run/pass_state.h"
#include "engine/run/run_loop.h"

namespace morv {

inline constexpr std::string_view kMarkerExtension = "K#1";
inline constexpr std::string_view kTestFileSuffix = "REF";

// The marker file of /K: the mapping path with its extension replaced by
// ".K#1".  Holds the start time of the last such run (8 bytes).
std::string markerPathOf(std::string_view mappingPath);
std::time_t readMarker(std::string_view mappingPath);
bool writeMarker(std::string_view mappingPath, std::time_t when);

// Whether a database path from the mapping can name a database: not
// empty, no control characters or characters Windows forbids in names,
// absolute (a drive letter, a root or a UNC path), and a file name longer
// than three characters.  A damaged mapping gives anything here, and
// nothing is created from such a path.
bool usableDatabasePath(std::string_view path);

// The database's test file: the path with its last three characters
// replaced by "REF"; empty when the path is not usable (above).
std::string testFilePathOf(std::string_view databasePath);

// Finishes the combined output of the run (or of one split input) when one
// is open.
void finishCombined(PassState& pass, const EngineHooks& hooks);

// Everything after the last input of the pass.
void endOfRun(PassState& pass, const EngineHooks& hooks, Listing& listing);

}  // namespace morv
