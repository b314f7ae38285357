// Naming the final output, publishing it and the copies after publishing.
#include "engine/output/publish.h"

#include "engine/output/waiting_output.h"

#include "engine/base/log.h"
#include "engine/base/run_settings.h"
#include "engine/output/file_copies.h"
#include "engine/output/folder_list.h"
#include "engine/output/output_naming.h"
#include "engine/output/output_state.h"
#include "engine/rules/mapping_context.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv::output_internal {
namespace {

constexpr std::string_view kMultiOut = "[MULTIOUT]";
constexpr std::string_view kMessageQueue = "[MQ]";
constexpr std::string_view kUnicodeExtension = "#ni";

}  // namespace

namespace pf = platform;
using platform::startsWithIgnoreCase;

std::string decideOutputPath(const ConversionContext& conv, std::string_view inputPath) {
  const RunSettings& rs = conv.settings;
  const std::string& path = rs.outputPath;
  if (path.empty()) return {};
  const FormatBlock& fb = conv.mapping.formatBlock;
  const InputSet set = conv.mapping.activeSet();
  switch (rs.outputNaming) {
    case kNamingFixed:
      return path;
    case kNamingExtension:
      return nextExtensionName(path, &conv.output.extensionCounter);
    case kNamingName: {
      if (fb.outputSameNameAsInput(set)) {
        const std::string ext = pf::extensionOf(path);
        if (!ext.empty() && ext[0] == '*') return path;
        std::string out = pf::folderOf(path) + pf::baseNameOf(inputPath);
        if (!ext.empty()) out += "." + ext;
        return out;
      }
      return uniqueOutputName(path, fb.outputAsDateStamp(set), &conv.output.lastNameTick);
    }
    default:
      return {};
  }
}

bool convertToUnicode(const std::string& path) {
  std::string ansi, wide;
  if (!pf::readWholeFile(path, &ansi).isOk()) return false;
  if (!pf::ansiToUtf16le(ansi, true, &wide).isOk()) return false;
  const std::string tmp = withExtension(path, kUnicodeExtension);
  if (!pf::writeWholeFile(tmp, wide, /*sync=*/true).isOk() || !pf::replaceFile(tmp, path).isOk()) {
    (void)pf::deleteFile(tmp);  // a work file left behind is rewritten by the next attempt
    return false;
  }
  return true;
}

int moveIntoPlace(const std::string& from, const std::string& to, bool dontOverwrite) {
  if (dontOverwrite) {
    if (pf::fileExists(to)) {
      // the output was kept under its final name; the spare in-progress copy is harmless
      (void)pf::deleteFile(from);
      return 0;
    }
    return pf::moveOrCopy(from, to).isOk() ? 1 : -1;
  }
  return pf::replaceFile(from, to).isOk() ? 1 : -1;
}

bool rescueLeftover(const ConversionContext& conv, const std::string& leftover, const std::string& finalPath) {
  if (!pf::fileExists(leftover)) return true;
  std::int64_t size = 0;
  if (pf::fileSize(leftover, &size).isOk() && size == 0) return pf::deleteFile(leftover).isOk();
  const std::string saved = uniqueOutputName(finalPath, false, &conv.output.lastNameTick);
  if (!saved.empty() && pf::moveOrCopy(leftover, saved).isOk()) {
    conv.log.stamped("Unfinished combined output of an earlier run published as: " + saved);
    return true;
  }
  conv.log.stamped("Unfinished combined output of an earlier run cannot be published: " +
                         leftover);
  return false;
}

namespace {

// Where the closed output goes: its final name, or that name in the folder a
// rule redirected it to; `*folderList` receives the folders of a
// "[MULTIOUT]" redirect.
std::string publishTarget(const ConversionRun& run, std::string* folderList) {
  const std::string& redirect = run.switches.outputFolder;
  folderList->clear();
  if (startsWithIgnoreCase(redirect, kMultiOut)) {
    std::string list = redirect.substr(kMultiOut.size());
    while (!list.empty() && pf::isSeparator(list.back())) list.pop_back();
    *folderList = list;
  }
  if (!redirect.empty() && !startsWithIgnoreCase(redirect, kMultiOut) &&
      !startsWithIgnoreCase(redirect, kMessageQueue)) {
    // a folder that cannot be made fails the move below, which is checked
    (void)pf::createFolders(redirect);
    return pf::joinPath(redirect, pf::fileNameOf(run.finalPath));
  }
  return run.finalPath;
}

}  // namespace

