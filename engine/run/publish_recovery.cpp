#include "engine/run/publish_recovery.h"

#include <algorithm>
#include <charconv>

#include "engine/output/output_naming.h"
#include "engine/output/waiting_output.h"
#include "engine/run/pass_state.h"
#include "engine/run/run_loop.h"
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
      if (shapeExt.find_first_of("*?") != std::string_view::npos) return false;
      return pf::equalsIgnoreCase(ext, shapeExt);
    default:
      return false;
  }
}

void startPublishing(PassState& pass) {
  pass.publishing.held.clear();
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

void endPublishing(PassState& pass) { pass.publishing.journal.close(); }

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
