// The combined output of "Group Output Files": started before the first
// input of the run with the group header, appended to by every conversion,
// finished with the count placeholders and the group trailer and published
// in one rename.
#include <algorithm>

#include "engine/base/log.h"
#include "engine/base/run_settings.h"
#include "engine/output/convert.h"
#include "engine/output/output_file.h"
#include "engine/output/output_naming.h"
#include "engine/output/output_state.h"
#include "engine/output/publish.h"
#include "engine/rules/mapping_context.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

namespace pf = platform;
using namespace output_internal;

constexpr std::string_view kCombinedSuffix = "$.UU$";
constexpr std::string_view kHeaderFileMarker = "[F]";
constexpr std::string_view kCountPlaceholder = "@#{";
constexpr int kMaxCountPlaceholders = 2;
constexpr std::size_t kCountPlaceholderWidth = 6;

using platform::startsWithIgnoreCase;

}  // namespace

int openCombinedOutput(const ConversionContext& conv) {
  OutputPassState& os = conv.output;
  const std::string& path = conv.settings.outputPath;
  if (conv.settings.outputNaming == kNamingNone || path.size() < kCombinedSuffix.size()) return 0;
  std::string finalPath = conv.settings.outputNaming == kNamingFixed
                              ? path
                              : (conv.settings.outputNaming == kNamingExtension
                                     ? nextExtensionName(path, &os.extensionCounter)
                                     : uniqueOutputName(path, false));
  if (finalPath.empty()) return 0;
  const std::string temp = finalPath.substr(0, finalPath.size() - kCombinedSuffix.size()) +
                           std::string(kCombinedSuffix);
  if (!rescueLeftover(conv, temp, finalPath)) {
    os.outputFailed = true;
    return -1;
  }
  os.combinedPlaceholders.clear();
  const std::string header = conv.mapping.globalOptions.groupHeader(conv.mapping.activeSet());
  bool started = false;
  if (conv.settings.appendOrders && pf::fileExists(finalPath)) {
    started = pf::moveOrCopy(finalPath, temp).isOk();
  }
  if (!started) {
    std::string text;
    if (startsWithIgnoreCase(header, kHeaderFileMarker)) {
      // a header file that cannot be read gives an empty header
      (void)pf::readWholeFile(header.substr(kHeaderFileMarker.size()), &text);
      std::size_t at = 0;
      for (int n = 0; n < kMaxCountPlaceholders; ++n) {
        at = text.find(kCountPlaceholder, at);
        if (at == std::string::npos) break;
        const std::size_t width = std::min(kCountPlaceholderWidth, text.size() - at);
        text.replace(at, width, std::string(width, ' '));
        os.combinedPlaceholders.push_back(static_cast<std::int64_t>(at));
        at += width;
      }
    } else {
      text = header;
    }
    if (!pf::writeWholeFile(temp, text, /*sync=*/true).isOk()) {
      conv.log.stamped("Combined output cannot be started: " + temp);
      os.outputFailed = true;
      return -1;
    }
  }
  // Inputs are deleted once appended: the combined file's name must be on
  // the disk first.
  if (!pf::syncFolder(pf::folderOf(temp)).isOk()) {
    conv.log.stamped("Combined output cannot be started: " + temp);
    os.outputFailed = true;
    return -1;
  }
  os.combinedStarted = true;
  os.combinedInUse = true;
  os.combinedPath = temp;
  os.combinedFinalPath = finalPath;
  conv.settings.outputNaming = kNamingFixed;
  return 1;
}

int finishCombinedOutput(const ConversionContext& conv, int convertedCount) {
  OutputPassState& os = conv.output;
  if (!os.combinedInUse || os.combinedPath.empty()) return 0;
  const std::string temp = os.combinedPath;
  const std::string finalPath = os.combinedFinalPath;
  os.combinedInUse = os.combinedStarted = false;
  os.combinedPath.clear();
  os.combinedFinalPath.clear();
  if (!pf::fileExists(temp)) return 0;
  {
    OutputFile out;
    if (!out.openAppend(temp)) {
      conv.log.stamped("Combined output not finished, kept as: " + temp);
      os.outputFailed = true;
      return -1;
    }
    const std::string count = std::to_string(convertedCount);
    for (std::int64_t at : os.combinedPlaceholders) out.overwrite(at, count.substr(0, kCountPlaceholderWidth));
    const std::string trailer = conv.mapping.globalOptions.groupTrailer(conv.mapping.activeSet());
    if (startsWithIgnoreCase(trailer, kHeaderFileMarker)) {
      std::string text;
      // a trailer file that cannot be read gives an empty trailer
      (void)pf::readWholeFile(trailer.substr(kHeaderFileMarker.size()), &text);
      out.write(text);
    } else {
      out.write(trailer);
    }
    if (!out.close(/*sync=*/true)) {
      conv.log.stamped("Combined output not finished, kept as: " + temp);
      os.outputFailed = true;
      return -1;
    }
  }
  os.combinedPlaceholders.clear();
  // The finished file replaces the previous output in one rename; when that
  // fails the temporary file stays (the next run publishes it).
  if (!pf::replaceFile(temp, finalPath).isOk()) {
    conv.log.stamped("Combined output not published, kept as: " + temp);
    os.outputFailed = true;
    return -1;
  }
  os.outputPath = finalPath;
  copyPublishedOutput(conv, finalPath);
  return 1;
}

}  // namespace morv
