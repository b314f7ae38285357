// Saving a mapping: the new file is built under <base>.XYX with its compiled
// rule and condition files embedded, and replaces the mapping only at the
// end.  A failure at any step leaves the previous mapping untouched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mapping/compiler.h"
#include "mapping/diagnostics.h"
#include "mapping/mapping_file.h"

namespace morv {

struct SaveOptions {
  // "There is no key field" fails the save unless "No DB" is on.  Tools that
  // build fixture mappings may turn this into a warning.
  bool requireKeyField = true;
  // Take header bytes 4750..5749 (share folders, copy paths) from the
  // existing mapping file, as the editor does because its dialogs write them
  // straight into the file.
  bool keepDialogAreaFromExisting = false;
};

// Limits the editor checks before a save.
inline constexpr int kMaxKeyFields = 5;
inline constexpr int kMaxKeysPlusIndexes = 40;
inline constexpr int kMaxFields = 5000;

// Builds the bytes of the saved mapping in memory: header of `document`,
// its mapped field records (role bit 0x80) with working position -1, key
// table, index table and HL7 template index, compiled lists, end record,
// companions and trailer.  Companion names follow `mappingPath`.  Returns
// false with the check's message in `diag` when a check fails (no field, no
// key, too many keys, keys plus indexes above 40, more than 5000 fields).
bool buildMappingBytes(const MappingFile& document, const std::vector<FieldSources>& sources,
                       std::string_view mappingPath, const SaveOptions& options, std::string* out,
                       MappingDiagnostics* diag);

// Saves to `mappingPath` through <base>.XYX: writes the new file, keeps the
// previous mapping under a backup name until the new one is in place, then
// removes the backup and the separate rule and condition files beside the
// mapping (so that the engine unpacks the new ones).  Returns false, with
// the previous mapping in place, when any step fails.
bool saveMapping(const MappingFile& document, const std::vector<FieldSources>& sources,
                 std::string_view mappingPath, const SaveOptions& options,
                 MappingDiagnostics* diag);

// The work file name: the mapping path with its extension replaced by XYX.
std::string workFilePathOf(std::string_view mappingPath);

}  // namespace morv
