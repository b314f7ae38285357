// Folder list files of "[MULTICOPY]" and "[MULTIOUT]".
#include "engine/output/folder_list.h"

#include "platform/file.h"
#include "platform/path.h"

namespace morv {

namespace {

using platform::startsWithIgnoreCase;

void addLine(std::string_view line, std::vector<std::string>* folders) {
  if (line.empty() || line.front() == ';' || startsWithIgnoreCase(line, "REM ")) return;
  // The last '=' wins, so "A=B=C:\X" names C:\X, and a line without '=' is taken whole; a line
  // ending in '=' leaves an empty folder, which is skipped below.
  std::size_t eq = line.rfind('=');
  std::string_view folder = eq == std::string_view::npos ? line : line.substr(eq + 1);
  if (folder.empty()) return;
  folders->push_back(platform::withTrailingSeparator(folder));
}

}  // namespace

std::vector<std::string> parseFolderList(std::string_view text) {
  std::vector<std::string> folders;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      addLine(line, &folders);
      line.clear();
    } else if (c != '\r' && c != '\0' && line.size() < kMaxFolderListLine) {
      line += c;
    }
  }
  // A last line without a line feed is still taken.
  addLine(line, &folders);
  return folders;
}

bool readFolderList(std::string_view listPath, std::vector<std::string>* folders) {
  std::string text;
  if (!platform::readWholeFile(listPath, &text).isOk()) return false;
  *folders = parseFolderList(text);
  return true;
}

int copyToFolderList(std::string_view listPath, std::string_view filePath) {
  std::vector<std::string> folders;
  // -1 keeps an unreadable list apart from a list that yielded no copies.
  if (!readFolderList(listPath, &folders)) return -1;
  const std::string name = platform::fileNameOf(filePath);
  int copies = 0;
  for (const std::string& folder : folders) {
    (void)platform::createFolders(folder);  // a missing folder fails the copy, which is not counted
    if (platform::copyFile(filePath, folder + name, /*failIfExists=*/false).isOk()) ++copies;
  }
  return copies;
}

}  // namespace morv
