// The RC_ and KM_ keywords: the pass's cell table (filled by the table layouts
// or by RC_READINFROM...), its cells, rows and columns; lists given in the
// argument; and the file-system operations of field rules.
//
// Column and row numbers count from 0 and are written right after the
// keyword, an underscore before them being optional ("RC_DELIMITER_3",
// "RC_MAXINCOLUMNLINESTR2", "RC_ROWCOLUMN_4_1").  Rows are the lines of the
// table text as the one-cell-per-line reading cuts them (empty lines vanish),
// so row n is cell n of a row-by-column table.  Arguments are expanded with
// the engine-wide variables first.
#include "engine/input/cell_keywords.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/log.h"
#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/keyword_registry.h"
#include "engine/rules/mapping_context.h"
#include "engine/rules/rule_state.h"
#include "engine/transform/variables.h"
#include "mapping/mapping_file.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

namespace pf = platform;

// An expanded argument may hold up to this many characters (a list of
// KM_MAXSTR items, a file list pattern, a table spec).
constexpr std::size_t kExpandedArgument = 1000;
// Paths of the file keywords.
constexpr std::size_t kMaxPath = 250;
// Only the first 30 characters of an argument are used as a separator, as separatorFor applies it.
constexpr std::size_t kMaxSeparator = 30;
// Each item of a ';' list is cut to its first 100 characters before it is compared.
constexpr std::size_t kMaxListItem = 100;
// The minimum table size a keyword may ask for is only a reservation; past
// this the table grows with the text it holds.
constexpr std::size_t kMaxTableReservation = 16u << 20;
// Starting best values of the column number picks. A maximum search only takes numbers at or above
// the floor, and a minimum search only those at or below the ceiling.
constexpr double kNumberFloor = -999999999.0;
constexpr double kNumberCeiling = 999999999.0;
// listFolder lists the argument's folder at depth 0 and recurses only below depth 8, so at most
// eight levels of subfolders appear.
constexpr int kMaxFolderDepth = 8;
constexpr char kListSeparator = ';';

// Lines are stamped and go out only when the pass has an engine log; a line that cannot be written
// is passed over.
void logLine(const RuleEnv& env, std::string_view text) {
  if (env.mapping.log != nullptr) (void)env.mapping.log->stamped(text);
}

// The step's value with the engine-wide variables expanded, at most kExpandedArgument characters;
// every keyword reads its argument through this.
std::string argumentOf(const RuleStep& step, const RuleEnv& env) {
  return ExpandVariables(env.mapping.variables, step.value, kExpandedArgument);
}

// The number written right after the keyword's name in `key` (one leading
// underscore allowed), or -1 when there is none.  `*end` receives the index
// behind it.  At most nine digits are read.
int numberAfter(std::string_view key, std::size_t from, std::size_t* end = nullptr) {
  // The underscore is skipped only when a digit follows it, so a key ending at `from`, or with
  // only an underscore there, gives -1. Example: for "RC_ROWCOLUMN_4_1" with `from` just behind
  // the bound name, this yields 4 and *end at the second underscore. Digits past the ninth are
  // consumed but ignored, keeping n below 10^9 and inside int: "1234567890" gives 123456789.
  std::size_t i = from;
  if (i < key.size() && key[i] == '_' && i + 1 < key.size() && key[i + 1] >= '0' && key[i + 1] <= '9') ++i;
  int n = 0;
  int digits = 0;
  while (i < key.size() && key[i] >= '0' && key[i] <= '9') {
    if (digits < 9) n = n * 10 + (key[i] - '0');
    ++digits;
    ++i;
  }
  if (end != nullptr) *end = i;
  return digits > 0 ? n : -1;
}

// The number starts right behind the bound keyword name, whose length comes from the step's spec;
// the result is -1 when the key carries none.
int keyNumber(const RuleStep& step) { return numberAfter(step.key, step.spec->name.size()); }

// The field text becomes `v` (cut to the field buffer); the pending result
// is cleared so that it does not replace the value after the list.
void setResult(FieldRuleState& st, std::string_view v) {
  st.pending.clear();
  st.setText(v);
  st.cursor = 0;
}

