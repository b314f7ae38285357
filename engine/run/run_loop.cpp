// The run loop: listing, taking inputs, one input through its stages, the
// general pass, the combined output and the end of run.
#include "engine/run/run_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/input/input_reader.h"
#include "engine/output/output_naming.h"
#include "engine/output/publish_journal.h"
#include "engine/output/waiting_output.h"
#include "engine/rules/field_table.h"
#include "engine/run/disposition.h"
#include "engine/run/end_of_run.h"
#include "engine/run/input_listing.h"
#include "engine/run/window_messages.h"
#include "engine/transform/dates.h"
#include "engine/transform/rule_files.h"
#include "engine/transform/variables.h"
#include "mapping/layout.h"
#include "mapping/mapping_file.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/window.h"

namespace morv {

namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

using platform::startsWithIgnoreCase;

// The general pass and the return from it reload only the start of the
// global options.
constexpr std::size_t kReloadGlobalLength = 240;
// A block the run asks for once before the first input; without it the run
// goes on and the log says so.
constexpr std::size_t kRunMemoryProbe = 7781;

InputSet sideSet(const PassState& pass) {
  return pass.settings.activeSide == Side::kOutbound ? InputSet::kSecondary : InputSet::kPrimary;
}

bool outbound(const PassState& pass) { return pass.settings.activeSide == Side::kOutbound; }

bool keepsDatabase(const PassState& pass) { return !pass.mapping.formatBlock.noDb(); }

bool multiRecord(const PassState& pass) {
  return pass.mapping.formatBlock.inputIsMultipleRecords(sideSet(pass));
}

void errorLog(std::string_view inputPath, std::string_view text) {
  // ERROR.LOG is a record for people; a line it cannot take changes nothing
  (void)appendCapped(errorLogPath(inputPath), text, CapMode::kOpenOrCreate);
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// ---------------------------------------------------------------------------
// The update-all walk converts through this callback.

struct WalkContext {
  PassState* pass;
  const EngineHooks* hooks;
  std::string inputPath;
  bool outputFailed = false;
};

int convertCurrentRow(void* context) {
  auto* walk = static_cast<WalkContext*>(context);
  int r = walk->hooks->convert(*walk->pass, walk->inputPath, ConvertRequest{});
  if (walk->pass->output.outputFailed) {
    walk->outputFailed = true;
    return -1;  // ends the walk: this row's output was not written
  }
  return r;
}

// A field rule of this conversion named a general mapping: the run loop
// passes the same input through it next.
bool generalPassPending(const PassState& pass) {
  return !pass.run.generalPass && keepsDatabase(pass) && !pass.output.generalMappingName.empty();
}

bool keepRuleHolds(const PassState& pass) {
  return pass.output.conditionFlag && pass.run.keepRelatedInput;
}

using platform::withLastSystemError;

void keepAfterFailedOutput(PassState& pass, std::string_view inputPath) {
  if (pass.run.piecesPending != 0) return;  // the loop keeps the whole input
  pass.log.stamped(withLastSystemError("Output not written, input kept: " + std::string(inputPath)));
  ++pass.run.counts.kept;
}

// A record piece that its conversion kept (a keep flag, a discarded output,
// a rule that stops deletion) would be overwritten by the next piece, and
// the input is deleted after its last piece: the piece becomes an input of
// its own beside the input, under a new unique name with the input's
// extension, for the next run.
void keepPiece(PassState& pass, std::string_view inputPath, std::string_view piece) {
  const std::string kept = uniqueOutputName(inputPath, /*dateStamp=*/false);
  if (!kept.empty() && moveFileOrCopy(piece, kept).isOk()) {
    pass.log.stamped("Record kept as: " + kept);
  } else {
    pass.log.stamped("Record cannot be kept: " + std::string(piece));
  }
}

// Sets an input aside (key modes 3 and 4): its ".TIF" companion first, then
// the input; each is disposed of only once its copy exists.
void setInputAside(PassState& pass, std::string_view mappingPath, std::string_view inputPath) {
  const std::string companion = withExtension(inputPath, "TIF");
  if (platform::fileExists(companion)) {
    // disposeInput logs an input it cannot delete
    if (setAside(mappingPath, companion)) (void)disposeInput(pass, companion);
  }
  if (setAside(mappingPath, inputPath)) {
    (void)disposeInput(pass, inputPath);  // disposeInput logs an input it cannot delete
    ++pass.run.counts.setAside;
  } else {
    pass.log.stamped("Cannot set aside, input kept: " + std::string(inputPath));
    ++pass.run.counts.kept;
  }
}

// A reader that could not read the input: damage sends it to "InBad!"; a
// passing failure (the system failed to read it, its content may be fine)
// leaves it in place for the next run, logged with the error.
// Logs "<why> left in place: <input>" (with the system's error) while the
// input is still there.
void logLeftInPlace(PassState& pass, std::string_view why, std::string_view inputPath) {
  if (!platform::fileExists(inputPath)) return;
  pass.log.stamped(withLastSystemError(std::string(why) + " left in place: " +
                                       std::string(inputPath)));
  ++pass.run.counts.kept;
}

// Moves the input into "InBad!" for someone to look at, and logs
// "<why> moved to InBad!: <input>", or that it stayed.
void sendToBad(PassState& pass, std::string_view why, std::string_view inputPath) {
  if (moveToBad(pass, inputPath)) {
    pass.log.stamped(std::string(why) + " moved to " + std::string(kBadFolderName) + ": " +
                     std::string(inputPath));
    ++pass.run.counts.unreadable;
  } else {
    logLeftInPlace(pass, why, inputPath);
  }
}

void refuseInput(PassState& pass, std::string_view inputPath, ReadOutcome outcome) {
  if (outcome == ReadOutcome::kFailedNow) {
    logLeftInPlace(pass, "Input not read,", inputPath);
  } else {
    sendToBad(pass, "Input not read,", inputPath);
  }
}

std::string keyValuesLine(const KeyTable& keys) {
  std::string line = "  Key: ";
  bool first = true;
  for (const KeySlot& slot : keys.slots) {
    if (slot.empty()) break;
    if (!first) line += '-';
    line += slot.value;
    first = false;
  }
  return line;
}

// A conversion that reports nothing converted either dropped an empty input
// (deleted it) or could not run at all (input or field list unreadable, no
// memory).  Neither has anything to store; an input that is still there was
// not converted and stays for the next run rather than being deleted as if
// it had been.
bool conversionDidNotRun(PassState& pass, int result, std::string_view inputPath) {
  if (result != kConvertNothing) return false;
  if (platform::fileExists(inputPath) && pass.run.piecesPending == 0) {
    pass.log.stamped(withLastSystemError("Input not converted, kept: " + std::string(inputPath)));
    ++pass.run.counts.kept;
  }
  return true;
}

int convertFirst(PassState& pass, const EngineHooks& hooks, std::string_view inputPath) {
  ConvertRequest request;
  request.convertFirst = true;
  // The conversion runs only for its outputs: every row operation is a no-op.
  pass.store.setWritingSuspended(true);
  const int r = hooks.convert(pass, inputPath, request);
  pass.store.setWritingSuspended(false);
  if (pass.stopRequested) return 0;
  if (pass.output.discardOutput) {
    // a discarded output left behind is only a spare copy
    if (!pass.output.outputPath.empty()) (void)platform::deleteFile(pass.output.outputPath);
    return 0;
  }
  if (pass.output.outputFailed) {
    keepAfterFailedOutput(pass, inputPath);
    return 0;
  }
  if (conversionDidNotRun(pass, r, inputPath)) return 0;
  // disposeInput logs an input it cannot delete
  if (!keepRuleHolds(pass)) (void)disposeInput(pass, inputPath);
  return 0;
}

// Whether this conversion's output goes through the publishing journal: a
// plain input (no record pieces, no combined output, not the general pass)
// while the journal is usable.
bool journaled(const PassState& pass) {
  return pass.publishing.journal.isOpen() && pass.run.piecesPending == 0 &&
         !pass.run.generalPass && !pass.run.combinedOpen && !pass.output.combinedInUse &&
         !pass.mapping.formatBlock.groupOutputFiles(sideSet(pass));
}

// What the loop will do with the input once its output is out: delete it
// (unless a keep flag holds it).  Mirrors the branches of convertAndCommit.
bool inputWillBeDeleted(const PassState& pass, bool mappers) {
  if (pass.output.fileExistStop || generalPassPending(pass) || mappers || keepRuleHolds(pass)) {
    return false;
  }
  const DispositionFlags& flags = pass.disposition;
  return !flags.keepOnce && !pass.settings.newerThanLastRun && !flags.keepByRule[0] &&
         !flags.keepByRule[1];
}

// Drops the output the conversion left waiting; with a journal entry open,
// closes it (nothing of it was published).
void dropWaiting(PassState& pass, JournalEntry* entry) {
  cancelPending(&pass.output.pending);
  if (entry != nullptr && entry->seq != 0) {
    // an entry left open only makes the next start check it
    (void)pass.publishing.journal.done(entry->seq);
    entry->seq = 0;
  }
}

// The output waits under its in-progress name: the journal's B record goes
// to the disk before the row is committed or the output published.  False
// when the journal cannot take it (the output is dropped, the input kept).
bool beginJournal(PassState& pass, std::string_view inputPath, bool rowExpected, bool mappers,
                  JournalEntry* entry) {
  const PendingPublish& pending = pass.output.pending;
  entry->inputPath.assign(inputPath);
  entry->progressPath = pending.progressPath;
  entry->finalPath = pending.target;
  entry->dontOverwrite = pending.dontOverwrite;
  entry->disposeInput = inputWillBeDeleted(pass, mappers);
  RecordStore::CommitMark mark;
  if (rowExpected && pass.store.pendingCommitMark(&mark)) {
    entry->row = mark.row;
    entry->digest = mark.digest;
  }
  // The in-progress file's name is made durable first: once the journal
  // names it, a missing in-progress file means the output was published.
  if (identifyInput(inputPath, &entry->identity) &&
      platform::syncFolder(platform::folderOf(pending.progressPath)).isOk() &&
      pass.publishing.journal.begin(entry, true)) {
    return true;
  }
  entry->seq = 0;
  dropWaiting(pass, nullptr);
  pass.log.stamped(withLastSystemError("Output not published (journal not written), input kept: " +
                                       std::string(inputPath)));
  ++pass.run.counts.kept;
  return false;
}

// The waiting output of an input without a row joins the group to be
// published.  Returns 1 (converted), or 0 when the input cannot be told
// apart later (its output is dropped and it waits).
int joinGroup(PassState& pass, std::string_view inputPath, bool mappers) {
  PublishingState::Waiting w;
  JournalEntry& e = w.entry;
  e.inputPath.assign(inputPath);
  e.progressPath = pass.output.pending.progressPath;
  e.finalPath = pass.output.pending.target;
  e.dontOverwrite = pass.output.pending.dontOverwrite;
  e.disposeInput = inputWillBeDeleted(pass, mappers);
  // The keep-once flag holds this one input, as a disposal would use it up.
  if (!mappers && !keepRuleHolds(pass)) pass.disposition.keepOnce = false;
  if (!identifyInput(inputPath, &e.identity)) {
    dropWaiting(pass, nullptr);
    logLeftInPlace(pass, "Input not identified,", inputPath);
    return 0;
  }
  w.pending = std::move(pass.output.pending);
  pass.output.pending = PendingPublish{};
  if (pass.publishing.group.empty()) pass.publishing.groupStartTick = platform::tickCount();
  pass.publishing.group.push_back(std::move(w));
  if (static_cast<int>(pass.publishing.group.size()) >= pass.publishing.groupMax) publishGroup(pass);
  return 1;
}

int convertAndCommit(PassState& pass, const EngineHooks& hooks, std::string_view inputPath,
                     bool newRow) {
  pass.output.deferPublish = journaled(pass);
  pass.output.syncWithGroup = pass.output.deferPublish && groupsOutputs(pass);
  pass.output.pending = PendingPublish{};
  int r = hooks.convert(pass, inputPath, ConvertRequest{});
  pass.output.deferPublish = false;
  const bool grouped = pass.output.syncWithGroup;
  pass.output.syncWithGroup = false;
  JournalEntry entry;
  if (pass.output.pending.active &&
      (pass.output.discardOutput || pass.stopRequested || pass.output.outputFailed || r < 0 ||
       (pass.output.fileExistStop && !outbound(pass)))) {
    // Nothing of it was published: the waiting output goes, and with it
    // the name the run loop would delete below.
    dropWaiting(pass, nullptr);
    pass.output.outputPath.clear();
  }
  if (pass.output.discardOutput) {
    // a discarded output left behind is only a spare copy
    if (!pass.output.outputPath.empty()) (void)platform::deleteFile(pass.output.outputPath);
    return 1;
  }
  if (pass.stopRequested) return 0;
  if (pass.output.outputFailed) {
    keepAfterFailedOutput(pass, inputPath);
    return 0;
  }
  if (conversionDidNotRun(pass, r, inputPath)) {
    dropWaiting(pass, nullptr);
    return 0;
  }
  if (r >= 0) {
    // The store logs a row it cannot add or write; a missing TIMESTAMP
    // column only means no stamp.
    (void)pass.store.stampTime();
    const bool rowExpected = pass.store.isOpen() && !pass.store.noRecord() &&
                             !pass.store.writingSuspended() && pass.store.hasCurrentRow();
    const bool mappers = outbound(pass) &&
                         pass.mapping.formatBlock.generateMappersForOrderkor(sideSet(pass)) &&
                         !pass.run.generalPass;
    if (pass.output.pending.active && grouped && !rowExpected && !pass.output.fileExistStop) {
      // The output joins the group; the group's publishing disposes of the
      // input (see publishGroup).
      return joinGroup(pass, inputPath, mappers);
    }
    if (pass.output.pending.active &&
        !beginJournal(pass, inputPath, rowExpected, mappers, &entry)) {
      return 0;
    }
    StoreResult stored = StoreResult::kOk;
    if (newRow) {
      if (!pass.store.noRecord()) stored = pass.store.commitNewRow(pass.log);
    } else {
      stored = pass.store.noteUpdate(pass.log);
    }
    const StoreResult flushed = pass.store.flush();
    // A row that did not reach the table keeps its input for the next run.
    if (rowExpected && (!succeeded(stored) || !succeeded(flushed))) {
      dropWaiting(pass, &entry);
      pass.log.stamped(withLastSystemError("Row not stored, input kept: " + std::string(inputPath)));
      ++pass.run.counts.kept;
      return 0;
    }
    if (entry.seq != 0) {
      // A lost C record is made up for by the row's image at the next start.
      if (entry.row != 0) (void)pass.publishing.journal.committed(entry.seq);
      if (!publishPending(conversionContext(pass), &pass.output.pending, /*syncFolder=*/true)) {
        // The row is in: the output must not be made again.  It waits under
        // its in-progress name, and the next start publishes it.
        pass.log.stamped(withLastSystemError("Output not published, input kept: " +
                                             std::string(inputPath)));
        ++pass.run.counts.kept;
        return 1;
      }
    }
    if (pass.output.fileExistStop) {
      if (!outbound(pass) && !pass.output.outputPath.empty()) {
        // a discarded output left behind is only a spare copy
        (void)platform::deleteFile(pass.output.outputPath);
      }
    } else if (generalPassPending(pass)) {
      // The general pass reads this input next and disposes of it; should it
      // not run, the input goes as this conversion would have let it go.
      pass.run.disposalDeferred = !mappers && !keepRuleHolds(pass);
    } else if (!mappers && !keepRuleHolds(pass)) {
      (void)disposeInput(pass, inputPath);  // disposeInput logs an input it cannot delete
    }
    // an entry left open only makes the next start look at it again
    if (entry.seq != 0) (void)pass.publishing.journal.done(entry.seq);
    // Here the inbound side would write the flag file of the "Siemens
    // Inbound Ouput FLAG Directory" option for pass.output.outputPath.  That
    // flag file belongs to the output templates, which do not write it yet;
    // when they do, this is its call site.
    return 1;
  }
  if (r == kConvertConditionKeep) pass.disposition.keepOnce = true;
  // disposeInput logs an input it cannot delete
  if (!keepRuleHolds(pass)) (void)disposeInput(pass, inputPath);
  return 0;
}

// The not-found branch of the key decision.
int notFound(PassState& pass, const EngineHooks& hooks, std::string_view mappingPath,
             std::string_view inputPath, bool skipOutboundCheck) {
  const int keyMode = pass.settings.keyMode;
  const bool db = keepsDatabase(pass);
  if (keyMode == kKeyModeU && !outbound(pass)) {
    setInputAside(pass, mappingPath, inputPath);
    return 0;
  }
  if (!skipOutboundCheck && db && keyMode != kKeyModeDefault && outbound(pass)) {
    if (keyMode == kKeyModeR || keyMode == kKeyModeU) {
      setInputAside(pass, mappingPath, inputPath);
    } else {
      (void)disposeInput(pass, inputPath);  // disposeInput logs an input it cannot delete
    }
    return 0;
  }
  if (pass.settings.convertBeforeKey) return convertFirst(pass, hooks, inputPath);
  bool newRow = false;
  if (db) {
    const std::string key = trimmed(pass.store.compositeKey());
    if (!pass.mapping.formatBlock.ifNotFoundDontAddContinue(sideSet(pass))) {
      if (key.empty() && keyMode != kKeyModeDefault) {
        (void)disposeInput(pass, inputPath);  // disposeInput logs an input it cannot delete
        return 0;
      }
      if (!pass.store.noRecord()) {
        (void)pass.store.startNewRow();  // without a row, writes and the commit are skipped
        newRow = true;
      }
    } else {
      pass.store.setNoRecord(true);
      newRow = true;
    }
    if (keyMode != kKeyModeDefault && outbound(pass)) {
      errorLog(inputPath, ">>> Can't find key");
      errorLog(inputPath, key);
      if (key.empty()) {
        (void)disposeInput(pass, inputPath);  // disposeInput logs an input it cannot delete
        return 0;
      }
    }
  }
  return convertAndCommit(pass, hooks, inputPath, newRow || !db);
}

// ---------------------------------------------------------------------------
// General pass

int generalPass(PassState& pass, const EngineHooks& hooks, std::string_view inputPath, int layout) {
  const std::string name = pass.output.generalMappingName.substr(0, kGeneralMappingNameMax);
  pass.output.generalMappingName.clear();
  const std::string original = pass.settings.mappingPath;
  std::string folder = platform::folderOf(original);
  if (folder.empty()) folder = ".\\";
  // The name is a folder below "KORDB": a name that would lead elsewhere
  // is not followed.
  const bool plainName = !name.empty() && name != "." && name != ".." &&
                         name.find_first_of("\\/:") == std::string::npos;
  const std::string general =
      plainName ? folder + "KORDB\\" + name + "\\DIRIRU.ZOR" : std::string();

  pass.store.close();
  // unreadable companions show when the general mapping loads
  if (plainName) (void)UnpackCompanions(general);
  int result = 0;
  const bool deferred = pass.run.disposalDeferred;
  pass.run.disposalDeferred = false;
  bool ran = false;
  if (!plainName) {
    pass.log.stamped("General mapping name not usable: " + name);
  } else if (!platform::fileExists(general)) {
    pass.log.stamped("General mapping not found: " + general);
  } else {
    // the table state is read again by checkTable below
    (void)LoadMappingHeader(pass.mapping, general, kReloadGlobalLength);
    // The general mapping's own FF_ variables (a missing file is an absent one).
    (void)LoadFileVariables(pass.mapping.variables, general);
    if (BuildFieldTable(pass.mapping) < 0) {
      pass.run.endRun = true;
    } else {
      if (RecordStore::checkTable(general, pass.settings) == TableState::kMissing) {
        (void)pass.store.createTable(general, pass.settings, pass.log);  // logged; the open fails
      }
      (void)pass.store.openTable(general, pass.settings, pass.log);  // logged; rows are skipped
      const int naming = pass.settings.outputNaming;
      const bool keepRelated = pass.run.keepRelatedInput;
      pass.settings.outputNaming = kNamingNone;
      pass.run.keepRelatedInput = RulesKeepRelatedInput(pass.mapping);
      pass.run.generalPass = true;
      result = runInput(pass, hooks, general, inputPath, layout);
      ran = true;
      pass.run.generalPass = false;
      pass.settings.outputNaming = naming;
      pass.run.keepRelatedInput = keepRelated;
    }
  }
  // The first conversion succeeded and left the input to the general pass;
  // when that could not run, the input is disposed of as it would have been.
  if (deferred && !ran) (void)disposeInput(pass, inputPath);
  pass.output.generalMappingName.clear();
  pass.store.close();
  // the original mapping loaded at start-up; its state is known
  (void)LoadMappingHeader(pass.mapping, original, kReloadGlobalLength);
  (void)LoadFileVariables(pass.mapping.variables, original);  // back to this mapping's FF_ variables
  // built from the same mapping at start-up, so it builds again
  (void)BuildFieldTable(pass.mapping);
  // Both log or leave an empty key table and a closed store, which skip rows.
  if (keepsDatabase(pass)) (void)pass.store.openTable(original, pass.settings, pass.log);
  (void)pass.store.loadKeyTable(original, pass.mapping);  // empty keys: the lookup says so
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------

EngineHooks engineHooks() {
  EngineHooks hooks;
  hooks.readInput = [](PassState& p, int layout, std::string_view in) {
    return ReadInputLayout(readerContext(p), layout, in);
  };
  hooks.splittingActive = [](const PassState& p) {
    return SplittingActive(p.mapping);
  };
  hooks.splitNextRecord = [](PassState& p, std::string_view in, std::string_view rec,
                             std::int64_t* off, std::string* head) {
    return SplitNextRecord(readerContext(p), in, rec, off, head);
  };
  hooks.rewriteAstm = [](PassState& p, std::string_view in) {
    return RewriteAstmInput(readerContext(p), in);
  };
  hooks.convertUnicode = [](PassState& p, std::string_view in) {
    return ConvertUnicodeInput(readerContext(p), in);
  };
  hooks.convert = [](PassState& p, std::string_view in, const ConvertRequest& r) {
    return convertInput(conversionContext(p), in, r);
  };
  hooks.openCombined = [](PassState& p) { return openCombinedOutput(conversionContext(p)); };
  // The count placeholders get the inputs converted into this combined
  // output (with one combined output per input, that input's records).
  hooks.finishCombined = [](PassState& p) {
    return finishCombinedOutput(conversionContext(p),
                                p.run.convertedCount - p.run.combinedCountBase);
  };
  return hooks;
}

bool RulesKeepRelatedInput(MappingContext& ctx) {
  MappingFile mapping;
  MappingDiagnostics diag;
  if (!MappingFile::load(ctx.mappingPath, &mapping, &diag)) return false;
  if (!ctx.ruleFile.load(ctx.rulePath())) return false;
  static constexpr std::string_view kFamily = "OUTPUTRELATEDINPUTFILE";
  static constexpr std::string_view kIfExist = "IFEXIST";
  const InputSet set = ctx.activeSet();
  for (const FieldRecord& field : mapping.fields()) {
    const std::uint32_t offset = field.ruleListOffset(set);
    if (offset == 0) continue;
    for (const ResolvedRule& rule : ctx.ruleFile.list(offset)) {
      if (!startsWithIgnoreCase(rule.key, kFamily)) continue;
      const std::string_view rest = std::string_view(rule.key).substr(kFamily.size());
      for (std::size_t at = 0; at + kIfExist.size() <= rest.size(); ++at) {
        if (platform::equalsIgnoreCase(rest.substr(at, kIfExist.size()), kIfExist)) return true;
      }
    }
  }
  return false;
}

namespace {

// A fresh key table for every input: an update-all lookup removes or moves
// key slots, and a later input must not be looked up without them.  The
// per-input store flags start cleared.
bool resetForInput(PassState& pass, std::string_view mappingPath, std::string_view inputPath) {
  if (!succeeded(pass.store.loadKeyTable(mappingPath, pass.mapping)) && keepsDatabase(pass) &&
      pass.store.isOpen()) {
    // Without its keys the input's row cannot be found or added.
    pass.log.stamped(withLastSystemError("Keys not read, input kept: " + std::string(inputPath)));
    ++pass.run.counts.kept;
    return false;
  }
  pass.store.setNoRecord(false);
  pass.store.setWritingSuspended(false);
  pass.output.generalMappingName.clear();
  // Variables and the rule keep flags belong to one input: a value kept
  // from one patient's message must not reach the next one's output.
  ClearInputVariables(pass.mapping.variables);
  pass.disposition.keepByRule[0] = pass.disposition.keepByRule[1] = false;
  return true;
}

// Read-only inputs, Unicode inputs and the copies of a single-record input
// before conversion.  False when the input was refused.
bool prepareInput(PassState& pass, const EngineHooks& hooks, std::string_view mappingPath,
                  std::string_view inputPath) {
  const InputSet set = sideSet(pass);
  const FormatBlock& format = pass.mapping.formatBlock;
  // a read-only input that stays so is kept, not lost
  if (format.deleteReadOnlyInputs(set)) (void)platform::clearAttributes(inputPath);
  if (format.unicodeInput(set)) {
    const ReadOutcome converted = hooks.convertUnicode(pass, inputPath);
    if (converted != ReadOutcome::kRead) {
      refuseInput(pass, inputPath, converted);
      return false;
    }
  }
  if (!format.inputIsMultipleRecords(set) && format.copyInputFile(set)) {
    // copies are extra deliveries; the input itself is untouched
    (void)makeCopies(mappingPath, inputPath,
                     outbound(pass) ? kCopyInputOutbound : kCopyInputInbound, true);
  }
  return true;
}

// Layouts whose reader locates fields by name or label; for the others the
// rules fetch what they need.
bool layoutLocatesFields(int layout) {
  return layout == kLayoutHl7 || layout == kLayoutNameValue || layout == kLayoutNvpMultipleObx ||
         layout == kLayoutXml || layout == kLayoutDicom || layout == kLayoutAstm;
}

// An input in which the reader found none of the mapped fields is most often
// a mapping with the wrong input layout (HL7 read as name-value) or a file
// that is not what the interface expects: its output can hold no value from
// it.  The log says so; the conversion goes on as the mapping says.
void noteNoFieldFound(PassState& pass, std::string_view inputPath, int layout) {
  if (!layoutLocatesFields(layout)) return;
  for (const FieldTableEntry& e : pass.mapping.fieldTable.entries()) {
    if (e.fieldIndex >= 0 && e.inputPosition >= 0) return;
  }
  pass.log.stamped("No mapped field found in the input (input_layout " + std::to_string(layout) +
                   "): " + std::string(inputPath));
}

// The reader of the layout, then the text-report reader for positioning
// conditions.  False when the input was refused.
bool readInput(PassState& pass, const EngineHooks& hooks, std::string_view inputPath, int layout) {
  const ReadOutcome read = hooks.readInput(pass, layout, inputPath);
  if (read != ReadOutcome::kRead) {
    refuseInput(pass, inputPath, read);
    return false;
  }
  if (layout != kLayoutTextReport && pass.mapping.formatBlock.positioningConditions(sideSet(pass))) {
    // A text-report read that fails leaves those fields unlocated; the main
    // reader has read the input, so the conversion goes on.
    (void)hooks.readInput(pass, kLayoutTextReport, inputPath);
  }
  noteNoFieldFound(pass, inputPath, layout);
  return true;
}

bool updatesAllRows(const PassState& pass, LookupOutcome outcome) {
  return outcome == LookupOutcome::kUpdateAllByFirstKey || outcome == LookupOutcome::kUpdateAllByOtherKey ||
         (outcome == LookupOutcome::kKeyEmpty && pass.store.keys().hasOtherKey());
}

// Converts the input once for every row the key finds.
int updateAllRows(PassState& pass, const EngineHooks& hooks, std::string_view mappingPath,
                  std::string_view inputPath, LookupOutcome outcome) {
  const int keyMode = pass.settings.keyMode;
  const LookupOutcome how =
      outcome == LookupOutcome::kKeyEmpty ? LookupOutcome::kUpdateAllByOtherKey : outcome;
  WalkContext walk{&pass, &hooks, std::string(inputPath)};
  const UpdateAllResult walked = pass.store.updateAll(
      how, pass.mapping, &convertCurrentRow, &walk, keyMode,
      static_cast<int>(pass.settings.activeSide));
  if (walk.outputFailed) {
    keepAfterFailedOutput(pass, inputPath);
    return 0;
  }
  if (walked == UpdateAllResult::kRefused) {
    if (keyMode == kKeyModeR || keyMode == kKeyModeU) {
      setInputAside(pass, mappingPath, inputPath);
    } else {
      (void)disposeInput(pass, inputPath);  // disposeInput logs an input it cannot delete
    }
    return 0;
  }
  if (walked == UpdateAllResult::kUpdated) {
    const bool mappers = pass.mapping.formatBlock.generateMappersForOrderkor(sideSet(pass)) &&
                         !pass.run.generalPass;
    if (generalPassPending(pass)) {
      pass.run.disposalDeferred = !mappers;
    } else if (!mappers) {
      (void)disposeInput(pass, inputPath);  // disposeInput logs an input it cannot delete
    }
    return 1;
  }
  pass.store.setNoRecord(true);
  return notFound(pass, hooks, mappingPath, inputPath, /*skipOutboundCheck=*/true);
}

// The key decision for one row: an empty key, a found row, or none.
int decideByLookup(PassState& pass, const EngineHooks& hooks, std::string_view mappingPath,
                   std::string_view inputPath, LookupOutcome outcome) {
  switch (outcome) {
    case LookupOutcome::kKeyEmpty:
      if (pass.settings.keyMode == kKeyModeR && outbound(pass)) {
        setInputAside(pass, mappingPath, inputPath);
      } else {
        errorLog(inputPath, ">>> Key Is Empty, InputFile:");
        errorLog(inputPath, inputPath);
        // A real message that merely lacks its identifier is kept for
        // someone to look at, never deleted.
        sendToBad(pass, "Key is empty, input", inputPath);
      }
      return 0;
    case LookupOutcome::kFound:
      return convertAndCommit(pass, hooks, inputPath, /*newRow=*/false);
    case LookupOutcome::kLookupFailed:
      refuseInput(pass, inputPath, ReadOutcome::kFailedNow);  // the store logged why
      return 0;
    default:
      return notFound(pass, hooks, mappingPath, inputPath, /*skipOutboundCheck=*/false);
  }
}

int runInputStages(PassState& pass, const EngineHooks& hooks, std::string_view mappingPath,
                   std::string_view inputPath, int layout) {
  if (!resetForInput(pass, mappingPath, inputPath)) return 0;
  if (!prepareInput(pass, hooks, mappingPath, inputPath)) return 0;
  if (!readInput(pass, hooks, inputPath, layout)) return 0;
  const LookupOutcome outcome =
      pass.store.findRecord(pass.mapping, inputPath, static_cast<int>(pass.settings.activeSide));
  pass.log.line(keyValuesLine(pass.store.keys()));
  if (updatesAllRows(pass, outcome)) return updateAllRows(pass, hooks, mappingPath, inputPath, outcome);
  return decideByLookup(pass, hooks, mappingPath, inputPath, outcome);
}

}  // namespace

int runInput(PassState& pass, const EngineHooks& hooks, std::string_view mappingPath,
             std::string_view inputPath, int layout) {
  platform::clearLastSystemError();
  const int result = runInputStages(pass, hooks, mappingPath, inputPath, layout);
  // The row of this input is done with: its locks (and the append lock of a
  // key that was not added) go.
  pass.store.endInput();
  pass.store.setNoRecord(false);
  return result;
}

namespace {

// What the loop carries from one input to the next.
struct LoopState {
  Listing listing;
  Taken current;
  int layout = 0;
  InputSet set = InputSet::kPrimary;
  bool multi = false;            // inputs hold several records
  std::string groupFolder;       // where group input is taken to
  std::time_t marker = 0;        // /K: inputs not newer than this are passed over
  int namingAtStart = 0;
  bool combinedTried = false;
  std::int64_t splitOffset = 0;
  std::string splitHeader;
  bool pieceFailed = false;
};

// Before the first input: the database and its key table, the group folder
// and the record pieces an earlier run left.  False when the table cannot be
// opened: every row would be lost, so no input is taken.
bool prepareRun(PassState& pass, LoopState* loop) {
  RunSettings& settings = pass.settings;
  const std::string& folder = settings.inputFolder;
  const std::string& mappingPath = settings.mappingPath;
  if (keepsDatabase(pass)) {
    if (!succeeded(pass.store.openTable(mappingPath, settings, pass.log))) {
      pass.log.stamped(
          withLastSystemError("Table not opened, inputs left in place: " + pass.run.inputSpec));
      return false;
    }
  } else {
    pass.store.close();
  }
  (void)pass.store.loadKeyTable(mappingPath, pass.mapping);  // empty keys: the lookup says so
  if (!tryAllocate(kRunMemoryProbe)) pass.log.line("Not Enough Mem For GWWPointer");
  loop->multi = multiRecord(pass);
  loop->groupFolder = folder + std::string(kGroupFolderName) + "\\";
  // a missing group folder makes the move into it fail, which keeps the input
  if (settings.groupInput && loop->multi) (void)platform::createFolder(loop->groupFolder);
  if (loop->multi) {
    const std::string pieceFolder = settings.groupInput ? loop->groupFolder : folder;
    std::vector<platform::FindEntry> leftovers;
    // pieces that cannot be listed are overwritten by new pieces
    (void)platform::findFiles(pieceFolder + "*.!MR", &leftovers);
    int deleted = 0;
    for (const platform::FindEntry& e : leftovers) {
      if (e.isFolder || deleted >= kMaxLeftoverPieces) continue;
      if (platform::deleteFile(pieceFolder + e.name).isOk()) ++deleted;
    }
  }
  loop->marker = settings.newerThanLastRun ? readMarker(mappingPath) : 0;
  loop->namingAtStart = settings.outputNaming;
  return true;
}

// A close request is honoured between inputs: the pieces of a split input
// are all converted first, since the input is deleted only once its last
// record is done and a later run would convert its first records again.
bool stopBetweenInputs(PassState& pass, const EngineHooks& hooks) {
  if (pass.run.piecesPending != 0) return false;
  if (pass.stopRequested) return true;
  if (hooks.pumpMessage && hooks.pumpMessage()) {
    pass.stopRequested = true;
    return true;
  }
  return false;
}

// Group input: the input moves to the group folder before it is converted.
void takeIntoGroupFolder(PassState& pass, LoopState* loop) {
  Taken& current = loop->current;
  const std::string grouped = loop->groupFolder + current.name;
  if (platform::fileExists(grouped) && platform::fileExists(current.path)) {
    // A file of that name in the group folder is an input an earlier
    // run took and never converted: it goes back to the input folder
    // under a new unique name (for the next run), never deleted.  If
    // it cannot, it is converted now and this input waits instead.
    const std::string back =
        uniqueOutputName(current.path, /*dateStamp=*/false, &pass.output.lastNameTick);
    if (!back.empty() && moveFileOrCopy(grouped, back).isOk()) {
      pass.log.stamped("Group folder leftover returned as: " + back);
    } else {
      pass.log.stamped("Group folder leftover taken first, input waits: " + current.path);
    }
  }
  if (moveFileOrCopy(current.path, grouped).isOk() || platform::fileExists(grouped)) {
    current.path = grouped;
  }
}

enum class Take { kTaken, kPassOver, kDone };

// Takes the next input of the listing.
Take takeNextInput(PassState& pass, LoopState* loop) {
  Listing& listing = loop->listing;
  Taken& current = loop->current;
  if (!takeNext(pass, listing, &current)) return Take::kDone;
  if (listing.kind == ListingKind::kDirectory) ++listing.next;
  if (loop->marker != 0 && current.lastWrite <= loop->marker) return Take::kPassOver;
  if (!pass.publishing.held.empty() && inputHeld(pass, current.path)) return Take::kPassOver;
  if (listing.kind == ListingKind::kDirectory) {
    if (pass.settings.groupInput && loop->multi) takeIntoGroupFolder(pass, loop);
    pass.log.line(" InFile: " + current.name);
    if (loop->multi && pass.mapping.formatBlock.copyInputFile(loop->set)) {
      // copies are extra deliveries; the input itself is untouched
      (void)makeCopies(pass.settings.mappingPath, current.path,
                       outbound(pass) ? kCopyInputOutbound : kCopyInputInbound, true);
    }
  }
  pass.run.lastInputPath = current.path;
  ++pass.run.counts.taken;
  loop->pieceFailed = false;
  return Take::kTaken;
}

enum class Age { kOldEnough, kPassOver, kStop };

// The age test of a directory listing: an input younger than the file age
// ends the loop, or is passed over.
Age ageTest(PassState& pass, const LoopState& loop) {
  const RunSettings& settings = pass.settings;
  if (loop.listing.kind != ListingKind::kDirectory || settings.fileAgeSeconds < 1 ||
      pass.run.piecesPending != 0) {
    return Age::kOldEnough;
  }
  std::time_t written = loop.current.lastWrite;
  // the listing's time stands when the file cannot be asked
  (void)platform::lastWriteTime(loop.current.path, &written);
  if (platform::calendarSeconds() - written >= settings.fileAgeSeconds) return Age::kOldEnough;
  pass.run.youngSeen = true;
  return settings.ageSkipsFile ? Age::kPassOver : Age::kStop;
}

// Once per input: the ASTM rewrite and the character replacement.
void preStepsOnce(PassState& pass, const EngineHooks& hooks, const LoopState& loop) {
  const FormatBlock& format = pass.mapping.formatBlock;
  // the rewrite logs its failure; the input stays as it was
  if (loop.layout == kLayoutAstm) (void)hooks.rewriteAstm(pass, loop.current.path);
  if (format.replaceActive()) {
    // a replacement that fails leaves the input as it was
    (void)ReplaceCharacterInInput(readerContext(pass), loop.current.path, format.replaceFrom(),
                                  format.replaceTo());
  }
  // GMT time stamps to local time when a rule asks for it; a failure is
  // logged and leaves the input as it was
  (void)ShiftInputTimesFromGmt(pass.mapping, loop.current.path);
}

// The combined output, before the first input.
void openCombinedOnce(PassState& pass, const EngineHooks& hooks, LoopState* loop) {
  if (!pass.mapping.formatBlock.groupOutputFiles(InputSet::kPrimary) || pass.run.combinedOpen ||
      loop->combinedTried) {
    return;
  }
  loop->combinedTried = true;
  if (hooks.openCombined && hooks.openCombined(pass) == 1) {
    pass.run.combinedOpen = true;
    pass.run.combinedCountBase = pass.run.convertedCount;
  }
}

// Cuts the next record piece of a multi-record input.  True with `target`
// set to the piece when there is one to convert; when the input is done
// (or cannot be split) false, with `countIt` cleared for the step that
// only ends a split input.
bool splitPieces(PassState& pass, const EngineHooks& hooks, LoopState* loop, std::string* target,
                 bool* countIt) {
  const RunSettings& settings = pass.settings;
  const std::string& inputPath = loop->current.path;
  const bool wasPending = pass.run.piecesPending != 0;
  if (!wasPending) {
    loop->splitOffset = 0;
    loop->splitHeader.clear();
  }
  const std::string piece = RecordPathOf(inputPath);
  int s = 0;
  do {
    s = hooks.splitNextRecord(pass, inputPath, piece, &loop->splitOffset, &loop->splitHeader);
  } while (s == kSplitTooShort);
  if (s == kSplitWritten) {
    pass.run.piecesPending = 1;
    *target = piece;
    if (settings.keepSplitCopies) {
      const std::string copy = uniqueOutputName(piece, false);
      // the kept copy is for inspection only
      if (!copy.empty()) (void)platform::copyFile(piece, copy, true);
    }
    return true;
  }
  pass.run.piecesPending = 0;
  if (s == kSplitNoRecord) {
    // Every record was converted: the input is done.
    if (!loop->pieceFailed && !settings.newerThanLastRun) {
      // an input left after all its records is converted again, never lost
      (void)platform::deleteFile(inputPath);
    }
  } else {
    pass.log.stamped("Record splitting not possible, input kept: " + inputPath);
    ++pass.run.counts.kept;
  }
  if (wasPending) *countIt = false;
  return false;
}

// Converts the input or piece `target`, with the general pass when a rule
// named one, and deals with a piece that is left over.
void convertPiece(PassState& pass, const EngineHooks& hooks, LoopState* loop, const std::string& target) {
  const std::string& mappingPath = pass.settings.mappingPath;
  if (runInput(pass, hooks, mappingPath, target, loop->layout) == 1) ++pass.run.convertedCount;
  const bool outputFailed = pass.output.outputFailed;
  if (keepsDatabase(pass) && !pass.output.generalMappingName.empty() &&
      platform::fileExists(target)) {
    if (generalPass(pass, hooks, target, loop->layout) == 1) ++pass.run.convertedCount;
  }
  if (pass.run.piecesPending == 0) return;
  if (outputFailed) {
    // The input is not split further and waits whole for the next
    // run; the piece it was cut into is not needed.
    (void)platform::deleteFile(target);
    pass.log.stamped("Output not written, input kept: " + loop->current.path);
    ++pass.run.counts.kept;
    loop->pieceFailed = true;
    pass.run.piecesPending = 0;
  } else if (platform::fileExists(target)) {
    // With /K nothing is deleted: the input stays whole and so its
    // pieces are not needed.
    if (pass.settings.newerThanLastRun) {
      (void)platform::deleteFile(target);  // a piece left behind is overwritten by the next split
    } else {
      keepPiece(pass, loop->current.path, target);
    }
  }
}

// One input (or one piece of it) through the loop's stages.  Returns
// whether it counts toward the file limit.
bool handleInput(PassState& pass, const EngineHooks& hooks, LoopState* loop) {
  if (pass.run.piecesPending == 0) preStepsOnce(pass, hooks, *loop);
  openCombinedOnce(pass, hooks, loop);
  std::string target = loop->current.path;
  bool countIt = true;
  if (loop->multi && hooks.splittingActive(pass) && !splitPieces(pass, hooks, loop, &target, &countIt)) {
    return countIt;
  }
  convertPiece(pass, hooks, loop, target);
  return countIt;
}

// A combined output per input when inputs are split as well.
void finishCombinedPerInput(PassState& pass, const EngineHooks& hooks, LoopState* loop) {
  if (pass.run.piecesPending == 0 && pass.run.combinedOpen && loop->multi &&
      pass.mapping.formatBlock.groupOutputFiles(InputSet::kPrimary)) {
    finishCombined(pass, hooks);
    loop->combinedTried = false;
    pass.run.handledCount = 0;
    pass.settings.outputNaming = loop->namingAtStart;
  }
}

}  // namespace

int runLoop(PassState& pass, const EngineHooks& hooks) {
  LoopState loop;
  loop.set = sideSet(pass);
  loop.layout = pass.mapping.inputLayout();
  pass.run.counts.startTick = platform::tickCount();
  startPublishing(pass);
  listInputs(pass, &loop.listing);
  if (loop.listing.records == 0) {
    // A folder that is not there is a different matter from an empty one:
    // a mount or a path of the mapping is wrong.
    const std::string folder = platform::folderOf(pass.run.inputSpec);
    if (!folder.empty() && !startsWithIgnoreCase(pass.run.inputSpec, "[MQ]") &&
        !platform::folderExists(folder)) {
      pass.log.stamped("--- Input folder missing: " + folder);
      pass.run.inputFolderMissing = true;
      endPublishing(pass);
      return 0;
    }
    endPublishing(pass);
    pass.log.stamped("--- No Input: " + pass.run.inputSpec);
    return 0;
  }
  if (!prepareRun(pass, &loop)) {
    pass.run.passRefused = true;
    // The order file of this listing is not needed any more; the next run
    // lists the inputs afresh.
    if (loop.listing.orderFile.isOpen()) (void)loop.listing.orderFile.close();
    // the next run writes the order file anew
    if (!loop.listing.orderPath.empty()) (void)platform::deleteFile(loop.listing.orderPath);
    endPublishing(pass);
    return 1;
  }

  bool pauseValid = true;
  const int pauseMs = minimumCpuPauseMs(&pauseValid);
  if (!pauseValid) {
    pass.log.stamped("MORV_MIN_CPU_PAUSE_MS is not a number of milliseconds, the pause stays " +
                     std::to_string(kMinimumCpuSleepMs) + " ms");
  }
  for (;;) {
    publishGroupIfDue(pass);
    if (pauseMs > 0 && pass.mapping.formatBlock.minimumCpuUsageOn()) platform::sleepMs(pauseMs);
    if (pass.run.endRun) break;
    if (stopBetweenInputs(pass, hooks)) break;
    if (pass.run.piecesPending == 0) {
      const Take take = takeNextInput(pass, &loop);
      if (take == Take::kDone) break;
      if (take == Take::kPassOver) continue;
    }
    const Age age = ageTest(pass, loop);
    if (age == Age::kStop) break;
    const bool countIt = age == Age::kPassOver || handleInput(pass, hooks, &loop);
    // Each input and each piece counts; the limit ends the loop between
    // inputs (see the close request above).
    if (countIt) ++pass.run.handledCount;
    if (pass.run.piecesPending == 0 && pass.run.handledCount >= pass.settings.maxFilesPerRun) break;
    finishCombinedPerInput(pass, hooks, &loop);
  }

  // Every output of the pass is out before the end of the run.
  publishGroup(pass);
  endOfRun(pass, hooks, loop.listing);
  endPublishing(pass);
  pass.log.stamped(PassSummaryLine(pass.run, platform::tickCount()));
  return 1;
}

std::string PassSummaryLine(const RunState& run, std::uint32_t nowTick) {
  const PassCounts& c = run.counts;
  // The tick counter wraps like the Windows one; unsigned arithmetic keeps
  // the difference right across the wrap.
  const std::uint32_t elapsedMs = nowTick - c.startTick;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%u.%03u s", static_cast<unsigned>(elapsedMs / 1000),
                static_cast<unsigned>(elapsedMs % 1000));
  return "--- End of pass: " + std::to_string(c.taken) + " taken, " +
         std::to_string(run.convertedCount) + " converted, " + std::to_string(c.kept) +
         " kept, " + std::to_string(c.setAside + c.unreadable) + " set aside (" +
         std::to_string(c.unreadable) + " to " + std::string(kBadFolderName) + "), " + seconds;
}

}  // namespace morv
