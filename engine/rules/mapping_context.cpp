// Loading the mapping at start-up: unpacking the embedded rule and condition
// files, the working settings blocks and the choice of the input set.
#include "engine/rules/mapping_context.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

bool beginsMessageQueue(std::string_view path) {
  return path.size() >= 4 && platform::equalsIgnoreCase(path.substr(0, 4), "[MQ]");
}

// Reads up to the whole header of the mapping into `mapping`; the part past a
// short file stays zero, so a missing slot reads as empty text.
bool readHeader(std::string_view path, MappingFile* mapping, std::size_t* got) {
  platform::File file;
  if (!platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                            platform::Disposition::kOpenExisting, &file)
           .isOk()) {
    return false;
  }
  std::size_t done = 0;
  if (!file.readAt(0, mapping->header().data(), mapping->header().size(), &done).isOk()) {
    return false;
  }
  *got = done;
  return true;
}

bool anyFileMatches(std::string_view pattern) {
  if (pattern.empty()) return false;
  std::vector<platform::FindEntry> found;
  return platform::findFiles(pattern, &found).isOk() && !found.empty();
}

// Writes one embedded companion beside the mapping with the mapping's time.
bool writeCompanion(std::string_view mappingBytes, const CompanionPair& pair,
                    std::string_view target, std::time_t when) {
  if (pair.offset <= 0 || pair.size <= 0) return false;
  const std::size_t start = static_cast<std::size_t>(pair.offset) + mpr::companion::kBlockHeaderSize;
  if (start > mappingBytes.size()) return false;
  // A block that claims more bytes than the file holds yields what is there.
  const std::size_t size =
      std::min(static_cast<std::size_t>(pair.size), mappingBytes.size() - start);
  if (!platform::writeWholeFile(target, mappingBytes.substr(start, size)).isOk()) return false;
  // The time tells the next start that the file is current; a failure here
  // only means that it is unpacked again.
  (void)platform::setLastWriteTime(target, when);
  return true;
}

}  // namespace

std::string MappingContext::rulePath() const { return ruleFilePathOf(mappingPath); }
std::string MappingContext::conditionPath() const { return conditionFilePathOf(mappingPath); }

int UnpackCompanions(std::string_view mappingPath) {
  const std::string rulePath = ruleFilePathOf(mappingPath);
  const std::string conditionPath = conditionFilePathOf(mappingPath);
  std::time_t mappingTime = 0;
  if (!platform::lastWriteTime(mappingPath, &mappingTime).isOk()) return -1;
  std::time_t ruleTime = 0, conditionTime = 0;
  if (platform::lastWriteTime(rulePath, &ruleTime).isOk() &&
      platform::lastWriteTime(conditionPath, &conditionTime).isOk() &&
      ruleTime == mappingTime && conditionTime == mappingTime) {
    return 0;
  }
  std::string bytes;
  if (!platform::readWholeFile(mappingPath, &bytes).isOk()) return -1;
  const CompanionTrailer trailer = readCompanionTrailer(bytes);
  if (!trailer.present) return 0;
  int written = 0;
  if (writeCompanion(bytes, trailer.condition, conditionPath, mappingTime)) ++written;
  if (writeCompanion(bytes, trailer.rule, rulePath, mappingTime)) ++written;
  return written;
}

int LoadMappingHeader(MappingContext& ctx, std::string_view mappingPath,
                      std::size_t globalLength) {
  MappingFile mapping;
  std::size_t got = 0;
  if (!readHeader(mappingPath, &mapping, &got)) return 0;

  // A full load (start-up, a switch of mappings) reads the rule file and
  // the field records afresh; a partial refresh of the same mapping keeps them.
  if (ctx.mappingPath != mappingPath || globalLength >= mpr::global::kSize) {
    ctx.mappingPath = std::string(mappingPath);
    ctx.ruleFile.invalidate();
    ctx.fieldTableSourceSize = -1;
  }
  // The global options: only the first `globalLength` bytes are refreshed.
  const GlobalOptions global = mapping.globalOptions();
  const std::size_t n = std::min(globalLength, GlobalOptions::kSize);
  std::copy_n(global.bytes().begin(), n, ctx.globalOptions.bytes().begin());
  ctx.formatBlock = mapping.formatBlock();
  ctx.activeInputSet = kActiveSetPrimary;
  ctx.hl7TemplateIndex = mapping.hl7TemplateIndex();

  // The engine always runs with "Minimum CPU Usage"; a mapping that leaves
  // it off gets the value 40.
  if (!ctx.formatBlock.minimumCpuUsageOn()) {
    ctx.formatBlock.setFlag(mpr::format::kMinimumCpuUsageOn, true);
    ctx.formatBlock.setU8(mpr::format::kMinimumCpuUsage, kForcedMinimumCpuUsage);
  }

  // The primary set stays active when its input is a folder pattern that
  // matches something now; otherwise the secondary set takes over when its
  // input is a message queue or matches.
  const std::string primaryInput = mapping.inputPath(InputSet::kPrimary);
  if (beginsMessageQueue(primaryInput) || !anyFileMatches(primaryInput)) {
    const std::size_t secondaryEnd = mpr::kInputPath.of(InputSet::kSecondary) + 1;
    if (got < secondaryEnd) return 1;
    const std::string secondaryInput = mapping.inputPath(InputSet::kSecondary);
    if (beginsMessageQueue(secondaryInput) || anyFileMatches(secondaryInput)) {
      ctx.formatBlock.copySecondaryToPrimary();
      ctx.activeInputSet = kActiveSetSecondary;
    }
  }

  std::string storePath = mapping.recordStorePath();
  if (got < mpr::kRecordStorePath + mpr::kPathWidth || storePath.empty()) return -1;
  if (ctx.substituteDatabaseDrive) ctx.substituteDatabaseDrive(&storePath);
  return platform::fileExists(storePath) ? 1 : 0;
}

int ReadRecordStorePath(std::string_view mappingPath, std::string* path) {
  path->clear();
  MappingFile mapping;
  std::size_t got = 0;
  if (!readHeader(mappingPath, &mapping, &got)) return 0;
  *path = mapping.recordStorePath();
  return 1;
}

}  // namespace morv