int publishFile(const PendingPublish& pending, bool syncFolder, std::string* published) {
  published->clear();
  const int moved = moveIntoPlace(pending.progressPath, pending.target, pending.dontOverwrite);
  if (moved <= 0) return moved;
  // The output's new name must be on the disk before the input is deleted:
  // otherwise a power loss may keep the deletion and lose the rename.
  if (syncFolder && !pf::syncFolder(pf::folderOf(pending.target)).isOk()) return -1;
  *published = pending.target;
  // The folder list gets copies under the final name.
  if (!pending.folderList.empty()) {
    // folder-list copies are extra deliveries; the output is published
    (void)copyToFolderList(pending.folderList, pending.target);
  }
  return 1;
}

bool publish(const ConversionContext& conv, ConversionRun& run, std::string* published) {
  PendingPublish pending;
  pending.active = true;
  pending.progressPath = run.progressPath;
  pending.target = publishTarget(run, &pending.folderList);
  pending.dontOverwrite = conv.mapping.formatBlock.dontOverwrite(conv.mapping.activeSet());
  return publishFile(pending, /*syncFolder=*/true, published) >= 0;
}

bool publishOutput(const ConversionContext& conv, ConversionRun& run, bool* written) {
  OutputPassState& os = conv.output;
  if (conv.mapping.formatBlock.unicodeOutput(conv.mapping.activeSet()) && !convertToUnicode(run.progressPath)) {
    removeQuietly(run.progressPath);
    os.outputFailed = true;
    conv.log.stamped(pf::withLastSystemError("Output not written: " + run.finalPath));
    return false;
  }
  if (os.deferPublish) {
    // The run loop publishes it after the row commit (publishPending).
    PendingPublish& pending = os.pending;
    pending.active = true;
    pending.progressPath = run.progressPath;
    pending.target = publishTarget(run, &pending.folderList);
    pending.dontOverwrite = conv.mapping.formatBlock.dontOverwrite(conv.mapping.activeSet());
    os.outputPath = pending.target;
    os.rememberedNameLast = os.rememberedExtFirst = '\0';
    *written = !(pending.dontOverwrite && pf::fileExists(pending.target));
    return true;
  }
  std::string published;
  if (!publish(conv, run, &published)) {
    removeQuietly(run.progressPath);
    os.outputFailed = true;
    conv.log.stamped(pf::withLastSystemError("Output not published: " + run.finalPath));
    return false;
  }
  os.outputPath = published;
  os.rememberedNameLast = os.rememberedExtFirst = '\0';
  *written = !published.empty();
  if (*written) copyPublishedOutput(conv, published);
  return true;
}

void copyPublishedOutput(const ConversionContext& conv, const std::string& published) {
  const InputSet set = conv.mapping.activeSet();
  if (conv.mapping.formatBlock.copyOutputFile(set)) {
    // copies are extra deliveries; the output is published
    (void)makeCopies(conv.mapping.mappingPath, published,
                     set == InputSet::kPrimary ? kCopyOutputInbound : kCopyOutputOutbound, false);
  }
}

}  // namespace morv::output_internal

namespace morv {

bool publishPending(const ConversionContext& conv, PendingPublish* pending, bool syncFolder) {
  if (!pending->active) return true;
  std::string published;
  const int moved = output_internal::publishFile(*pending, syncFolder, &published);
  if (moved < 0) return false;
  pending->active = false;
  conv.output.outputPath = published;
  if (moved > 0) output_internal::copyPublishedOutput(conv, published);
  return true;
}

void cancelPending(PendingPublish* pending) {
  if (pending->active) output_internal::removeQuietly(pending->progressPath);
  pending->active = false;
}

}  // namespace morv
