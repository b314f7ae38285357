// Column list of the interface database; see record_store_columns.h.
#include "engine/store/record_store_columns.h"

#include <string>

#include "engine/store/dbf/dbf_format.h"
#include "mapping/mapping_file.h"
#include "platform/path.h"

namespace morv {
namespace {

constexpr std::string_view kCathCorWord = "[CATHCOR]";

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Removes leading and trailing blanks and tabs only, so an all-blank name comes back empty.
std::string trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The type letter a field record asks for (byte after the label), when it
// is one dBASE knows; anything else is a text column.
char typeLetterOf(const FieldRecord& f) {
  // The type byte is upper-cased first, so 'n' counts as 'N'; any other byte falls back to a text
  // column.
  char c = upperAscii(static_cast<char>(f.sqlTypeMode()));
  return (c == 'C' || c == 'N' || c == 'D' || c == 'L' || c == 'M') ? c : 'C';
}

}  // namespace

// Example: "2nd field" becomes "2ND_FIELD", then "F2ND_FIELD" (a digit cannot start it); if that
// is taken, it becomes "F2ND_FIEL1", then "F2ND_FIEL2", and so on.
std::string ColumnNameFor(std::string_view fieldName, std::unordered_set<std::string>* taken) {
  std::string name;
  for (char c : trimBlanks(fieldName)) {
    char u = upperAscii(c);
    name.push_back(isLetter(u) || isDigit(u) || u == '_' ? u : '_');
  }
  // An empty or all-blank field name also gets the "F", so it becomes "F".
  if (name.empty() || !isLetter(name[0])) name.insert(0, 1, 'F');
  if (name.size() > dbf::table::kMaxFieldName) name.resize(dbf::table::kMaxFieldName);
  std::string candidate = name;
  // The suffix replaces the name's last characters, so the candidate never exceeds the limit: at n
  // = 10, "F2ND_FIEL9" is followed by "F2ND_FIE10".
  for (int n = 1; taken->count(candidate) != 0; ++n) {
    std::string suffix = std::to_string(n);
    candidate = name.substr(0, dbf::table::kMaxFieldName - suffix.size()) + suffix;
  }
  taken->insert(candidate);
  return candidate;
}

std::string IndexFileStem(std::string_view fieldName, std::string_view columnName) {
  std::string stem = trimBlanks(fieldName);
  // An empty name or any character outside the plain set (such as "." or "/") makes the column
  // name the stem instead.
  bool plain = !stem.empty();
  for (char c : stem) {
    if (!(isLetter(c) || isDigit(c) || c == '_' || c == '-')) plain = false;
  }
  return plain ? stem : std::string(columnName);
}

int BuildStoreColumns(const MappingFile& mapping, StoreColumns* out) {
  *out = StoreColumns();
  std::unordered_set<std::string> taken;
  int read = 0;
  // fieldNames and columns grow in step, so entry i of each belongs to field i+1.
  for (const FieldRecord& f : mapping.fields()) {
    if (read >= kMaxStoreFields) break;
    ++read;
    dbf::DbfFieldDef def;
    const std::string fieldName = f.name();
    out->fieldNames.push_back(fieldName);
    def.name = ColumnNameFor(fieldName, &taken);
    // The editor gives a field without a usable length 30 characters.
    def.width = f.length() >= 1 ? f.length() : 30;
    def.type = typeLetterOf(f);
    if (platform::equalsIgnoreCase(trimBlanks(fieldName), "TIMESTAMP")) def.type = 'N';
    // Text is turned into memo before the width check, so only N, D and L columns wider than 254
    // get the message and the clamp.
    if (def.type == 'C' && def.width > kMemoThreshold) def.type = 'M';
    if (def.type != 'M' && def.width > kMemoThreshold) {
      out->messages.push_back("Field too long: " + fieldName + " " + std::to_string(def.width));
      // A column width is one byte in the table header: the widest one that
      // fits is created instead of a width that would wrap around.
      def.width = kMemoThreshold;
    }
    // Memo, date and logical widths are fixed whatever length the mapping gave.
    if (def.type == 'M') def.width = dbf::table::kMemoWidth;
    if (def.type == 'D') def.width = 8;
    if (def.type == 'L') def.width = 1;
    out->columns.push_back(def);
  }
  out->mappedFields = read;
  if (read == 0) return 0;

  // The added names pass through ColumnNameFor too: a mapped field named TIMESTAMP already holds
  // "TIMESTAMP", so the added column becomes "TIMESTAMP1".
  const dbf::DbfFieldDef added[] = {
      {"TIMESTAMP", 'N', 10, 0}, {"HOLDFLAG", 'C', 2, 0},
      {"KORFDATE", 'C', 20, 0},  {"KORRESER", 'C', 20, 0}};
  for (const dbf::DbfFieldDef& a : added) {
    dbf::DbfFieldDef def = a;
    def.name = ColumnNameFor(a.name, &taken);
    out->columns.push_back(def);
  }

  // This pass walks every field, not only the first kMaxStoreFields, and matches the label prefix
  // without regard to case.
  for (const FieldRecord& f : mapping.fields()) {
    const std::string label = f.label();
    if (label.size() < kCathCorWord.size() ||
        !platform::equalsIgnoreCase(std::string_view(label).substr(0, kCathCorWord.size()),
                                    kCathCorWord)) {
      continue;
    }
    std::string name = trimBlanks(std::string_view(label).substr(
        kCathCorWord.size(), kCathCorNameLength));
    // The name is at most ten characters after the word, trimmed; a name holding "_" gets no
    // column.
    if (name.empty() || name.find('_') != std::string::npos) continue;
    dbf::DbfFieldDef def;
    def.name = ColumnNameFor(name, &taken);
    def.type = 'C';
    def.width = kCathCorColumnWidth;
    out->columns.push_back(def);
  }
  // The count is of mapped fields, not of all columns built.
  return read;
}

}  // namespace morv
