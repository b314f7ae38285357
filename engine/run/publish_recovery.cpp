#include "engine/run/publish_recovery.h"

#include <algorithm>
#include <charconv>

#include "engine/output/output_naming.h"
#include "engine/output/waiting_output.h"
#include "engine/run/pass_state.h"
#include "engine/run/run_loop.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace morv {
namespace {

namespace pf = platform;

bool keepsDatabase(const PassState& pass) { return !pass.mapping.formatBlock.noDb(); }

// Splits a file name at its last '.'.
void splitName(std::string_view name, std::string_view* base, std::string_view* ext,
               bool* hasExt) {
  const std::size_t dot = name.rfind('.');
  *hasExt = dot != std::string_view::npos;
  *base = *hasExt ? name.substr(0, dot) : name;
  *ext = *hasExt ? name.substr(dot + 1) : std::string_view();
}

void hold(PassState& pass, const std::string& inputPath) { pass.publishing.held.push_back(inputPath); }

// Whether the row commit of `entry` reached the table.  False with `*known`
// cleared when the table cannot tell now.
bool rowCommitted(PassState& pass, const JournalEntry& entry, bool* known) {
  *known = true;
  if (entry.row == 0 || entry.committed) return true;
  if (!keepsDatabase(pass)) {
    *known = false;
    return false;
  }
  if (!pass.store.isOpen() &&
      !succeeded(pass.store.openTable(pass.settings.mappingPath, pass.settings, pass.log))) {
    *known = false;
    return false;
  }
  bool landed = false;
  if (!succeeded(pass.store.rowShowsCommit(RecordStore::CommitMark{entry.row, entry.digest},
                                           &landed))) {
    *known = false;
    return false;
  }
  return landed;
}

// Finishes one entry a previous run left open.  True when it is done with.
bool finishEntry(PassState& pass, const JournalEntry& entry) {
  bool known = true;
  const bool committed = rowCommitted(pass, entry, &known);
  if (!known) {
    pass.log.stamped(pf::withLastSystemError(
        "Row of an interrupted run cannot be checked, input held: " + entry.inputPath));
    hold(pass, entry.inputPath);
    return false;
  }
  if (pf::fileExists(entry.progressPath)) {
    if (committed) {
      PendingPublish pending;
      pending.active = true;
      pending.progressPath = entry.progressPath;
      pending.target = entry.finalPath;
      pending.dontOverwrite = entry.dontOverwrite;
      if (!publishPending(conversionContext(pass), &pending, /*syncFolder=*/true)) {
        pass.log.stamped(pf::withLastSystemError(
            "Output of an interrupted run cannot be published, input held: " +
            entry.progressPath));
        hold(pass, entry.inputPath);
        return false;
      }
      pass.log.stamped(pass.output.outputPath.empty()
                           ? "Output of an interrupted run dropped (name taken): " +
                                 entry.progressPath
                           : "Output of an interrupted run published: " + pass.output.outputPath);
    } else if (pf::deleteFile(entry.progressPath).isOk()) {
      pass.log.stamped("Unfinished output of an interrupted run removed: " + entry.progressPath);
    } else {
      pass.log.stamped(pf::withLastSystemError(
          "Unfinished output of an interrupted run cannot be removed: " + entry.progressPath));
    }
  }
  InputIdentity now;
  const bool same = identifyInput(entry.inputPath, &now) && now == entry.identity;
  if (!same) return true;  // disposed of, or a new file under the old name
  if (!committed) {
    pass.log.stamped("Input of an interrupted run converted again (its row is not stored): " +
                     entry.inputPath);
    return true;
  }
  if (!entry.disposeInput) return true;  // kept by its rules, as the run would have
  if (pf::deleteFile(entry.inputPath).isOk()) {
    pass.log.stamped("Input of an interrupted run disposed of, its output is out: " +
                     entry.inputPath);
    return true;
  }
  pass.log.stamped(pf::withLastSystemError("Input not deleted, held: " + entry.inputPath));
  hold(pass, entry.inputPath);
  return false;
}

// In-progress outputs that no journal entry claims: a run ended before its
// output was complete, so its input is still there and is converted again.
// Only a single engine instance does this (with /B another engine may be
// writing into the same folder), and never with a combined output, whose
// leftover the conversion publishes itself.
void removeStrayOutputs(PassState& pass) {
  const RunSettings& settings = pass.settings;
  const FormatBlock& format = pass.mapping.formatBlock;
  if (!settings.instanceSuffix.empty() || settings.outputNaming == kNamingNone ||
      settings.outputPath.empty() || format.groupOutputFiles(InputSet::kPrimary) ||
      format.groupOutputFiles(InputSet::kSecondary)) {
    return;
  }
  const std::string folder = pf::folderOf(settings.outputPath);
  std::vector<pf::FindEntry> entries;
  if (!pf::findFiles(folder + "*#*", &entries).isOk()) return;  // nothing to look at
  for (const pf::FindEntry& e : entries) {
    if (e.isFolder || !isStrayOutputName(e.name, settings.outputPath, settings.outputNaming,
                                         settings.namingNameLast, settings.namingExtFirst)) {
      continue;
    }
    const std::string path = folder + e.name;
    if (pf::deleteFile(path).isOk()) {
      pass.log.stamped("Unfinished output of an interrupted run removed: " + path);
    } else {
      pass.log.stamped(
          pf::withLastSystemError("Unfinished output of an interrupted run cannot be removed: " +
                                  path));
    }
  }
}

}  // namespace

