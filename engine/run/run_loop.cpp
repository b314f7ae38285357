// The run loop: listing, taking inputs, one input through its stages, the
// general pass, the combined output and the end of run.
#include "engine/run/run_loop.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/input/input_reader.h"
#include "engine/output/output_naming.h"
#include "engine/rules/field_table.h"
#include "engine/run/disposition.h"
#include "engine/run/window_messages.h"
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

InputSet sideSet(const PassState& pass) {
  return pass.settings.activeSide == Side::kOutbound ? InputSet::kSecondary : InputSet::kPrimary;
}

bool outbound(const PassState& pass) { return pass.settings.activeSide == Side::kOutbound; }

bool keepsDatabase(const PassState& pass) { return !pass.mapping.formatBlock.noDb(); }

bool multiRecord(const PassState& pass) {
  return pass.mapping.formatBlock.inputIsMultipleRecords(sideSet(pass));
}

void errorLog(std::string_view inputPath, std::string_view text) {
  (void)appendCapped(errorLogPath(inputPath), text, CapMode::kOpenOrCreate);
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// ---------------------------------------------------------------------------
// Listing

enum class ListingKind { kNone, kDirectory, kSorted, kFolder };

struct Listing {
  ListingKind kind = ListingKind::kNone;
  std::vector<platform::FindEntry> entries;  // directory search
  std::size_t next = 0;                      // next entry or record
  std::size_t records = 0;                   // order file records
  File orderFile;
  std::string orderPath;
};

bool splitSpec(std::string_view spec, std::string* name, std::string* extension) {
  const std::string file = platform::fileNameOf(spec);
  std::size_t dot = file.rfind('.');
  *name = file.substr(0, dot);
  *extension = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  return true;
}

bool folderModeMatch(const std::string& entryName, const std::string& specName,
                     const std::string& specExt) {
  std::string name, ext;
  splitSpec(entryName, &name, &ext);
  if (platform::equalsIgnoreCase(ext, specExt)) return true;
  return !specName.empty() && specName.front() != '*' && platform::equalsIgnoreCase(name, specName);
}

bool writeFolderRecord(File& out, const std::string& path, const std::string& sub) {
  if (path.size() >= kFolderPathWidth || sub.size() >= kFolderSubWidth) return false;
  char record[kFolderRecordSize] = {};
  std::memcpy(record, path.data(), path.size());
  std::memcpy(record + kFolderPathWidth, sub.data(), sub.size());
  return out.write(record, sizeof record).isOk();
}

bool readRecord(Listing& listing, std::size_t size, std::size_t index, char* record) {
  std::size_t got = 0;
  return listing.orderFile.readAt(static_cast<std::int64_t>(index * size), record, size, &got)
             .isOk() &&
         got == size;
}

// One taken input.
struct Taken {
  std::string path;
  std::string name;  // as listed (logged)
  std::time_t lastWrite = 0;
};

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

void keepAfterFailedOutput(PassState& pass, std::string_view inputPath) {
  if (pass.run.piecesPending != 0) return;  // the loop keeps the whole input
  pass.log.stamped("Output not written, input kept: " + std::string(inputPath));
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
    if (setAside(mappingPath, companion)) (void)disposeInput(pass, companion);
  }
  if (setAside(mappingPath, inputPath)) {
    (void)disposeInput(pass, inputPath);
  } else {
    pass.log.stamped("Cannot set aside, input kept: " + std::string(inputPath));
  }
}

