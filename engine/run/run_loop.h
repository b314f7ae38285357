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

// Names of the loop's work files.
inline constexpr std::string_view kOrderFileName = "KRTORDER.o2n";
inline constexpr std::size_t kSortedRecordSize = 22;
inline constexpr std::size_t kSortedNameWidth = 14;
inline constexpr std::size_t kFolderRecordSize = 358;
inline constexpr std::size_t kFolderPathWidth = 256;
inline constexpr std::size_t kFolderSubWidth = 100;
inline constexpr std::string_view kMarkerExtension = "K#1";
inline constexpr std::string_view kTestFileSuffix = "REF";
inline constexpr int kMaxLeftoverPieces = 51;
inline constexpr int kMinimumCpuSleepMs = 4;
inline constexpr std::size_t kReplaceChunk = 10000;
inline constexpr std::size_t kGeneralMappingNameMax = 7;

// The keep rule's second half: true when a rule list of the active side uses
// a keyword of the OUTPUTRELATEDINPUTFILE family with IFEXIST in its key
// (such as OUTPUTRELATEDINPUTFILEIFEXIST).  An input whose conversion set the
// condition flag then stays in place.
bool RulesKeepRelatedInput(MappingContext& ctx);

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

// Builds the order file of the sorted listing (22-byte records, oldest
// first) or of folder mode (358-byte records) in `inputFolder` for the input
// input path pattern `spec`.  Returns the number of records.
int buildSortedOrderFile(std::string_view spec, std::string_view inputFolder);
int buildFolderOrderFile(std::string_view spec, std::string_view inputFolder);

// Rewrites `path` in place in chunks of 10000 bytes, every `from` byte
// replaced by `to`; a chunk is written back only when it changed.
// Returns false when the file cannot be read or written.
bool replaceCharacterInFile(std::string_view path, std::uint8_t from, std::uint8_t to);

// One input (or piece) through reading, key lookup, conversion and
// disposal.  1 when the conversion succeeded, else 0.
int runInput(PassState& pass, const EngineHooks& hooks, std::string_view mappingPath,
             std::string_view inputPath, int layout);

// The whole pass: listing, the loop and the end of run.  Returns 0 when
// nothing was listed ("--- No Input"), 1 otherwise.
int runLoop(PassState& pass, const EngineHooks& hooks);

}  // namespace morv