bool isStrayOutputName(std::string_view name, std::string_view outputPath, int naming,
                       char nameLast, char extFirst) {
  char a = '\0', b = '\0';
  const std::string shapePath = inProgressPath(outputPath, nameLast, extFirst, &a, &b);
  const std::string shape = pf::fileNameOf(shapePath);
  std::string_view shapeBase, shapeExt, base, ext;
  bool shapeHasExt = false, hasExt = false;
  splitName(shape, &shapeBase, &shapeExt, &shapeHasExt);
  splitName(name, &base, &ext, &hasExt);
  if (hasExt != shapeHasExt || base.empty() || base.back() != '#') return false;
  if (hasExt && (ext.empty() || ext.front() != '#')) return false;
  switch (naming) {
    case kNamingFixed:
      return pf::equalsIgnoreCase(name, shape);
    case kNamingExtension:
      // the counter changes the extension: the name stays
      return pf::equalsIgnoreCase(base, shapeBase);
    case kNamingName:
      // a new name each time: the extension stays
      if (pf::extensionOf(outputPath).find_first_of("*?") != std::string::npos) return false;
      return pf::equalsIgnoreCase(ext, shapeExt);
    default:
      return false;
  }
}

void startPublishing(PassState& pass) {
  pass.publishing.held.clear();
  pass.publishing.group.clear();
  pass.publishing.groupMax = kGroupMaxOutputs;
  const std::string groupText = pf::environmentValue("MORV_GROUP_OUTPUTS");
  if (!groupText.empty()) {
    int n = 0;
    auto r = std::from_chars(groupText.data(), groupText.data() + groupText.size(), n);
    if (r.ec == std::errc() && r.ptr == groupText.data() + groupText.size() && n >= 1) {
      pass.publishing.groupMax = std::min(n, kGroupOutputsLimit);
    } else {
      pass.log.stamped("MORV_GROUP_OUTPUTS is not a number of outputs, groups stay at " +
                       std::to_string(kGroupMaxOutputs));
    }
  }
  const std::string path =
      PublishJournal::pathFor(pass.settings.mappingPath, pass.settings.instanceSuffix);
  std::vector<JournalEntry> entries;
  if (!pass.publishing.journal.open(path, pass.settings.mappingPath, pass.log, &entries)) {
    // logged by the journal: outputs are published as they are made
    pass.log.stamped("Publishing without a journal: " + path);
  }
  for (const JournalEntry& entry : entries) {
    // an entry left open is looked at again by the next start
    if (finishEntry(pass, entry)) (void)pass.publishing.journal.done(entry.seq);
  }
  pass.output.outputPath.clear();
  removeStrayOutputs(pass);
}

void endPublishing(PassState& pass) {
  publishGroup(pass);
  pass.publishing.journal.close();
}

bool groupsOutputs(const PassState& pass) {
  // Outputs wait side by side under their in-progress names, which must
  // differ: the extension counter's names do for more outputs than a group
  // holds (the in-progress mark takes the first of three base-36 digits);
  // new unique names differ mostly in their last character, which the mark
  // takes, so they are published one by one.
  return pass.publishing.groupMax > 1 && pass.publishing.journal.isOpen() &&
         pass.settings.outputNaming == kNamingExtension && !keepsDatabase(pass);
}

