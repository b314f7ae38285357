// Naming the final output, publishing it (the move from its in-progress name,
// the redirect folder, the folder list) and the copies made after publishing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/output/convert_internal.h"
#include "engine/output/output_state.h"

namespace morv::output_internal {

// Decides the output's final path by the run's naming.  Empty: no output.
std::string decideOutputPath(const ConversionContext& conv, std::string_view inputPath);

// Replaces the output by its UTF-16LE form (byte-order mark FF FE), written
// beside it under the extension "#ni" and renamed over it in one step: the
// output is never missing in between.
bool convertToUnicode(const std::string& path);

// Moves the finished output from `from` to `to`: "Don't Overwrite" keeps an
// existing output (the new one is dropped); otherwise the new one replaces
// the old one in a single rename, so that a failure leaves the old output in
// place.  1 published, 0 dropped by "Don't Overwrite", -1 failed.
int moveIntoPlace(const std::string& from, const std::string& to, bool dontOverwrite);

// A combined output left by a run that ended before finishing it may hold
// the only copy of inputs that were already deleted.  It is published under
// a new unique name beside `finalPath` (with its extension) instead of being
// started afresh.  An empty one holds nothing and goes.  False when it is
// still in the way (then it stays untouched and the caller must not use the
// name).
bool rescueLeftover(const ConversionContext& conv, const std::string& leftover, const std::string& finalPath);

// Publishes the closed output.  Returns false when it could not be moved.
bool publish(const ConversionContext& conv, ConversionRun& run, std::string* published);

// Moves a finished output into place (syncing the target's folder with
// `syncFolder`) and makes the folder-list copies.  1 published (the final
// path in `*published`), 0 dropped by "Don't Overwrite", -1 failed (the
// in-progress file is then still there, unless it was dropped).
int publishFile(const PendingPublish& pending, bool syncFolder, std::string* published);

// The closed output of one conversion (not a combined one) to its final
// name: its Unicode form when the mapping asks for it, the move, and the
// copies.  False when it could not be written or published (the
// in-progress file is gone and outputFailed is set).
bool publishOutput(const ConversionContext& conv, ConversionRun& run, bool* written);

// The post-conversion copies of a published output, when the mapping asks
// for them.
void copyPublishedOutput(const ConversionContext& conv, const std::string& published);

}  // namespace morv::output_internal