// Logs every time a keyword runs without a table in this pass, then returns null for the caller to
// test.
CellTable* tableOf(const RuleStep& step, const RuleEnv& env) {
  if (env.mapping.cellTable == nullptr) {
    logLine(env, "No cell table in this pass, keyword ignored: " + std::string(step.key));
  }
  return env.mapping.cellTable;
}

// A minimum of 0 or -1 (no number after the keyword) reserves nothing. Larger ones are capped at
// kMaxTableReservation (16 MiB) and never shrink the capacity already held.
void reserveTable(CellTable& table, int minimum) {
  if (minimum <= 0) return;
  const std::size_t want = std::min(static_cast<std::size_t>(minimum), kMaxTableReservation);
  if (table.text.capacity() < want) table.text.reserve(want);
}

// An empty argument falls back to the table's own separator. The returned view points into
// `argument`, so callers keep the expanded argument in a local string while they use it.
std::string_view separatorFor(std::string_view argument, const CellTable& table) {
  return argument.empty() ? std::string_view(table.separator) : argument.substr(0, kMaxSeparator);
}

// Only spaces and tabs count as blanks; line breaks stay.
std::string_view trimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The leading decimal number of `v` (blanks, a double quote, a sign, digits,
// a decimal point); false when `v` holds none.
bool leadingNumber(std::string_view v, double* out) {
  // Example: `  "-12.5kg` drops the blanks and the quote and gives -12.5, with the trailing text
  // ignored. "-.5" gives -0.5, while "-" or "." alone hold no digit and give false. Exponents are
  // not read.
  v = trimBlanks(v);
  if (!v.empty() && v.front() == '"') v = trimBlanks(v.substr(1));
  std::size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  double value = 0;
  bool digits = false;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    value = value * 10 + (v[i++] - '0');
    digits = true;
  }
  if (i < v.size() && v[i] == '.') {
    double scale = 0.1;
    for (++i; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, scale /= 10) {
      value += (v[i] - '0') * scale;
      digits = true;
    }
  }
  if (!digits) return false;
  *out = negative ? -value : value;
  return true;
}

// ---------------------------------------------------------------------------
// Filling the cell table
// ---------------------------------------------------------------------------

template <int Mode>
void readFromInput(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  // On a missing input path or a negative result from ReadTableFile the table is emptied, so later
  // cell keywords see no rows. The template argument is the reading mode handed to ReadTableFile.
  CellTable* table = tableOf(step, env);
  if (table == nullptr) return;
  // The number after the keyword, when present, only reserves room for the table text.
  reserveTable(*table, keyNumber(step));
  const std::string spec = argumentOf(step, env);
  if (env.call.inputPath.empty() || ReadTableFile(*table, env.call.inputPath, spec, Mode) < 0) {
    table->clear();
    logLine(env, "Input cannot be read for " + std::string(step.spec->name) + ": " +
                     std::string(env.call.inputPath));
  }
}

template <int Mode>
void readFromThisField(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  // The field's capacity, capped at 2^30 so it fits an int, sets the least reservation, so the
  // table text starts out large enough for the field text. ReadTable's result is not checked.
  CellTable* table = tableOf(step, env);
  if (table == nullptr) return;
  // The minimum size never falls below the field's own text.
  reserveTable(*table, std::max(keyNumber(step), static_cast<int>(std::min<std::size_t>(st.capacity, 1u << 30))));
  const std::string source = st.working();
  (void)ReadTable(*table, source, argumentOf(step, env), Mode);
}

// ---------------------------------------------------------------------------
// Cells, rows and columns
// ---------------------------------------------------------------------------

void delimiterCell(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  // Cell n of the table, counted from 0. A missing number, one at or beyond kMaxCells, or no table
  // empties the field.
  CellTable* table = tableOf(step, env);
  const int n = keyNumber(step);
  if (table == nullptr || n < 0 || n >= kMaxCells) {
    setResult(st, {});
    return;
  }
  setResult(st, table->cell(n));
}

