// What becomes of an input file: deleted after its conversion unless a keep
// flag holds it, moved into "InBad!" when it cannot be read, copied into the
// mapping's set-aside folder, copied before or after conversion by the
// mapping's copy lists, or returned from the group folder "ING!".
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "engine/output/file_copies.h"
#include "platform/status.h"

namespace morv {

struct DispositionFlags;
class EngineLog;
struct PassState;

inline constexpr std::string_view kBadFolderName = "InBad!";
inline constexpr std::string_view kGroupFolderName = "ING!";

// Moves a file: rename; across file systems, copy and, once the copy is
// complete, delete the source.  An existing target is never replaced: the
// move then fails with kExists and both files stay.
platform::Status moveFileOrCopy(std::string_view from, std::string_view to);

// Deletes the input unless a keep flag holds it: the keep-once flag (cleared
// here), newer-than-last-run (/K), or either field-rule keep flag.  Returns
// true when the file was deleted.  A failed deletion is not reported.
bool disposeInput(DispositionFlags& flags, bool newerThanLastRun, std::string_view path);
// The same with the pass's flags; a deletion that fails is logged ("Input
// not deleted: ..." with the system's error).
bool disposeInput(PassState& pass, std::string_view path);

// The input moves into the folder "InBad!" of its own folder (for an input in
// the group folder "ING!", of the folder above it), under its own name, or
// under a new unique name with its extension when that name is taken there.
// Returns true when the input left its place.  (An unreadable input is kept
// with group input too, rather than deleted.)
bool moveToBad(PassState& pass, std::string_view path);
// The "InBad!" folder (without a trailing separator) for `inputPath`.
std::string badFolderOf(std::string_view inputPath);

// End of a group-input run: when `folder` ends with "ING!" and a separator,
// every entry not beginning with "." moves to the parent folder under its
// own name, or, when a file of that name has arrived there, under a new
// unique name with its extension (logged).  A file that cannot be moved
// stays in "ING!" and is named in the engine log (when given).  Returns the
// number of files moved.
int returnGroupFiles(std::string_view folder, const EngineLog* log);

}  // namespace morv
