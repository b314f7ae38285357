// Output names: the base-36 extension counter with its "$.$#$" counter file,
// new unique base-36 or date-stamp names, and the in-progress ("#") name of
// an output being written.  The disposition copies reuse the first two.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

// Counter values run 0 .. kExtensionCounterLimit - 1 (three base-36 digits).
inline constexpr std::int32_t kExtensionCounterLimit = 46656;
// Tries at a new unique name before giving up.
inline constexpr int kUniqueNameTries = 12;

// `value` in base 36 with lower-case letters, zero-padded on the left to
// at least `minDigits` digits.
std::string base36Text(std::uint64_t value, int minDigits);

// The counter file of `outputPath`: the path without its extension (cut at
// the last '.' of the name) followed by "$.$#$".
std::string counterFilePath(std::string_view outputPath);

// `outputPath` with its extension replaced by the next free counter value
// (three base-36 digits).  `*counter` is the process-wide counter: at 0 it
// is first read from the counter file (a value above 46655 becomes 0); after
// a free name is found the following value is written back into the file as
// "%ld ".  Returns the empty text when all 46656 names exist (the counter
// then restarts from 0 at the next call).
std::string nextExtensionName(std::string_view outputPath, std::int32_t* counter);

// A new unique name in the folder of `outputPath` with its extension: with
// `dateStamp` the local time "%Y%m%d%H%M%S" and the milliseconds "%03d",
// otherwise calendar seconds * 1000 + tick mod 1000 in base 36.  Each of up
// to 12 tries waits for the tick counter to change first.  Empty when every
// try named an existing file.  With `lastTick` (the tick of the caller's
// previous name, updated here) a try waits only while the counter still shows
// that tick: a name made at another tick is already a new name, and a pass
// that names one output per input need not sleep a tick for each.
std::string uniqueOutputName(std::string_view outputPath, bool dateStamp,
                             std::uint32_t* lastTick = nullptr);

// The in-progress marking of an output path: the last character of the
// file name (before its extension) and the first character of the
// extension become '#'.  `*nameLast` / `*extFirst` receive the characters
// that publishing puts back; a '#' already there is first replaced by the
// character remembered at start-up (`startNameLast` / `startExtFirst`;
// "5" when none or '*'; a remembered '#' becomes "5" in the name and "s"
// in the extension).  A path without a name character or without an
// extension is marked where it can be.
std::string inProgressPath(std::string_view finalPath, char startNameLast, char startExtFirst,
                           char* nameLast, char* extFirst);
// Puts the remembered characters back into an in-progress path.
std::string finalPathOf(std::string_view inProgress, char nameLast, char extFirst);

}  // namespace morv