void rowColumn(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  CellTable* table = tableOf(step, env);
  std::size_t end = 0;
  // The row comes right after the name. A column is read only when an underscore follows the row,
  // otherwise column 0 is used, so "RC_ROWCOLUMN_2" reads the first column of row 2.
  const int row = numberAfter(step.key, step.spec->name.size(), &end);
  int column = 0;
  if (end < step.key.size() && step.key[end] == '_') column = numberAfter(step.key, end + 1);
  if (table == nullptr || row < 0 || column < 0) {
    setResult(st, {});
    return;
  }
  // Rows are the table text's lines; a row beyond the last one empties the field.
  const std::vector<std::string_view> lines = TableLines(table->text);
  if (static_cast<std::size_t>(row) >= lines.size()) {
    setResult(st, {});
    return;
  }
  const std::string argument = argumentOf(step, env);
  // A non-empty argument replaces the table's separator for splitting this row.
  setResult(st, TableColumn(lines[static_cast<std::size_t>(row)], separatorFor(argument, *table), column));
}

// kLastRowOfGreatest goes through the numeric maximum search but returns the row index instead of
// the cell.
enum class Pick { kMaxText, kMinText, kMaxNumber, kMinNumber, kLastRowOfGreatest };

template <Pick Kind>
void columnPick(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  CellTable* table = tableOf(step, env);
  if (table == nullptr) return;
  // A key without a column number uses column 0.
  const int column = std::max(keyNumber(step), 0);
  const std::string argument = argumentOf(step, env);
  const std::string_view sep = separatorFor(argument, *table);
  const std::vector<std::string_view> lines = TableLines(table->text);
  bool found = false;
  std::size_t bestLine = 0;
  std::string_view bestText;
  double bestNumber = Kind == Pick::kMinNumber ? kNumberCeiling : kNumberFloor;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view v = TableColumn(lines[i], sep, column);
    // Empty cells never take part, for text and number searches alike.
    if (v.empty()) continue;
    bool take = false;
    if constexpr (Kind == Pick::kMaxText || Kind == Pick::kMinText) {
      // Ties take the later line.
      const int order = v.compare(bestText);
      take = !found || (Kind == Pick::kMaxText ? order >= 0 : order <= 0);
    } else {
      double d = 0;
      // Cells without a leading number are skipped. Example for kLastRowOfGreatest: column values
      // 5, 7, x, 7 in rows 0 to 3 give "3", since the later 7 ties and ties are taken.
      if (!leadingNumber(v, &d)) continue;
      take = Kind == Pick::kMinNumber ? d <= bestNumber : d >= bestNumber;
      if (take) bestNumber = d;
    }
    if (take) {
      found = true;
      bestLine = i;
      bestText = v;
    }
  }
  if (!found) {
    setResult(st, {});
  } else if constexpr (Kind == Pick::kLastRowOfGreatest) {
    setResult(st, std::to_string(bestLine));
  } else {
    // Text picks return the cell as it stands. Number picks return it trimmed of blanks, with a
    // leading quote and any trailing text kept.
    setResult(st, Kind == Pick::kMaxText || Kind == Pick::kMinText ? bestText : trimBlanks(bestText));
  }
}

void preRowOfColumnChanged(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  CellTable* table = tableOf(step, env);
  const std::string argument = argumentOf(step, env);
  // An empty argument (the prefix to test) or no table leaves the field unchanged.
  if (table == nullptr || argument.empty()) return;
  const int column = std::max(keyNumber(step), 0);
  const std::vector<std::string_view> lines = TableLines(table->text);
  // The result is the row before the first row whose column does not begin with the argument,
  // ignoring case. Rows "AB1", "AB2", "C" with "ab" give 1. All rows matching give the last index,
  // and a failing first row or an empty table gives -1. Columns are split by the table's
  // separator, since the argument is the prefix.
  long row = static_cast<long>(lines.size()) - 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!pf::startsWithIgnoreCase(TableColumn(lines[i], table->separator, column), argument)) {
      row = static_cast<long>(i) - 1;
      break;
    }
  }
  setResult(st, std::to_string(row));
}

