// Everything the engine holds about its mapping during one pass: the working
// copies of the two settings blocks, the active input set, the output
// counters, the field table, the rule file and dictionary caches, the
// engine-wide switches the rules raise, and the keyword handlers.
// One MappingContext per pass replaces what would otherwise be globals.
//
// Also the loader operations that fill it from the mapping file.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rules/dictionary.h"
#include "engine/rules/field_table.h"
#include "engine/rules/keyword_registry.h"
#include "engine/rules/rule_file.h"
#include "engine/rules/rule_state.h"
#include "engine/rules/rule_variables.h"
#include "mapping/mapping_file.h"
#include "mapping/settings_blocks.h"

namespace morv {

class EngineLog;
struct CellTable;

// The condition file of the mapping, held in memory once read, and checked
// against its last-write time and size at the start of every input.
struct ConditionFileCache {
  std::string path;
  std::string bytes;
  bool loaded = false;
  std::time_t sourceTime = 0;
  std::int64_t sourceSize = -1;
};

// Values of MappingContext::activeInputSet.
inline constexpr int kActiveSetPrimary = 1;
inline constexpr int kActiveSetSecondary = 2;  // copied into the primary positions

struct MappingContext {
  std::string mappingPath;

  // Working copies; every other part reads mapping settings from these.
  FormatBlock formatBlock;
  GlobalOptions globalOptions;
  int activeInputSet = kActiveSetPrimary;

  // The three output counters of "<Counter_N" tokens; the conversion run sets
  // them to -1 at its start.
  std::array<std::int32_t, 3> outputCounters = {-1, -1, -1};

  // HL7 template index of the mapping header, read by LoadMappingHeader.
  std::vector<Hl7TemplateEntry> hl7TemplateIndex;

  FieldTable fieldTable;
  RuleFileCache ruleFile;
  DictionaryCache dictionaries;
  ConditionFileCache conditionFile;

  // The engine-wide variables the rules set and read.
  RuleVariables variables;

  // Engine-wide switches raised by field rules.
  bool dontAutoTrimCrLf = false;  // DONTAUTOTRIMCRLF ran: trailing trim stops at CR / LF
  std::string dictionaryName;     // DICTIONARYNAME
  int headingNumber = 0;          // last heading number found by GetRuleValue

  // The handler of each keyword (the frame's rows bound; the engine binds
  // the later families at start-up) and the hooks beside them.
  KeywordRegistry keywords;
  RuleHooks hooks;

  // Cell tables: the pass's cell table (filled by the table layouts and the
  // RC_READINFROM... keywords, read by the other RC_ keywords).  The
  // conversion run points it at the readers' table; null: no table yet.
  CellTable* cellTable = nullptr;

  // Dates: the engine folder (where the age thresholds file "MakeDisk.kvn"
  // lives; set at start-up), the thresholds once read (days from which an
  // age is told in years, months, weeks), and the last TIMESTAMP handed out
  // with the tick it used.
  std::string engineFolder;
  bool ageThresholdsRead = false;
  std::array<int, 3> ageThresholds = {1094, 365, 30};
  std::uint64_t lastTimestamp = 0;
  std::uint32_t lastTimestampTick = 0;
  bool timestampIssued = false;

  // The engine log (for its folder and day); null writes no log.
  const EngineLog* log = nullptr;
  // The drive substitution for database paths of the run settings; none
  // leaves the path as the mapping gives it.
  std::function<void(std::string* path)> substituteDatabaseDrive;

  // Bookkeeping of the field table cache.
  std::time_t fieldTableSourceTime = 0;
  std::int64_t fieldTableSourceSize = -1;
  int fieldTableLayoutKey = -1;

  InputSet activeSet() const {
    return activeInputSet == kActiveSetSecondary ? InputSet::kSecondary : InputSet::kPrimary;
  }
  // The working input layout (always at the primary position after loading).
  int inputLayout() const { return formatBlock.inputLayout(InputSet::kPrimary); }
  std::string rulePath() const;
  std::string conditionPath() const;

  // Sets the three output counters to -1 (start of a conversion).
  void resetOutputCounters() { outputCounters = {-1, -1, -1}; }
};

// Makes sure the rule file and the condition file beside the mapping are the
// ones embedded in it.  Nothing is written when both exist with the mapping's
// exact last-write time, or when the mapping has no companion trailer.  Each
// embedded companion whose offset and size are both above 0 is written anew
// and given the mapping's last-write time.  Returns the number of files
// written, or -1 when the mapping cannot be read.
int UnpackCompanions(std::string_view mappingPath);

// Loads the working blocks of `mappingPath` into `ctx`, chooses the input
// set and returns 1 (the record store table exists), 0 (it does not exist),
// -1 (the mapping names no record store), or 0 without loading when the
// mapping cannot be opened.  `globalLength` is 742 at start-up; a reload may
// pass a shorter length to refresh only the start of the global options.
int LoadMappingHeader(MappingContext& ctx, std::string_view mappingPath,
                      std::size_t globalLength = mpr::global::kSize);

// The record store path of the mapping header (250 bytes).  Returns 1, or 0
// when the mapping cannot be opened (`*path` is then empty).
int ReadRecordStorePath(std::string_view mappingPath, std::string* path);

// The "Minimum CPU Usage" value forced when a mapping leaves the option off.
inline constexpr std::uint8_t kForcedMinimumCpuUsage = 40;

}  // namespace morv
