// What kind of file a path names when a mapping is expected.
#include "mapping/mapping_kind.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "mapping/layout.h"
#include "platform/file.h"

namespace morv {
namespace {

// Section heads of the text form.
constexpr std::array<std::string_view, 6> kTextSections = {"[mapping]", "[inbound]", "[outbound]",
                                                           "[field ", "[raw]", "[custom icon]"};

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The text form holds no NUL byte, and its first line that is neither
// blank nor a comment (";" or "#") is one of its section heads.
bool looksLikeTextForm(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return false;
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    if (line.front() == ';' || line.front() == '#') continue;
    const std::string low = lowered(line);
    for (std::string_view section : kTextSections) {
      if (low.rfind(section, 0) == 0) return true;
    }
    return false;
  }
  return false;
}

// A path slot of the header: a text without control characters up to its
// first NUL (bytes after it are not looked at).
bool plausiblePathSlot(std::string_view head, std::size_t offset, std::size_t width) {
  for (std::size_t i = offset; i < offset + width && i < head.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    if (c == 0) return true;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The header's input paths of both sets, where every mapping keeps them.
constexpr std::size_t kPrimaryInputPath = 0;
constexpr std::size_t kSecondaryInputPath = 500;
constexpr std::size_t kPathSlotWidth = 250;

}  // namespace

MappingFileKind classifyMappingBytes(std::string_view head, std::int64_t size) {
  if (size <= 0) return MappingFileKind::kEmpty;
  if (looksLikeTextForm(head)) return MappingFileKind::kText;
  // A mapping begins with its fixed header, whose texts are NUL-padded: a
  // shorter file, or a header without a single NUL byte, is not one.
  if (size < static_cast<std::int64_t>(mpr::kHeaderSize) ||
      head.size() < mpr::kHeaderSize || head.find('\0') == std::string_view::npos) {
    return MappingFileKind::kNotMapping;
  }
  // Any other binary file (a program, an archive) has control bytes where a
  // mapping keeps its input paths.
  if (!plausiblePathSlot(head, kPrimaryInputPath, kPathSlotWidth) ||
      !plausiblePathSlot(head, kSecondaryInputPath, kPathSlotWidth)) {
    return MappingFileKind::kNotMapping;
  }
  return MappingFileKind::kMapping;
}

MappingFileKind classifyMappingFile(std::string_view path) {
  if (platform::folderExists(path)) return MappingFileKind::kNotMapping;
  if (!platform::fileExists(path)) return MappingFileKind::kMissing;
  platform::File file;
  if (!platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                            platform::Disposition::kOpenExisting, &file)
           .isOk()) {
    return MappingFileKind::kUnreadable;
  }
  std::int64_t size = 0;
  if (!file.size(&size).isOk()) return MappingFileKind::kUnreadable;
  std::string head(static_cast<std::size_t>(std::min<std::int64_t>(size, mpr::kHeaderSize)), '\0');
  std::size_t got = 0;
  if (!head.empty() && !file.readAt(0, head.data(), head.size(), &got).isOk()) {
    return MappingFileKind::kUnreadable;
  }
  head.resize(got);
  return classifyMappingBytes(head, size);
}

std::string mappingKindMessage(MappingFileKind kind, std::string_view path) {
  const std::string p(path);
  switch (kind) {
    case MappingFileKind::kMapping:
      return "";
    case MappingFileKind::kMissing:
      return "mapping file not found: " + p;
    case MappingFileKind::kUnreadable:
      return "mapping file cannot be read: " + p;
    case MappingFileKind::kEmpty:
      return "mapping file is empty: " + p;
    case MappingFileKind::kText:
      return "mapping text, not a mapping file (run morvmap build " + p + " -o NAME.MPR): " + p;
    case MappingFileKind::kNotMapping:
      return "not a mapping file: " + p;
  }
  return "not a mapping file: " + p;
}

}  // namespace morv
