// Folder list files: the "[MULTICOPY]" lists of the input and output copies
// and the "[MULTIOUT]" lists of publishing share one reader.
//
// A plain text file read line by line: a line ends at a line feed; carriage
// returns and NUL bytes are dropped; at most 250 characters of a line are
// kept.  Empty lines and lines that begin with "REM " (any case) or ";" are
// skipped.  The folder of a line is the text after its last "=", or the whole
// line ("ER=C:\OUT\ER" names C:\OUT\ER).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morv {

inline constexpr std::size_t kMaxFolderListLine = 250;

// The folders named by the list text, each with a trailing backslash added
// when it has no trailing separator.  Folders are not created here.
std::vector<std::string> parseFolderList(std::string_view text);

// Reads the list file at `listPath`; false when it cannot be read.
bool readFolderList(std::string_view listPath, std::vector<std::string>* folders);

// Copies `filePath` into every folder of the list file `listPath` under its
// own name, creating every missing level of each folder and overwriting an
// existing copy.  Returns the number of copies made; a failed copy is passed
// over.  -1 when the list file cannot be read.
int copyToFolderList(std::string_view listPath, std::string_view filePath);

}  // namespace morv