// An input the reader could not read goes to "InBad!"; the log says where
// it went, or that it stayed.
// A reader that could not read the input: damage sends it to "InBad!"; a
// passing failure (the reader's log line names the error) leaves it in place
// for the next run.
void refuseInput(PassState& pass, std::string_view inputPath, ReadOutcome outcome) {
  if (outcome == ReadOutcome::kFailedNow) {
    if (platform::fileExists(inputPath)) {
      pass.log.stamped("Input not read now, kept for the next run: " + std::string(inputPath));
    }
    return;
  }
  if (moveToBad(pass, inputPath)) {
    pass.log.stamped("Input not read, moved to " + std::string(kBadFolderName) + ": " +
                     std::string(inputPath));
  } else if (platform::fileExists(inputPath)) {
    pass.log.stamped("Input not read, left in place: " + std::string(inputPath));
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
    pass.log.stamped("Input not converted, kept: " + std::string(inputPath));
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
    if (!pass.output.outputPath.empty()) (void)platform::deleteFile(pass.output.outputPath);
    return 0;
  }
  if (pass.output.outputFailed) {
    keepAfterFailedOutput(pass, inputPath);
    return 0;
  }
  if (conversionDidNotRun(pass, r, inputPath)) return 0;
  if (!keepRuleHolds(pass)) (void)disposeInput(pass, inputPath);
  return 0;
}

int convertAndCommit(PassState& pass, const EngineHooks& hooks, std::string_view inputPath,
                     bool newRow) {
  int r = hooks.convert(pass, inputPath, ConvertRequest{});
  if (pass.output.discardOutput) {
    if (!pass.output.outputPath.empty()) (void)platform::deleteFile(pass.output.outputPath);
    return 1;
  }
  if (pass.stopRequested) return 0;
  if (pass.output.outputFailed) {
    keepAfterFailedOutput(pass, inputPath);
    return 0;
  }
  if (conversionDidNotRun(pass, r, inputPath)) return 0;
  if (r >= 0) {
    // The store logs a row it cannot add or write; a missing TIMESTAMP
    // column only means no stamp.
    (void)pass.store.stampTime();
    if (newRow) {
      if (!pass.store.noRecord()) (void)pass.store.commitNewRow(pass.log);
    } else {
      (void)pass.store.noteUpdate(pass.log);
    }
    (void)pass.store.flush();
    const bool mappers = outbound(pass) &&
                         pass.mapping.formatBlock.generateMappersForOrderkor(sideSet(pass)) &&
                         !pass.run.generalPass;
    if (pass.output.fileExistStop) {
      if (!outbound(pass) && !pass.output.outputPath.empty()) {
        (void)platform::deleteFile(pass.output.outputPath);
      }
    } else if (generalPassPending(pass)) {
      // The general pass reads this input next and disposes of it; should it
      // not run, the input goes as this conversion would have let it go.
      pass.run.disposalDeferred = !mappers && !keepRuleHolds(pass);
    } else if (!mappers && !keepRuleHolds(pass)) {
      (void)disposeInput(pass, inputPath);
    }
    // Here the inbound side would write the flag file of the "Siemens
    // Inbound Ouput FLAG Directory" option for pass.output.outputPath.  That
    // flag file belongs to the output templates, which do not write it yet;
    // when they do, this is its call site.
    return 1;
  }
  if (r == kConvertConditionKeep) pass.disposition.keepOnce = true;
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
      (void)disposeInput(pass, inputPath);
    }
    return 0;
  }
  if (pass.settings.convertBeforeKey) return convertFirst(pass, hooks, inputPath);
  bool newRow = false;
  if (db) {
    const std::string key = trimmed(pass.store.compositeKey());
    if (!pass.mapping.formatBlock.ifNotFoundDontAddContinue(sideSet(pass))) {
      if (key.empty() && keyMode != kKeyModeDefault) {
        (void)disposeInput(pass, inputPath);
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
        (void)disposeInput(pass, inputPath);
        return 0;
      }
    }
  }
  return convertAndCommit(pass, hooks, inputPath, newRow || !db);
}

// ---------------------------------------------------------------------------
// Combined output

