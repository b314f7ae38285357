// What becomes of an input file: deleted after its conversion unless a keep
// flag holds it, moved into "InBad!" when it cannot be read, copied into the
// mapping's set-aside folder, copied before or after conversion by the
// mapping's copy lists, or returned from the group folder "ING!".
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace morv {

struct DispositionFlags;
class EngineLog;
struct PassState;

inline constexpr std::string_view kBadFolderName = "InBad!";
inline constexpr std::string_view kGroupFolderName = "ING!";
inline constexpr std::string_view kSetAsideSuffix = "!U";
inline constexpr std::string_view kMultiCopyMarker = "[MULTICOPY]";
inline constexpr std::string_view kSameNameMarker = "[SameName]";

// Copy-list positions in the mapping file (two destinations of 125
// characters each).
inline constexpr std::size_t kCopyListWidth = 250;
inline constexpr std::size_t kCopyEntryWidth = 125;
inline constexpr std::size_t kCopyInputInbound = 5000;
inline constexpr std::size_t kCopyInputOutbound = 5125;
inline constexpr std::size_t kCopyOutputInbound = 5250;
inline constexpr std::size_t kCopyOutputOutbound = 5500;

// Moves a file: rename; across file systems, copy and, once the copy is
// complete, delete the source.  An existing target is never replaced: the
// move then fails with kExists and both files stay.
platform::Status moveFileOrCopy(std::string_view from, std::string_view to);

// Deletes the input unless a keep flag holds it: the keep-once flag (cleared
// here), newer-than-last-run (/K), or either field-rule keep flag.  Returns
// true when the file was deleted.  A failed deletion is not reported.
bool disposeInput(DispositionFlags& flags, bool newerThanLastRun, std::string_view path);
bool disposeInput(PassState& pass, std::string_view path);

// The input moves into the folder "InBad!" of its own folder (for an input in
// the group folder "ING!", of the folder above it), under its own name, or
// under a new unique name with its extension when that name is taken there.
// Returns true when the input left its place.  (An unreadable input is kept
// with group input too, rather than deleted.)
bool moveToBad(PassState& pass, std::string_view path);
// The "InBad!" folder (without a trailing separator) for `inputPath`.
std::string badFolderOf(std::string_view inputPath);

// The set-aside folder of a mapping: its folder, its file name without
// extension and "!U", then a backslash (C:\MAP\LAB.MPR -> C:\MAP\LAB!U\).
std::string setAsideFolder(std::string_view mappingPath);
// Copies `filePath` into the set-aside folder under its own name, or under
// a new unique name with its extension when a file set aside earlier has
// that name (it is never overwritten); a plain file standing where the
// folder belongs is removed first.  Returns true when the copy was made.
bool setAside(std::string_view mappingPath, std::string_view filePath);

// Replaces "QT_DATE" by the local date of `now` as YYYYMMDD, "QT_MONTH" by
// its first 6 digits and "QT_YEAR" by its first 4; when a token is followed
// by a separator, the folder built so far is created.
std::string expandDateTokens(std::string_view text, std::time_t now);

// Applies the copy list at `listPosition` of the mapping file to `filePath`
// (see the rules in disposition.cpp).  Returns the number of copies made.
int makeCopies(std::string_view mappingPath, std::string_view filePath, std::size_t listPosition,
               bool firstOnly);
int makeCopies(std::string_view mappingPath, std::string_view filePath, std::size_t listPosition,
               bool firstOnly, std::time_t now);
// The same for a copy list given as its 250 characters.
int applyCopyList(std::string_view list, std::string_view filePath, bool firstOnly,
                  std::time_t now);

// End of a group-input run: when `folder` ends with "ING!" and a separator,
// every entry not beginning with "." moves to the parent folder under its
// own name, or, when a file of that name has arrived there, under a new
// unique name with its extension (logged).  A file that cannot be moved
// stays in "ING!" and is named in the engine log (when given).  Returns the
// number of files moved.
int returnGroupFiles(std::string_view folder, const EngineLog* log);

// `path` with its extension (from the last "." of the name on) replaced by
// "." + `extension`, or the extension appended when the name has none.
std::string withExtension(std::string_view path, std::string_view extension);

}  // namespace morv