void rowOfColumnTo(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  CellTable* table = tableOf(step, env);
  if (table == nullptr) return;
  const int column = std::max(keyNumber(step), 0);
  std::string argument = argumentOf(step, env);
  int k = 0;
  // An argument "[k]prefix" carries an offset k, and "[]" gives k = 0. A '[' without ']' keeps the
  // whole text as the prefix.
  if (!argument.empty() && argument.front() == '[') {
    const std::size_t close = argument.find(']');
    if (close != std::string::npos) {
      k = std::max(numberAfter(argument, 1), 0);
      argument.erase(0, close + 1);
    }
  }
  const std::vector<std::string_view> lines = TableLines(table->text);
  auto begins = [&](std::size_t i) {
    return pf::startsWithIgnoreCase(TableColumn(lines[i], table->separator, column), argument);
  };
  // Finds the first row i >= 1 that begins with the prefix while row i-1 does not, and returns i +
  // k - 1, where k of 0 or 1 both give i. Example: rows "X", "Y", "AB1", "AB2" with "[3]ab" give 2
  // + 2 = 4. Rows matching from row 0 onward form no change; with no change the result is the row
  // count.
  long row = static_cast<long>(lines.size());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!begins(i - 1) && begins(i)) {
      row = static_cast<long>(i) + std::max(k - 1, 0);
      break;
    }
  }
  setResult(st, std::to_string(row));
}

// ---------------------------------------------------------------------------
// Lists and lines
// ---------------------------------------------------------------------------

