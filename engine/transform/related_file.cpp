// Related files of an input.
#include "engine/transform/related_file.h"

#include <string>

#include "engine/base/log.h"
#include "engine/transform/base64.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

namespace pf = platform;

// ParseRelatedFileKey skips this many characters without comparing them.
constexpr std::string_view kFamily = "OUTPUTRELATEDINPUTFILE";
constexpr std::string_view kBase64 = "2B64";
constexpr std::string_view kBackup = "BACKUP";
constexpr std::string_view kIfExist = "IFEXIST";
// Appended to the engine folder, which is given a trailing separator first.
constexpr std::string_view kBackupFolder = "BACKUP\\KORIMAGE\\";
// Bytes read at a time: a multiple of 3, so that Base64 pieces join.
constexpr std::size_t kReadBlock = 249 * 64;

bool endsWithIgnoreCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         pf::equalsIgnoreCase(text.substr(text.size() - tail.size()), tail);
}

// Leading blanks and tabs go, and trailing CR and LF go as well as blanks and tabs.
std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) {
    v.remove_suffix(1);
  }
  return v;
}

// The folder in one spelling: backslashes, no case.
std::string folderKey(std::string_view path) {
  // Turns "/" into "\" so both spellings compare equal. Case is left to the caller's case-blind
  // comparison.
  std::string folder = pf::folderOf(path);
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  return folder;
}

}  // namespace

// IFEXIST is stripped first, so BACKUP is tested on what precedes it. For example,
// "OUTPUTRELATEDINPUTFILE2B64IFEXIST" leaves "2B64", giving base64 and ifExist without backup. A
// key shorter than the family name gives all false.
RelatedFileKey ParseRelatedFileKey(std::string_view key) {
  RelatedFileKey k;
  std::string_view rest = key.size() >= kFamily.size() ? key.substr(kFamily.size()) : std::string_view();
  if (endsWithIgnoreCase(rest, kIfExist)) {
    k.ifExist = true;
    rest.remove_suffix(kIfExist.size());
  }
  k.base64 = pf::startsWithIgnoreCase(rest, kBase64);
  k.backup = endsWithIgnoreCase(rest, kBackup);
  return k;
}

std::string RelatedFilePath(std::string_view inputPath, std::string_view argument,
                            std::string_view value, std::string* refusal) {
  refusal->clear();
  argument = trimmed(argument);
  if (!argument.empty()) {
    // "pdf" and ".pdf" both become "pdf". A lone ".", more than 10 characters, or any "\", "/" or
    // ":" is refused.
    std::string ext(argument.front() == '.' ? argument.substr(1) : argument);
    if (ext.empty() || ext.size() > kRelatedExtensionLimit ||
        ext.find_first_of("\\/:") != std::string::npos) {
      *refusal = "Related file extension not usable: " + std::string(argument);
      return {};
    }
    // For input "C:\in\order.txt" and argument "pdf", the result is "C:\in\order.pdf".
    return pf::folderOf(inputPath) + pf::baseNameOf(inputPath) + "." + ext;
  }
  value = trimmed(value);
  // An empty value means no related file, with `*refusal` left empty.
  if (value.empty()) return {};
  if (value.size() > kRelatedPathLimit) {
    *refusal = "Related file path too long, refused: " + std::string(value.substr(0, kRelatedPathLimit));
    return {};
  }
  const std::string name = pf::fileNameOf(value);
  const bool bare = pf::nameStart(value) == 0;
  // A value with a folder part must name the input's own folder, compared after folderKey. A bare
  // name is checked only for "." and "..".
  if (name.empty() || name == "." || name == ".." || pf::hasParentStep(value) ||
      (!bare && !pf::equalsIgnoreCase(folderKey(value), folderKey(inputPath)))) {
    *refusal = "Related file refused, not in the input's folder: " + std::string(value);
    return {};
  }
  // Only the name is kept from the value. The folder always comes from the input path.
  return pf::folderOf(inputPath) + name;
}

bool EmbedRelatedFile(const RelatedFileEmbedding& file,
                      const std::function<void(std::string_view)>& write, std::string* error) {
  pf::File in;
  pf::Status status = pf::File::open(file.path, pf::Access::kRead, pf::Share::kReadWrite,
                                     pf::Disposition::kOpenExisting, &in);
  if (!status.isOk()) {
    *error = status.toString();
    return false;
  }
  std::string block(kReadBlock, '\0');
  std::string carry;  // Base64: the last one or two bytes wait for their group
  std::string encoded;
  for (;;) {
    std::size_t done = 0;
    status = in.read(block.data(), block.size(), &done);
    if (!status.isOk()) {
      *error = status.toString();
      return false;
    }
    encoded.clear();
    // Hexadecimal encodes each block on its own and stops on a read of 0 bytes.
    if (!file.base64) {
      if (done == 0) break;
      AppendHex(std::string_view(block.data(), done), &encoded);
      write(encoded);
      continue;
    }
    carry.append(block.data(), done);
    // Mid-file, only whole groups of 3 are encoded. For example, with 100 bytes in carry, 99 are
    // encoded and 1 waits. At the end (a read of 0 bytes), everything left is encoded.
    const std::size_t whole = done == 0 ? carry.size() : carry.size() - carry.size() % 3;
    (void)AppendBase64(std::string_view(carry).substr(0, whole), &encoded);
    carry.erase(0, whole);
    if (!encoded.empty()) write(encoded);
    if (done == 0) break;
  }
  return true;
}

bool ReleaseRelatedFile(const RelatedFileEmbedding& file, std::string_view engineFolder,
                        const EngineLog* log) {
  // A failure to create the folder or to copy returns before the delete is attempted, so the file
  // stays.
  if (file.backup) {
    const std::string folder = pf::withTrailingSeparator(engineFolder) + std::string(kBackupFolder);
    pf::Status status = pf::createFolders(folder);
    if (status.isOk()) status = pf::copyFile(file.path, folder + pf::fileNameOf(file.path), false);
    if (!status.isOk()) {
      if (log != nullptr) {
        log->stamped("Related file not backed up, kept: " + file.path + " (" + status.toString() + ")");
      }
      return false;
    }
  }
  const pf::Status deleted = pf::deleteFile(file.path);
  if (!deleted.isOk() && log != nullptr) {
    log->stamped("Related file not deleted: " + file.path + " (" + deleted.toString() + ")");
  }
  // The result reflects only the delete. A backup made before a failed delete still remains.
  return deleted.isOk();
}

}  // namespace morv
