// Windows-style paths on Linux.
//
// Code outside platform/ keeps paths as the mapping or the command line gave
// them ("C:\IN\A.HL7", "\\srv\share\x", "relative/name.txt").  Both '\' and
// '/' separate folders.  The layer turns such a path into a native one only
// at the system call: drive letters resolve through MORV_DRIVE_<L> (an
// unmapped drive is "/"), UNC paths through MORV_UNC_ROOT (default "/net"),
// and an existing path is found without regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morv::platform {

// Longest native path the layer hands to the system.
constexpr std::size_t kMaxNativePath = 4095;

bool isSeparator(char c);  // '\\' or '/'
// True when a folder step of `path` is ".." (a drive prefix "C:" does not
// hide one: "C:..\X" has it).  Paths built from data are refused with it so
// that they cannot leave the folder they name.
bool hasParentStep(std::string_view path);

// Position one past the last separator (0 when there is none).  A drive
// prefix "C:" without a separator counts as a folder part as well.
std::size_t nameStart(std::string_view path);
// Folder part including its trailing separator ("C:\IN\" for "C:\IN\A.HL7").
std::string folderOf(std::string_view path);
// Name after the last separator ("A.HL7").
std::string fileNameOf(std::string_view path);
// Extension of the name without the dot ("HL7"); empty when the name has none.
std::string extensionOf(std::string_view path);
// Name without extension ("A").
std::string baseNameOf(std::string_view path);
// Joins a folder and a name, adding a backslash when the folder has no
// trailing separator.  An empty folder gives the name alone.
std::string joinPath(std::string_view folder, std::string_view name);
// Adds a backslash when the text is non-empty and has no trailing separator.
std::string withTrailingSeparator(std::string_view folder);

// Turns a Windows-style path into a native one without looking at the disk:
// drive letters, UNC, separators.  A relative path stays relative.
std::string toNative(std::string_view path);

// Native path of an existing file or folder: the exact native path when it
// exists, else each component resolved without regard to case (and 8.3
// aliases resolved back to real names).  When nothing exists the result is
// toNative(path) with its existing prefix resolved, so that a new file is
// created under the folder that does exist, with the name exactly as given.
std::string resolvePath(std::string_view path);

// Windows matching of a directory-search pattern against a name: '*' any
// run, '?' one character, "*.*" every name, "*." names without extension,
// letters compared without regard to case.
bool matchPattern(std::string_view pattern, std::string_view name);

// Compares two texts without regard to the case of A to Z.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
int compareIgnoreCase(std::string_view a, std::string_view b);
// True when `text` begins with `prefix`, compared without regard to the case of A to Z.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);

// Windows 8.3 short name of an existing file: a name that already fits 8.3
// is returned unchanged; otherwise the alias "ABCDEF~1.EXT" unique within its
// folder.  Returns the full path with the last component replaced.
std::string shortPath(std::string_view path);
// True when `name` fits 8.3 (up to 8 characters, optional dot and up to 3).
bool isShortName(std::string_view name);

}  // namespace morv::platform
