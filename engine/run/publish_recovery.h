// The start of a pass's publishing: the journal is opened, what an
// interrupted run left in it is finished (outputs published or removed,
// inputs whose output and row are in disposed of), and in-progress outputs
// that no journal entry claims are removed.  The end of the pass closes the
// journal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/output/publish_journal.h"

namespace morv {

struct PassState;

// What a pass keeps of its publishing.
struct PublishingState {
  PublishJournal journal;
  // Inputs of entries that could not be finished: converting them again
  // would store their rows twice, so the loop passes over them.
  std::vector<std::string> held;
};

void startPublishing(PassState& pass);
void endPublishing(PassState& pass);
// Whether the loop must pass over `inputPath` (see PublishingState::held).
bool inputHeld(const PassState& pass, std::string_view inputPath);

// The pause before each input ("Minimum CPU Usage"): kMinimumCpuSleepMs
// unless MORV_MIN_CPU_PAUSE_MS names another number of milliseconds
// (0 skips it; at most kMaxCpuPauseMs).  `*valid` is cleared when the
// variable holds something else (the specified pause then stands).
int minimumCpuPauseMs(bool* valid);
inline constexpr int kMaxCpuPauseMs = 1000;

// Whether `name` has the in-progress shape of the outputs of `outputPath`
// under `naming` (exposed for the tests).
bool isStrayOutputName(std::string_view name, std::string_view outputPath, int naming,
                       char nameLast, char extFirst);

}  // namespace morv