void finishCombined(PassState& pass, const EngineHooks& hooks) {
  // The conversion itself starts a combined output when the loop could not
  // open one beforehand; it is finished all the same, so that what the
  // inputs wrote into it is published.
  if (!pass.run.combinedOpen && !pass.output.combinedInUse) return;
  // A combined output that cannot be published stays under its temporary
  // name (the finishing step logs it), and the next run publishes it.
  if (hooks.finishCombined) (void)hooks.finishCombined(pass);
  pass.output.combinedInUse = false;
  pass.run.combinedOpen = false;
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
    (void)LoadMappingHeader(pass.mapping, general, 240);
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
  (void)LoadMappingHeader(pass.mapping, original, 240);
  (void)BuildFieldTable(pass.mapping);
  // Both log or leave an empty key table and a closed store, which skip rows.
  if (keepsDatabase(pass)) (void)pass.store.openTable(original, pass.settings, pass.log);
  (void)pass.store.loadKeyTable(original, pass.mapping);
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

std::string markerPathOf(std::string_view mappingPath) {
  return withExtension(mappingPath, kMarkerExtension);
}

std::time_t readMarker(std::string_view mappingPath) {
  std::string bytes;
  if (!platform::readWholeFile(markerPathOf(mappingPath), &bytes).isOk() || bytes.size() < 8) {
    return 0;
  }
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return static_cast<std::time_t>(static_cast<std::int64_t>(v));
}

bool writeMarker(std::string_view mappingPath, std::time_t when) {
  char bytes[8];
  auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(when));
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return platform::writeWholeFile(markerPathOf(mappingPath), std::string_view(bytes, 8)).isOk();
}

