// State of the conversion run that outlives one conversion: the combined
// output, the base-36 naming counter, the remembered in-progress characters,
// the output position of the per-field writers, and the flags the run loop
// reads after each conversion.  Owned by the pass.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/output/output_position.h"
#include "engine/rules/field_table.h"
#include "engine/rules/rule_state.h"

namespace morv {

// One field of the mapping as the conversion walks it.
struct WalkField {
  FieldTableEntry entry;   // built from the field record (no input position)
  std::string outputName;  // name-value and XML output name
};

// The mapping's fields in mapping order, read once per mapping version.
struct FieldWalkCache {
  bool loaded = false;
  std::string mappingPath;
  std::time_t mappingTime = 0;
  std::int64_t mappingSize = -1;
  std::vector<WalkField> fields;
};

// A finished output that waits under its in-progress name until the run
// loop has committed its row (see publishPending in publish.h).
struct PendingPublish {
  bool active = false;
  std::string progressPath;  // complete and synced
  std::string target;        // its final name (a redirect folder applied)
  std::string folderList;    // "[MULTIOUT]" folders that get copies, or empty
  bool dontOverwrite = false;
};

struct OutputPassState {
  // Read by the run loop after every conversion (reset at its start).
  bool discardOutput = false;    // the rules asked for the output to be discarded
  bool conditionFlag = false;    // an IFEQUALDELETERECORD... rule took effect
  bool fileExistStop = false;    // IFFILEEXISTSTOPDONTDELINPUT took effect
  bool outputFailed = false;     // the output could not be created, written or published
  std::string outputPath;        // the published output (final name), empty when none
  std::string generalMappingName;  // set by a field rule: run the general pass

  // Output naming: the base-36 extension counter (whole process; 0 = read
  // it from its counter file at next use).
  std::int32_t extensionCounter = 0;
  // Tick counter value of the last new unique output name.
  std::uint32_t lastNameTick = 0;

  // Combined output ("Group Output Files"): in use for the rest of the run.
  bool combinedInUse = false;
  bool combinedStarted = false;   // the run loop opened it before the first input
  std::string combinedPath;       // the combined output's in-progress path
  std::string combinedFinalPath;  // ... and its final name
  std::vector<std::int64_t> combinedPlaceholders;  // "@#{" count positions of the header

  FieldWalkCache walk;

  // How the conversion asks for its value buffer (tests put a failing one
  // here to follow the memory-shortage paths).
  TryAllocate allocate = tryAllocate;

  // The count field of the output being written: where a value "<LEN:n>"
  // reserved n characters (-1: none); filled with the output's size when the
  // walk is done.
  std::int64_t countFieldOffset = -1;
  int countFieldWidth = 0;

  // The characters remembered for the in-progress name (last character of
  // the name, first of the extension); '\0' when none is remembered.
  char rememberedNameLast = '\0';
  char rememberedExtFirst = '\0';

  // The per-field writers' place in the output, and the OBX set-ID counter
  // shared with generated OBX segments.
  OutputPosition position;
  int obxCounter = 0;
  // Run flags raised by field rules: HL7LINESEPARATECRLF (segments end with
  // CR LF) and COUNTERFORHL7SEGMENT_1 "NO" (no automatic OBX set-ID).
  bool hl7CrLf = false;
  bool noObxCounter = false;
  // Upper-cased first character of the last OBR_25 value (result status).
  char obr25Status = '\0';

  // Encodings: related files that published outputs carry, each waiting for
  // its input to be deleted, after which it goes too (never before: an input
  // kept for another run is converted with its related file again).
  struct CarriedRelatedFile {
    std::string inputPath;
    RelatedFileEmbedding file;
  };
  std::vector<CarriedRelatedFile> carriedRelatedFiles;

  // Publishing journal: set by the run loop for a conversion whose output
  // it publishes itself, after the row commit; the conversion then leaves
  // the finished output in `pending` instead of moving it into place.
  bool deferPublish = false;
  PendingPublish pending;
  // With deferPublish: the output is not synced when it is closed; the run
  // loop makes a whole group of outputs durable at once.
  bool syncWithGroup = false;
};

}  // namespace morv
