// The column list of the interface database, derived from the mapping: one
// column per field (at most 5000), the four added columns, and the
// "[CATHCOR]" columns; and the names of the index files of the key and
// index fields.
//
// dBASE limits column and tag names to ten characters of letters, digits
// and underscores, and a table's names must differ.  A field name that does
// not fit is turned into one that does (other characters become "_", a name
// that does not begin with a letter gets an "F" in front, the name is cut to
// ten characters, and a name already taken gets a number at its end), so
// that every field keeps its own column and every reader sees a sound table.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/store/dbf/dbf_table.h"

namespace morv {

class MappingFile;

inline constexpr int kMaxStoreFields = 5000;
inline constexpr int kMemoThreshold = 254;        // wider text fields become memo columns
inline constexpr int kCathCorColumnWidth = 200;
inline constexpr std::size_t kCathCorNameLength = 10;

// The column list and what building it found.
struct StoreColumns {
  std::vector<dbf::DbfFieldDef> columns;
  int mappedFields = 0;                 // columns 1..mappedFields belong to fields 1..n
  std::vector<std::string> fieldNames;  // the mapping's field names, in order
  std::vector<std::string> messages;    // "Field too long: %s %d" lines
};

// Builds the columns of `mapping`.  Returns the number of fields read (0:
// "There is no field").
int BuildStoreColumns(const MappingFile& mapping, StoreColumns* out);

// The ten-character column (and tag) name for a field name, unique among
// `taken` (upper-case names); the result is added to `taken`.
std::string ColumnNameFor(std::string_view fieldName, std::unordered_set<std::string>* taken);

// The name part of an index file for a field: the field name when it is a
// plain file name (letters, digits, "_", "-"), else its column name, so that
// no field name can lead outside the table's folder.
std::string IndexFileStem(std::string_view fieldName, std::string_view columnName);

}  // namespace morv