namespace {

using Waiting = PublishingState::Waiting;

// Nothing of the group is published: each output goes, each input stays.
void dropGroup(PassState& pass, std::vector<Waiting>& group, std::string_view why) {
  const std::string error = pf::withLastSystemError("");  // what failed, for every line
  for (Waiting& w : group) {
    cancelPending(&w.pending);
    if (w.entry.seq != 0) (void)pass.publishing.journal.done(w.entry.seq);
    pass.log.stamped(std::string(why) + w.entry.inputPath + error);
    ++pass.run.counts.kept;
  }
  group.clear();
}

// The group's outputs and their names on the disk: one sync of the file
// system, or, where there is none, each file and each folder.
bool syncOutputs(const std::vector<Waiting>& group) {
  if (pf::syncFileSystem(pf::folderOf(group.front().pending.progressPath)).isOk()) return true;
  std::vector<std::string> folders;
  for (const Waiting& w : group) {
    pf::File f;
    if (!pf::File::open(w.pending.progressPath, pf::Access::kReadWrite, pf::Share::kReadWrite,
                        pf::Disposition::kOpenExisting, &f)
             .isOk() ||
        !f.sync().isOk()) {
      return false;
    }
    (void)f.close();  // the data is synced
    const std::string folder = pf::folderOf(w.pending.progressPath);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const std::string& folder : folders) {
    if (!pf::syncFolder(folder).isOk()) return false;
  }
  return true;
}

}  // namespace

void publishGroup(PassState& pass) {
  std::vector<Waiting> group = std::move(pass.publishing.group);
  pass.publishing.group.clear();
  if (group.empty()) return;
  PublishJournal& journal = pass.publishing.journal;
  platform::clearLastSystemError();
  if (!syncOutputs(group)) {
    dropGroup(pass, group, "Output not made durable, input kept: ");
    return;
  }
  for (Waiting& w : group) {
    if (!journal.begin(&w.entry, /*sync=*/false)) w.entry.seq = 0;
  }
  if (!journal.sync() ||
      std::any_of(group.begin(), group.end(), [](const Waiting& w) { return w.entry.seq == 0; })) {
    dropGroup(pass, group, "Output not published (journal not written), input kept: ");
    return;
  }
  // The final names; each target folder is synced once for the group.
  std::vector<std::string> folders;
  std::vector<bool> published(group.size(), false);
  for (std::size_t i = 0; i < group.size(); ++i) {
    Waiting& w = group[i];
    const std::string target = w.pending.target;
    if (!publishPending(conversionContext(pass), &w.pending, /*syncFolder=*/false)) {
      // It waits under its in-progress name; the next start publishes it.
      pass.log.stamped(pf::withLastSystemError("Output not published, input kept: " +
                                               w.entry.inputPath));
      ++pass.run.counts.kept;
      continue;
    }
    published[i] = true;
    const std::string folder = pf::folderOf(target);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const std::string& folder : folders) {
    if (!pf::syncFolder(folder).isOk()) {
      // The names may not be on the disk: no input of the group goes.  The
      // entries stay open; the next start finishes them.
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (published[i]) {
          pass.log.stamped(pf::withLastSystemError("Output not made durable, input kept: " +
                                                   group[i].entry.inputPath));
          ++pass.run.counts.kept;
        }
      }
      return;
    }
  }
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (!published[i]) continue;
    const JournalEntry& e = group[i].entry;
    if (e.disposeInput && !pf::deleteFile(e.inputPath).isOk() && pf::fileExists(e.inputPath)) {
      pass.log.stamped(pf::withLastSystemError("Input not deleted: " + e.inputPath));
    }
    // an entry left open only makes the next start look at it again
    (void)journal.done(e.seq);
  }
}

void publishGroupIfDue(PassState& pass) {
  const PublishingState& p = pass.publishing;
  if (p.group.empty()) return;
  const std::uint32_t age = pf::tickCount() - p.groupStartTick;
  if (static_cast<int>(p.group.size()) >= p.groupMax || age >= static_cast<std::uint32_t>(kGroupWindowMs)) {
    publishGroup(pass);
  }
}

bool inputHeld(const PassState& pass, std::string_view inputPath) {
  return std::any_of(pass.publishing.held.begin(), pass.publishing.held.end(),
                     [&](const std::string& p) { return pf::equalsIgnoreCase(p, inputPath); });
}

int minimumCpuPauseMs(bool* valid) {
  *valid = true;
  const std::string text = pf::environmentValue("MORV_MIN_CPU_PAUSE_MS");
  if (text.empty()) return kMinimumCpuSleepMs;
  int ms = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || ms < 0) {
    *valid = false;
    return kMinimumCpuSleepMs;
  }
  return std::min(ms, kMaxCpuPauseMs);
}

}  // namespace morv
