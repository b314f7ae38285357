// The start of a pass's publishing: the journal is opened, what an
// interrupted run left in it is finished (outputs published or removed,
// inputs whose output and row are in disposed of), and in-progress outputs
// that no journal entry claims are removed.  The end of the pass closes the
// journal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/output/output_state.h"
#include "engine/output/publish_journal.h"

namespace morv {

struct PassState;

// What a pass keeps of its publishing.
struct PublishingState {
  PublishJournal journal;
  // Inputs of entries that could not be finished: converting them again
  // would store their rows twice, so the loop passes over them.
  std::vector<std::string> held;

  // Group commit: outputs converted but not yet published, with the journal
  // entries that will name them, oldest first; when the group was begun.
  struct Waiting {
    JournalEntry entry;
    PendingPublish pending;
  };
  std::vector<Waiting> group;
  std::uint32_t groupStartTick = 0;
  int groupMax = 1;  // outputs per group; 1: each output on its own
};

// Group commit defaults: a group is published when it holds
// kGroupMaxOutputs outputs or is kGroupWindowMs old, whichever comes first.
// MORV_GROUP_OUTPUTS sets the number (1 publishes each output on its own).
inline constexpr int kGroupMaxOutputs = 64;
inline constexpr int kGroupWindowMs = 5;
// At most: 36 * 36 names of the extension counter share one in-progress name.
inline constexpr int kGroupOutputsLimit = 1000;

void startPublishing(PassState& pass);
// Publishes the waiting group (see publishGroup) and closes the journal.
void endPublishing(PassState& pass);

// Whether the next conversion may join a group: a journaled output of a
// mapping without a record store whose names are new each time.
bool groupsOutputs(const PassState& pass);
// Makes the waiting group durable and published, then disposes of its
// inputs: the outputs' data and names reach the disk in one file-system
// sync, the journal's records in one sync, the final names in one sync of
// each target folder; only then is any input deleted.  A sync that fails
// deletes no input of the group; each is logged.
void publishGroup(PassState& pass);
// Publishes the group when it is full or old enough.
void publishGroupIfDue(PassState& pass);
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
