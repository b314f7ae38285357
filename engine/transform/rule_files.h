// The small files that field rules keep beside the mapping (the unique
// counter, the FF_ variables) and the paths that file keywords build from
// their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/rules/rule_variables.h"
#include "engine/transform/variables.h"

namespace morv {

// Reads at most `limit` bytes from the start of `path`.  False when the
// file cannot be opened or read.
bool ReadFileStart(std::string_view path, std::size_t limit, std::string* out);

// Writes `data` to `path` so that a power loss leaves either the old or the
// new content: a work file beside it, synced, renamed over the old file, and
// the folder synced.  False when any step failed (the old file then stays).
bool WriteFileDurably(std::string_view path, std::string_view data);

// The mapping path with its extension (from the last ".") replaced by `ext`
// ("UCT" gives "C:\MAP\LAB.UCT"); the extension is added when there is none.
std::string BesideMapping(std::string_view mappingPath, std::string_view ext);

// The file that holds FF_n: "<mapping base>.FF<n>" beside the mapping.
std::string FileVariablePath(std::string_view mappingPath, int n);

// Reads every FF_n file that exists beside the mapping into `vars` and sets
// its present flag; the others are cleared.  Returns how many were present.
int LoadFileVariables(RuleVariables& vars, std::string_view mappingPath);

// Stores `value` in FF_n (durably) and sets its present flag from the
// outcome.  False when n is out of range or the file could not be written.
bool StoreFileVariable(RuleVariables& vars, std::string_view mappingPath, int n, std::string_view value);

// Most bytes an FF_ variable keeps.
inline constexpr std::size_t kFileVariableWidth = 32000;

// The unique counter's bounds from its argument: a start number (default 1,
// read only when the argument begins with a digit or blank), optionally a
// comma and an end number that counts only when above the start.
struct CounterRange {
  std::int64_t start = 1;
  std::int64_t end = 4294967290LL;
};
CounterRange ParseCounterRange(std::string_view argument);

// The next number of the counter whose last number `last` holds (empty: none
// yet): the last number plus one, at least the start, back to the start
// after the end.
std::int64_t NextCounterValue(std::string_view last, const CounterRange& range);

// Draws the next number from the counter file `path` and writes it back
// durably before returning it.  False (and `*why` set) when the file cannot
// be read or written; the counter then did not move.
bool DrawCounter(std::string_view path, const CounterRange& range, std::int64_t* value, std::string* why);

// A path built by expanding a file keyword's argument, checked before it is
// used: the parts that came from variables (possibly from input data) must
// not climb out of the folder the rule names ("..") or name a drive, and
// nothing may hold control characters.  When `allUntrusted` the whole text
// came from input data (CREATEDIRECTORY's field text).  False with `*why`.
bool CheckRulePath(std::string_view path, const ExpansionTrace& trace, bool allUntrusted, std::string* why);

// Expands `argument` and checks the result (CheckRulePath); the date folders
// the argument asks for are made only after the check.  False with `*why`
// when the path is refused.
bool ExpandRulePath(const RuleVariables& vars, std::string_view argument, std::string* path, std::string* why);

}  // namespace morv