template <Pick Kind>
void listPick(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string argument = argumentOf(step, env);
  // Items are the ';'-separated parts of the expanded argument, each cut to kMaxListItem
  // characters; an argument without ';' is one item.
  std::string_view rest = argument;
  bool found = false;
  std::string_view best;
  double bestNumber = 0;
  while (true) {
    const std::size_t cut = rest.find(kListSeparator);
    std::string_view item = rest.substr(0, std::min(cut, kMaxListItem));
    if constexpr (Kind == Pick::kMaxText || Kind == Pick::kMinText) {
      // Text picks compare every item, empty ones included, in strict order so ties keep the
      // earlier item: "b;;a" under KM_MINSTR gives the empty item.
      const int order = item.compare(best);
      if (!found || (Kind == Pick::kMaxText ? order > 0 : order < 0)) {
        best = item;
        found = true;
      }
    } else {
      double d = 0;
      // Number picks trim each item and skip those without a leading number. Example: KM_MAXNUM on
      // "3; 12;x;12.0" gives "12", because 12.0 does not exceed it.
      item = trimBlanks(item);
      if (!item.empty() && leadingNumber(item, &d) &&
          (!found || (Kind == Pick::kMaxNumber ? d > bestNumber : d < bestNumber))) {
        best = item;
        bestNumber = d;
        found = true;
      }
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // When no item is found, which only number picks can reach, the field is emptied.
  setResult(st, found ? best : std::string_view{});
}

void removeCharPositions(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string argument = argumentOf(step, env);
  std::size_t end = 0;
  const std::string_view trimmed = trimBlanks(argument);
  // The argument is "first[,last]", 1-based character positions within each line. A missing first
  // is logged and changes nothing; a missing or unreadable last runs to the end of every line.
  long first = numberAfter(trimmed, 0, &end);
  if (first < 0) {
    logLine(env, "KM_REMOVECHARPOSINLINEFROMTO needs a first position: " + argument);
    return;
  }
  long last = 99999999;
  const std::size_t comma = trimmed.find(',', end);
  if (comma != std::string_view::npos) {
    const long given = numberAfter(trimBlanks(trimmed.substr(comma + 1)), 0);
    if (given >= 0) last = given;
  }
  // A first of 0 counts as 1, and a last below first leaves the text alone. Example: "3,5" on
  // "abcdefg" removes c, d and e, giving "abfg".
  first = std::max(first, 1L);
  if (last < first) return;
  std::string& v = st.working();
  std::string out;
  out.reserve(v.size());
  long position = 0;
  for (const char c : v) {
    // CR and LF are kept and restart the count, so the same positions are removed from each line.
    if (c == '\r' || c == '\n') {
      position = 0;
      out += c;
      continue;
    }
    ++position;
    if (position < first || position > last) out += c;
  }
  v = std::move(out);
  st.cursor = 0;
}

void returnIfNotStartWith(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  // Acts only while the call writes a record; otherwise the field text is never tested.
  if (!env.call.writesRecord) return;
  // st.endList is set when beginsWithAlternative rejects the field text for the expanded argument.
  if (!beginsWithAlternative(st.working(), argumentOf(step, env))) st.endList = true;
}

// ---------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------

// A path a file keyword may act on: at most 250 characters, no control
// characters, and no ".." component, so that a value taken from the input
// cannot lead the keyword out of the folder its argument names.
bool usablePath(const RuleEnv& env, std::string_view keyword, std::string_view path) {
  // The checks run in order and only the first failing reason is logged. Tabs and line breaks
  // count as control characters too.
  const char* why = nullptr;
  if (path.empty()) {
    why = "no path";
  } else if (path.size() > kMaxPath) {
    why = "path longer than 250 characters";
  } else if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    why = "control character in the path";
  } else if (pf::hasParentStep(path)) {
    why = "\"..\" leaves the folder";
  }
  if (why == nullptr) return true;
  logLine(env, std::string(keyword) + " refused, " + why + ": " + std::string(path.substr(0, kMaxPath)));
  return false;
}

// Both '*' and '?' make a wildcard.
bool hasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

void fileDelete(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  // This acts only when the call writes a record, as the copy keywords do.
  if (!env.call.writesRecord) return;
  const std::string path(trimBlanks(argumentOf(step, env)));
  if (!usablePath(env, "KM_FILEDELETE", path)) return;
  // Wildcards are refused so that one rule step removes at most one file; a file that does not
  // exist is no error.
  if (hasWildcard(path)) {
    logLine(env, "KM_FILEDELETE refused, it deletes one named file: " + path);
    return;
  }
  if (!pf::fileExists(path)) return;  // nothing to delete
  const pf::Status deleted = pf::deleteFile(path);
  if (!deleted.isOk()) logLine(env, "KM_FILEDELETE failed: " + path + ": " + deleted.toString());
}

bool copyOne(const RuleEnv& env, std::string_view keyword, const std::string& from, const std::string& to,
             bool noOverwrite) {
  const pf::Status copied = pf::copyFile(from, to, noOverwrite);
  // With noOverwrite, an existing target (kExists) counts as done and is not logged. Any other
  // failure is logged and gives false, which callers ignore.
  if (copied.isOk() || (noOverwrite && copied.code() == pf::StatusCode::kExists)) return true;
  logLine(env, std::string(keyword) + " failed: " + from + " -> " + to + ": " + copied.toString());
  return false;
}

template <bool NoOverwrite>
void fileCopy(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  if (!env.call.writesRecord) return;
  const std::string_view keyword = NoOverwrite ? "KM_FILECOPYNOOVERWRITE" : "KM_FILECOPY";
  const std::string argument = argumentOf(step, env);
  // The argument is "source, target", both trimmed. Without a comma the target is empty and
  // refused as "no path", which also keeps target.back() below from reading an empty string.
  const std::size_t comma = argument.find(',');
  const std::string source(trimBlanks(std::string_view(argument).substr(0, comma)));
  const std::string target(comma == std::string::npos ? std::string_view{}
                                                      : trimBlanks(std::string_view(argument).substr(comma + 1)));
  if (!usablePath(env, keyword, source) || !usablePath(env, keyword, target)) return;
  // Wildcards may appear only in the source's file name; a wildcard in a folder or in the target
  // name is refused before anything is created.
  if (hasWildcard(pf::folderOf(source)) || hasWildcard(pf::folderOf(target)) || hasWildcard(pf::fileNameOf(target))) {
    logLine(env, std::string(keyword) + " refused, wildcards only in the source's name: " + argument);
    return;
  }
  // A wildcard source name means copying every matching file; otherwise exactly one file is
  // copied.
  const bool many = hasWildcard(pf::fileNameOf(source));
  // The target is a folder when it ends with a separator, names an existing
  // folder, or receives several files; the copies then keep their names.
  const bool intoFolder = many || pf::isSeparator(target.back()) || pf::folderExists(target);
  // When copying into a folder, the folder is the target with a trailing separator. Otherwise it
  // is the target's own folder, which is empty for a bare name, and then nothing is created.
  const std::string folder = intoFolder ? pf::withTrailingSeparator(target) : pf::folderOf(target);
  if (!folder.empty()) {
    // Missing folders are made before copying; a folder that cannot be made stops the keyword with
    // nothing copied.
    const pf::Status made = pf::createFolders(folder);
    if (!made.isOk()) {
      logLine(env, std::string(keyword) + " cannot create the folder " + folder + ": " + made.toString());
      return;
    }
  }
  if (!many) {
    // A single source must exist. Copied into a folder it keeps its name; otherwise it takes the
    // target path.
    if (!pf::fileExists(source)) {
      logLine(env, std::string(keyword) + " source not found: " + source);
      return;
    }
    (void)copyOne(env, keyword, source, intoFolder ? pf::joinPath(folder, pf::fileNameOf(source)) : target,
                  NoOverwrite);
    return;
  }
  // Each matching non-folder entry is copied on its own under its own name; one failure is logged
  // and the others still go.
  std::vector<pf::FindEntry> entries;
  (void)pf::findFiles(source, &entries);  // a missing folder copies nothing
  const std::string sourceFolder = pf::folderOf(source);
  for (const pf::FindEntry& e : entries) {
    if (e.isFolder) continue;
    (void)copyOne(env, keyword, pf::joinPath(sourceFolder, e.name), pf::joinPath(folder, e.name), NoOverwrite);
  }
}

// A folder path for comparison: without drive letter and trailing
// separator, one kind of separator.
std::string comparableFolder(std::string_view folder) {
  // Example: "C:\Data/In\" loses "C:", gets backslashes and drops the trailing one, giving
  // "\Data\In". Folders on different drives or written with either separator then compare equal.
  if (folder.size() >= 2 && folder[1] == ':') folder.remove_prefix(2);
  std::string out(folder);
  std::replace(out.begin(), out.end(), '/', '\\');
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

void getSubfolderName(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  std::string name;
  MappingFile mapping;
  // The mapping file is loaded afresh from its path on every call. The field gets the last name of
  // the input's folder only when that folder differs, ignoring case and drive, from the folder of
  // the active set's input path. An input in that same folder, no input path or a mapping that
  // cannot be loaded gives an empty field.
  if (!env.call.inputPath.empty() && MappingFile::load(env.mapping.mappingPath, &mapping, nullptr)) {
    const std::string inputFolder = comparableFolder(pf::folderOf(env.call.inputPath));
    const std::string specFolder = comparableFolder(pf::folderOf(mapping.inputPath(env.mapping.activeSet())));
    if (!pf::equalsIgnoreCase(inputFolder, specFolder)) name = pf::fileNameOf(inputFolder);
  }
  setResult(st, name);
}

// kEntries lists matching files and every folder name, kFilesOnly lists files only, and
// kWithSubfolders lists files and descends into folders whose names do not begin with '.'.
enum class Listing { kEntries, kFilesOnly, kWithSubfolders };

// Appends the names matching `namePattern` in `folder` to `*list`
// (separated by ';'), each with `prefix`; stops at `capacity`.
void listFolder(const std::string& folder, std::string_view namePattern, const std::string& prefix,
                Listing kind, int depth, std::size_t capacity, std::string* list) {
  std::vector<pf::FindEntry> entries;
  (void)pf::findFiles(pf::joinPath(folder, "*.*"), &entries);  // a missing folder lists nothing
  std::vector<std::string> subfolders;
  for (const pf::FindEntry& e : entries) {
    if (e.isFolder) {
      if (kind == Listing::kWithSubfolders && !e.name.empty() && e.name[0] != '.') subfolders.push_back(e.name);
      if (kind != Listing::kEntries) continue;
    } else if (!pf::matchPattern(namePattern, e.name)) {
      continue;
    }
    // A name whose separator, prefix and name would push the list past `capacity` ends this
    // folder's listing, its subfolders included. The list never exceeds capacity.
    const std::size_t extra = (list->empty() ? 0 : 1) + prefix.size() + e.name.size();
    if (list->size() + extra > capacity) return;
    if (!list->empty()) *list += kListSeparator;
    *list += prefix + e.name;
  }
  if (depth >= kMaxFolderDepth) return;
  // Subfolders are listed after all entries of the folder, with their path relative to the top
  // folder as prefix, e.g. "Sub\Deeper\name.txt".
  for (const std::string& sub : subfolders) {
    listFolder(pf::joinPath(folder, sub), namePattern, prefix + sub + "\\", kind, depth + 1, capacity, list);
  }
}

template <Listing Kind>
void getFolderList(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string argument(trimBlanks(argumentOf(step, env)));
  // A refused path leaves the field unchanged; the log names the bound keyword.
  if (!usablePath(env, step.spec->name, argument)) return;
  std::string folder = argument;
  std::string pattern = "*.*";
  // "C:\In\*.txt" lists C:\In with the pattern "*.txt"; a path without a wildcard in its name is
  // taken as the folder itself and listed with "*.*".
  if (hasWildcard(pf::fileNameOf(argument))) {
    folder = pf::folderOf(argument);
    pattern = pf::fileNameOf(argument);
  }
  std::string list;
  // The field's capacity bounds the length of the list.
  listFolder(folder, pattern, "", Kind, 0, st.capacity, &list);
  setResult(st, list);
}

}  // namespace

void RegisterCellTableKeywords(KeywordRegistry& registry) {
  // Keyword names and their handlers, bound in this order. A number in keys such as
  // "RC_DELIMITER_3" is read from right behind the bound name. RC_READINFROMINPUT and
  // RC_READINFROMINPUTLINES2ROWS share reading mode 2.
  const struct {
    std::string_view name;
    void (*apply)(const RuleStep&, FieldRuleState&, RuleEnv&);
  } rows[] = {
      {"RC_READINFROMINPUTLINES2ROWS", readFromInput<2>},
      {"RC_READINFROMINPUT", readFromInput<2>},
      {"RC_READINFROMINPUTDELIMITED", readFromInput<1>},
      {"RC_READINFROMTHISFIELD", readFromThisField<0>},
      {"RC_READINFROMTHISFIELDDELIMITED", readFromThisField<1>},
      {"RC_DELIMITER_", delimiterCell},
      {"RC_ROWCOLUMN_", rowColumn},
      {"RC_MAXINCOLUMNLINESTR", columnPick<Pick::kMaxText>},
      {"RC_MININCOLUMNLINESTR", columnPick<Pick::kMinText>},
      {"RC_MAXINCOLUMNLINENUM", columnPick<Pick::kMaxNumber>},
      {"RC_MININCOLUMNLINENUM", columnPick<Pick::kMinNumber>},
      {"RC_LASTROWOFCOLOUMNNUMGREATEST_", columnPick<Pick::kLastRowOfGreatest>},
      {"RC_PREROWOFCOLOUMNNUMCHANGED_", preRowOfColumnChanged},
      {"RC_ROWOFCOLOUMNNUMTO_", rowOfColumnTo},
      {"KM_MAXSTR", listPick<Pick::kMaxText>},
      {"KM_MINSTR", listPick<Pick::kMinText>},
      {"KM_MAXNUM", listPick<Pick::kMaxNumber>},
      {"KM_MINNUM", listPick<Pick::kMinNumber>},
      {"KM_REMOVECHARPOSINLINEFROMTO", removeCharPositions},
      {"KM_RETURNIFNOTSTARTWITH", returnIfNotStartWith},
      {"KM_FILEDELETE", fileDelete},
      {"KM_FILECOPY", fileCopy<false>},
      {"KM_FILECOPYNOOVERWRITE", fileCopy<true>},
      {"KM_GETSUBFOLDERNAME", getSubfolderName},
      {"KM_GETFOLDERLIST", getFolderList<Listing::kEntries>},
      {"KM_GETFOLDERLISTNOSUB[", getFolderList<Listing::kFilesOnly>},
      {"KM_GETFOLDERLISTSUB[", getFolderList<Listing::kWithSubfolders>},
  };
  for (const auto& row : rows) registry.bind(row.name, row.apply);
}

}  // namespace morv
