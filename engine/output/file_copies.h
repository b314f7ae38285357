// Copies of inputs and outputs made by the mapping's copy lists, and the
// mapping's set-aside folder.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace morv {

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
// (see the rules in file_copies.cpp).  Returns the number of copies made.
int makeCopies(std::string_view mappingPath, std::string_view filePath, std::size_t listPosition,
               bool firstOnly);
int makeCopies(std::string_view mappingPath, std::string_view filePath, std::size_t listPosition,
               bool firstOnly, std::time_t now);
// The same for a copy list given as its 250 characters.
int applyCopyList(std::string_view list, std::string_view filePath, bool firstOnly,
                  std::time_t now);

// `path` with its extension (from the last "." of the name on) replaced by
// "." + `extension`, or the extension appended when the name has none.
std::string withExtension(std::string_view path, std::string_view extension);

}  // namespace morv