bool usableDatabasePath(std::string_view path) {
  if (path.empty()) return false;
  for (char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  // A drive letter, a root or a UNC path; a relative path would name a
  // place in whatever folder the engine was started from.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!drive && !platform::isSeparator(path[0])) return false;
  // The test file replaces the last three characters: they must lie in the
  // file name, so that the test file stays beside the database.
  return platform::fileNameOf(path).size() > kTestFileSuffix.size();
}

std::string testFilePathOf(std::string_view databasePath) {
  if (!usableDatabasePath(databasePath)) return std::string();
  return std::string(databasePath.substr(0, databasePath.size() - kTestFileSuffix.size())) +
         std::string(kTestFileSuffix);
}

int buildSortedOrderFile(std::string_view spec, std::string_view inputFolder) {
  std::vector<platform::FindEntry> entries;
  (void)platform::findFiles(spec, &entries);
  struct Rec {
    std::string name;
    std::int64_t time;
  };
  std::vector<Rec> recs;
  for (const platform::FindEntry& e : entries) {
    if (e.isFolder || e.size == 0 || startsWithIgnoreCase(e.name, "KRTORDER")) continue;
    std::string shortName =
        platform::fileNameOf(platform::shortPath(std::string(inputFolder) + e.name));
    if (shortName.size() >= kSortedNameWidth) continue;
    recs.push_back({shortName, static_cast<std::int64_t>(e.lastWrite)});
  }
  std::stable_sort(recs.begin(), recs.end(),
                   [](const Rec& a, const Rec& b) { return a.time < b.time; });
  std::string bytes;
  for (const Rec& r : recs) {
    char record[kSortedRecordSize] = {};
    std::memcpy(record, r.name.data(), r.name.size());
    auto v = static_cast<std::uint64_t>(r.time);
    for (int i = 0; i < 8; ++i) {
      record[kSortedNameWidth + static_cast<std::size_t>(i)] =
          static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    bytes.append(record, sizeof record);
  }
  if (!platform::writeWholeFile(std::string(inputFolder) + std::string(kOrderFileName), bytes)
           .isOk()) {
    return 0;
  }
  return static_cast<int>(recs.size());
}

int buildFolderOrderFile(std::string_view spec, std::string_view inputFolder) {
  const std::string folder(inputFolder);
  const std::string orderPath = folder + std::string(kOrderFileName);
  std::string specName, specExt;
  splitSpec(spec, &specName, &specExt);
  File out;
  if (!File::open(orderPath, Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways,
                  &out)
           .isOk()) {
    return 0;
  }
  std::vector<platform::FindEntry> entries;
  (void)platform::findFiles(folder + "*", &entries);
  int count = 0;
  auto listFile = [&](const platform::FindEntry& e, const std::string& path,
                      const std::string& sub) {
    if (e.size == 0 || startsWithIgnoreCase(e.name, "KRTORDER")) return;
    if (!folderModeMatch(e.name, specName, specExt)) return;
    if (writeFolderRecord(out, path, sub)) ++count;
  };
  for (const platform::FindEntry& e : entries) {
    if (!e.isFolder) {
      listFile(e, folder + e.name, std::string());
      continue;
    }
    if (!e.name.empty() && e.name.front() == '.') continue;
    // The engine's own work folders hold inputs already dealt with (or
    // being dealt with); listing them would take a bad input again.
    if (platform::equalsIgnoreCase(e.name, kBadFolderName) ||
        platform::equalsIgnoreCase(e.name, kGroupFolderName)) {
      continue;
    }
    std::vector<platform::FindEntry> inner;
    const std::string subFolder = folder + e.name + "\\";
    (void)platform::findFiles(subFolder + "*", &inner);
    for (const platform::FindEntry& f : inner) {
      if (!f.isFolder) listFile(f, subFolder + f.name, e.name);
    }
  }
  (void)out.close();
  return count;
}

bool replaceCharacterInFile(std::string_view path, std::uint8_t from, std::uint8_t to) {
  File file;
  if (!File::open(path, Access::kReadWrite, Share::kReadWrite, Disposition::kOpenExisting, &file)
           .isOk()) {
    return false;
  }
  std::vector<char> chunk(kReplaceChunk);
  std::int64_t offset = 0;
  for (;;) {
    std::size_t got = 0;
    if (!file.readAt(offset, chunk.data(), chunk.size(), &got).isOk()) return false;
    if (got == 0) break;
    bool changed = false;
    for (std::size_t i = 0; i < got; ++i) {
      if (static_cast<std::uint8_t>(chunk[i]) == from) {
        chunk[i] = static_cast<char>(to);
        changed = true;
      }
    }
    if (changed && !file.writeAt(offset, chunk.data(), got).isOk()) return false;
    offset += static_cast<std::int64_t>(got);
    if (got < chunk.size()) break;
  }
  return file.close().isOk();
}

namespace {

int runInputStages(PassState& pass, const EngineHooks& hooks, std::string_view mappingPath,
                   std::string_view inputPath, int layout) {
  // 1. A fresh key table for every input: an update-all lookup removes or
  //    moves key slots, and a later input must not be looked up without
  //    them.  The per-input store flags start cleared.
  (void)pass.store.loadKeyTable(mappingPath, pass.mapping);  // empty keys: the lookup says so
  pass.store.setNoRecord(false);
  pass.store.setWritingSuspended(false);
  pass.output.generalMappingName.clear();
  const InputSet set = sideSet(pass);
  const FormatBlock& format = pass.mapping.formatBlock;

  // 2. Read-only inputs and Unicode inputs.
  if (format.deleteReadOnlyInputs(set)) (void)platform::clearAttributes(inputPath);
  if (format.unicodeInput(set)) {
    const ReadOutcome converted = hooks.convertUnicode(pass, inputPath);
    if (converted != ReadOutcome::kRead) {
      refuseInput(pass, inputPath, converted);
      return 0;
    }
  }

  // 3. Copies of a single-record input before conversion.
  if (!format.inputIsMultipleRecords(set) && format.copyInputFile(set)) {
    (void)makeCopies(mappingPath, inputPath,
                     outbound(pass) ? kCopyInputOutbound : kCopyInputInbound, true);
  }

  // 4. The reader of the layout; 5. the text-report reader for positioning
  //    conditions.
  const ReadOutcome read = hooks.readInput(pass, layout, inputPath);
  if (read != ReadOutcome::kRead) {
    refuseInput(pass, inputPath, read);
    return 0;
  }
  if (layout != kLayoutTextReport && format.positioningConditions(set)) {
    // A text-report read that fails leaves those fields unlocated; the main
    // reader has read the input, so the conversion goes on.
    (void)hooks.readInput(pass, kLayoutTextReport, inputPath);
  }

  // 6. Lookup.
  LookupOutcome outcome =
      pass.store.findRecord(pass.mapping, inputPath, static_cast<int>(pass.settings.activeSide));
  pass.log.line(keyValuesLine(pass.store.keys()));

  // 7. Decide.
  const int keyMode = pass.settings.keyMode;
  const bool updateAll = outcome == LookupOutcome::kUpdateAllByFirstKey ||
                         outcome == LookupOutcome::kUpdateAllByOtherKey ||
                         (outcome == LookupOutcome::kKeyEmpty && pass.store.keys().hasOtherKey());
  if (updateAll) {
    const LookupOutcome how =
        outcome == LookupOutcome::kKeyEmpty ? LookupOutcome::kUpdateAllByOtherKey : outcome;
    WalkContext walk{&pass, &hooks, std::string(inputPath)};
    const UpdateAllResult walked = pass.store.updateAll(
        how, pass.mapping, &convertCurrentRow, &walk, keyMode, static_cast<int>(pass.settings.activeSide));
    if (walk.outputFailed) {
      keepAfterFailedOutput(pass, inputPath);
      return 0;
    }
    if (walked == UpdateAllResult::kRefused) {
      if (keyMode == kKeyModeR || keyMode == kKeyModeU) {
        setInputAside(pass, mappingPath, inputPath);
      } else {
        (void)disposeInput(pass, inputPath);
      }
      return 0;
    }
    if (walked == UpdateAllResult::kUpdated) {
      const bool mappers = format.generateMappersForOrderkor(set) && !pass.run.generalPass;
      if (generalPassPending(pass)) {
        pass.run.disposalDeferred = !mappers;
      } else if (!mappers) {
        (void)disposeInput(pass, inputPath);
      }
      return 1;
    }
    pass.store.setNoRecord(true);
    return notFound(pass, hooks, mappingPath, inputPath, /*skipOutboundCheck=*/true);
  }
  switch (outcome) {
    case LookupOutcome::kKeyEmpty:
      if (keyMode == kKeyModeR && outbound(pass)) {
        setInputAside(pass, mappingPath, inputPath);
      } else {
        errorLog(inputPath, ">>> Key Is Empty, InputFile:");
        errorLog(inputPath, inputPath);
        (void)disposeInput(pass, inputPath);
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

}  // namespace

int runInput(PassState& pass, const EngineHooks& hooks, std::string_view mappingPath,
             std::string_view inputPath, int layout) {
  const int result = runInputStages(pass, hooks, mappingPath, inputPath, layout);
  // The row of this input is done with: its locks (and the append lock of a
  // key that was not added) go.
  pass.store.endInput();
  pass.store.setNoRecord(false);
  return result;
}

namespace {

// Takes the next input of the listing.  False when the listing is done.
bool takeNext(PassState& pass, Listing& listing, Taken* taken) {
  const std::string& folder = pass.settings.inputFolder;
  if (listing.kind == ListingKind::kDirectory) {
    while (listing.next < listing.entries.size()) {
      const platform::FindEntry& e = listing.entries[listing.next];
      if (e.name.size() <= 2) {
        ++listing.next;
        continue;
      }
      taken->name = e.name;
      taken->path = folder + e.name;
      taken->lastWrite = e.lastWrite;
      return true;
    }
    return false;
  }
  const bool sorted = listing.kind == ListingKind::kSorted;
  const std::size_t size = sorted ? kSortedRecordSize : kFolderRecordSize;
  while (listing.next < listing.records) {
    char record[kFolderRecordSize] = {};
    if (!readRecord(listing, size, listing.next++, record)) return false;
    if (sorted) {
      taken->name = std::string(record, strnlen(record, kSortedNameWidth));
      taken->path = folder + taken->name;
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i) {
        v = (v << 8) |
            static_cast<unsigned char>(record[kSortedNameWidth + static_cast<std::size_t>(i)]);
      }
      taken->lastWrite = static_cast<std::time_t>(static_cast<std::int64_t>(v));
    } else {
      taken->path = std::string(record, strnlen(record, kFolderPathWidth));
      taken->name = taken->path;
      std::time_t t = 0;
      (void)platform::lastWriteTime(taken->path, &t);
      taken->lastWrite = t;
    }
    if (platform::fileNameOf(taken->path).size() <= 2) continue;
    pass.log.line(" In: " + taken->name);
    return true;
  }
  return false;
}

void endOfRun(PassState& pass, const EngineHooks& hooks, Listing& listing) {
  const std::string& mappingPath = pass.settings.mappingPath;
  // 1. The marker of /K.
  if (pass.settings.newerThanLastRun) (void)writeMarker(mappingPath, pass.settings.runStartTime);
  // 3. Group input goes back to the input folder.
  if (pass.settings.groupInput && !pass.run.lastInputPath.empty()) {
    const std::string groupFolder = platform::folderOf(pass.run.lastInputPath);
    const std::string bare =
        groupFolder.substr(0, groupFolder.empty() ? 0 : groupFolder.size() - 1);
    if (bare.size() >= kGroupFolderName.size() &&
        platform::equalsIgnoreCase(bare.substr(bare.size() - kGroupFolderName.size()),
                                   kGroupFolderName)) {
      // Every input still in the group folder goes back; none is deleted
      // here.  A converted input was disposed of already, so what is left
      // is an input kept on purpose (a young one, one whose output could
      // not be written, one held by a keep flag) and must wait for the next
      // run.
      (void)returnGroupFiles(groupFolder, &pass.log);
    }
  }
  // 4. The order file.
  if (listing.orderFile.isOpen()) (void)listing.orderFile.close();
  if (!listing.orderPath.empty()) (void)platform::deleteFile(listing.orderPath);
  // 5. The combined output.
  finishCombined(pass, hooks);
  // 6. The database.
  if (keepsDatabase(pass)) {
    if (pass.mapping.formatBlock.inputLayout(InputSet::kSecondary) == 2) {
      (void)pass.store.attachReport(mappingPath, pass.mapping);
    }
    pass.store.close();
  }
  // 7. The test file and the manager's windows.
  if (pass.run.handledCount > 0) {
    std::string databasePath;
    (void)ReadRecordStorePath(mappingPath, &databasePath);
    const std::string testPath = testFilePathOf(databasePath);
    if (!testPath.empty()) {
      File test;
      if (File::open(testPath, Access::kReadWrite, Share::kExclusive, Disposition::kOpenAlways,
                     &test)
              .isOk()) {
        unsigned char bytes[4];
        storeLe32(bytes, static_cast<std::uint32_t>(platform::calendarSeconds()));
        (void)test.write(bytes, sizeof bytes);
        (void)test.close();
      }
    }
    if (platform::findWindow(kDatabaseManagerWindow)) {
      std::int64_t answer = 0;
      (void)platform::sendMessage(kDatabaseManagerWindow,
                                  platform::WindowMessage{kDatabaseManagerMessage, 0, 0}, &answer,
                                  kManagerNoticeTimeoutMs);
      if (platform::findWindow(kDatabaseManagerWindow2)) {
        (void)platform::sendMessage(kDatabaseManagerWindow2,
                                    platform::WindowMessage{kDatabaseManagerMessage, 0, 0}, &answer,
                                    kManagerNoticeTimeoutMs);
      }
    }
  }
  // 8. The order-entry diskette.
  if (pass.settings.orderEntryMode) {
    platform::messageBox("Please wait for light on drive to go off\nand remove the diskette",
                         "ZeruVazad Ivavi", platform::Buttons::kOk, platform::Icon::kInformation,
                         platform::Answer::kOk);
  }
}

}  // namespace

int runLoop(PassState& pass, const EngineHooks& hooks) {
  RunSettings& settings = pass.settings;
  const std::string& spec = pass.run.inputSpec;
  const std::string& folder = settings.inputFolder;
  const std::string& mappingPath = settings.mappingPath;
  const InputSet set = sideSet(pass);
  const FormatBlock& format = pass.mapping.formatBlock;
  const int layout = pass.mapping.inputLayout();

  // Listing.
  Listing listing;
  if (!startsWithIgnoreCase(spec, "[MQ]")) {
    if (format.subDir(InputSet::kPrimary) || settings.sortByDate) {
      const bool folderMode = format.subDir(InputSet::kPrimary);
      listing.kind = folderMode ? ListingKind::kFolder : ListingKind::kSorted;
      listing.orderPath = folder + std::string(kOrderFileName);
      listing.records = static_cast<std::size_t>(folderMode ? buildFolderOrderFile(spec, folder)
                                                            : buildSortedOrderFile(spec, folder));
      if (listing.records > 0) {
        (void)File::open(listing.orderPath, Access::kRead, Share::kReadWrite,
                         Disposition::kOpenExisting, &listing.orderFile);
      } else {
        (void)platform::deleteFile(listing.orderPath);
      }
    } else {
      listing.kind = ListingKind::kDirectory;
      (void)platform::findFiles(spec, &listing.entries);
      // Folders are never inputs ("InBad!" and "ING!" match "*.*" too), so
      // a folder holding only folders has no input.
      std::erase_if(listing.entries, [](const platform::FindEntry& e) { return e.isFolder; });
      listing.records = listing.entries.size();
    }
  }
  if (listing.records == 0) {
    pass.log.stamped("--- No Input: " + spec);
    return 0;
  }

  // Before the first input.
  if (keepsDatabase(pass)) {
    (void)pass.store.openTable(mappingPath, settings, pass.log);  // logged; rows are skipped
  } else {
    pass.store.close();
  }
  (void)pass.store.loadKeyTable(mappingPath, pass.mapping);  // empty keys: the lookup says so
  if (!tryAllocate(7781)) pass.log.line("Not Enough Mem For GWWPointer");
  const bool multi = multiRecord(pass);
  const std::string groupFolder = folder + std::string(kGroupFolderName) + "\\";
  if (settings.groupInput && multi) (void)platform::createFolder(groupFolder);
  if (multi) {
    std::vector<platform::FindEntry> leftovers;
    (void)platform::findFiles((settings.groupInput ? groupFolder : folder) + "*.!MR", &leftovers);
    int deleted = 0;
    for (const platform::FindEntry& e : leftovers) {
      if (e.isFolder || deleted >= kMaxLeftoverPieces) continue;
      if (platform::deleteFile((settings.groupInput ? groupFolder : folder) + e.name).isOk()) {
        ++deleted;
      }
    }
  }
  const std::time_t marker = settings.newerThanLastRun ? readMarker(mappingPath) : 0;
  const int namingAtStart = settings.outputNaming;
  bool combinedTried = false;

  // The loop.
  Taken current;
  std::int64_t splitOffset = 0;
  std::string splitHeader;
  bool pieceFailed = false;
  for (;;) {
    if (format.minimumCpuUsageOn()) platform::sleepMs(kMinimumCpuSleepMs);
    if (pass.run.endRun) break;
    // A close request is honoured between inputs: the pieces of a split
    // input are all converted first, since the input is deleted only once
    // its last record is done and a later run would convert its first
    // records again.
    if (pass.run.piecesPending == 0) {
      if (pass.stopRequested) break;
      if (hooks.pumpMessage && hooks.pumpMessage()) {
        pass.stopRequested = true;
        break;
      }
    }

    // Take the next input.
    bool countIt = true;
    if (pass.run.piecesPending == 0) {
      if (!takeNext(pass, listing, &current)) break;
      if (listing.kind == ListingKind::kDirectory) ++listing.next;
      if (marker != 0 && current.lastWrite <= marker) continue;
      if (listing.kind == ListingKind::kDirectory) {
        if (settings.groupInput && multi) {
          const std::string grouped = groupFolder + current.name;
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
        pass.log.line(" InFile: " + current.name);
        if (multi && format.copyInputFile(set)) {
          (void)makeCopies(mappingPath, current.path,
                           outbound(pass) ? kCopyInputOutbound : kCopyInputInbound, true);
        }
      }
      pass.run.lastInputPath = current.path;
      pieceFailed = false;
    }

    // Age test.
    bool passOver = false;
    if (listing.kind == ListingKind::kDirectory && settings.fileAgeSeconds >= 1 &&
        pass.run.piecesPending == 0) {
      std::time_t written = current.lastWrite;
      (void)platform::lastWriteTime(current.path, &written);
      if (platform::calendarSeconds() - written < settings.fileAgeSeconds) {
        pass.run.youngSeen = true;
        if (!settings.ageSkipsFile) break;
        passOver = true;
      }
    }

    if (!passOver) {
      // Pre-steps, once per input.
      if (pass.run.piecesPending == 0) {
        if (layout == 7) (void)hooks.rewriteAstm(pass, current.path);
        if (format.replaceActive()) {
          (void)replaceCharacterInFile(current.path, format.replaceFrom(), format.replaceTo());
        }
      }
      // Combined output, before the first input.
      if (format.groupOutputFiles(InputSet::kPrimary) && !pass.run.combinedOpen && !combinedTried) {
        combinedTried = true;
        if (hooks.openCombined && hooks.openCombined(pass) == 1) {
          pass.run.combinedOpen = true;
          pass.run.combinedCountBase = pass.run.convertedCount;
        }
      }
      // Pieces.
      std::string target = current.path;
      bool convert = true;
      if (multi && hooks.splittingActive(pass)) {
        const bool wasPending = pass.run.piecesPending != 0;
        if (!wasPending) {
          splitOffset = 0;
          splitHeader.clear();
        }
        const std::string piece = RecordPathOf(current.path);
        int s = 0;
        do {
          s = hooks.splitNextRecord(pass, current.path, piece, &splitOffset, &splitHeader);
        } while (s == 2);
        convert = false;
        if (s == 1) {
          pass.run.piecesPending = 1;
          target = piece;
          convert = true;
          if (settings.keepSplitCopies) {
            const std::string copy = uniqueOutputName(piece, false);
            if (!copy.empty()) (void)platform::copyFile(piece, copy, true);
          }
        } else {
          pass.run.piecesPending = 0;
          if (s == 0) {
            // Every record was converted: the input is done.
            if (!pieceFailed && !settings.newerThanLastRun) {
              (void)platform::deleteFile(current.path);
            }
          } else {
            pass.log.stamped("Record splitting not possible, input kept: " + current.path);
          }
          if (wasPending) countIt = false;
        }
      }
      if (convert) {
        if (runInput(pass, hooks, mappingPath, target, layout) == 1) ++pass.run.convertedCount;
        const bool outputFailed = pass.output.outputFailed;
        if (keepsDatabase(pass) && !pass.output.generalMappingName.empty() &&
            platform::fileExists(target)) {
          if (generalPass(pass, hooks, target, layout) == 1) ++pass.run.convertedCount;
        }
        if (pass.run.piecesPending != 0) {
          if (outputFailed) {
            // The input is not split further and waits whole for the next
            // run; the piece it was cut into is not needed.
            (void)platform::deleteFile(target);
            pass.log.stamped("Output not written, input kept: " + current.path);
            pieceFailed = true;
            pass.run.piecesPending = 0;
          } else if (platform::fileExists(target)) {
            // With /K nothing is deleted: the input stays whole and so its
            // pieces are not needed.
            if (settings.newerThanLastRun) {
              (void)platform::deleteFile(target);
            } else {
              keepPiece(pass, current.path, target);
            }
          }
        }
      }
    }

    // Each input and each piece counts; the limit ends the loop between
    // inputs (see the close request above).
    if (countIt) ++pass.run.handledCount;
    if (pass.run.piecesPending == 0 && pass.run.handledCount >= settings.maxFilesPerRun) break;

    // A combined output per input when inputs are split as well.
    if (pass.run.piecesPending == 0 && pass.run.combinedOpen && multi &&
        format.groupOutputFiles(InputSet::kPrimary)) {
      finishCombined(pass, hooks);
      combinedTried = false;
      pass.run.handledCount = 0;
      settings.outputNaming = namingAtStart;
    }
  }

  endOfRun(pass, hooks, listing);
  return 1;
}

}  // namespace morv
