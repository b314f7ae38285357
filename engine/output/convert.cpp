// The conversion run: names and opens the output, walks the mapping's fields
// in order (value from the input, field rule, cut and trim, condition, the
// per-field writers, the row), finishes and publishes the output, and tells
// the run loop what became of it.
//
// An output is always written under its in-progress name and moved to its
// final name only when complete; whenever it cannot be created, written or
// published the in-progress file is removed, outputFailed is set and the
// result is 0, so that the run loop keeps the input.
#include "engine/output/convert.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/disposition_flags.h"
#include "engine/base/log.h"
#include "engine/base/run_settings.h"
#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "engine/output/convert_internal.h"
#include "engine/output/field_walk.h"
#include "engine/output/file_copies.h"
#include "engine/output/output_file.h"
#include "engine/output/output_keywords.h"
#include "engine/output/output_naming.h"
#include "engine/output/output_state.h"
#include "engine/output/publish.h"
#include "engine/rules/mapping_context.h"
#include "engine/store/record_store.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

namespace pf = platform;
using namespace output_internal;

// Other-key flag bits that let the other key write an output, per side.
constexpr std::uint8_t kOtherKeyWritesOut[2] = {0x80, 0x08};

// Clears what belongs to one conversion.
void resetConversion(const ConversionContext& conv) {
  OutputPassState& os = conv.output;
  os.discardOutput = os.conditionFlag = os.fileExistStop = os.outputFailed = false;
  os.outputPath.clear();
  os.generalMappingName.clear();
  os.countFieldOffset = -1;
  os.countFieldWidth = 0;
  os.position.resetRecord();
  os.position.pendingSegment.clear();
  os.position.repetitions.stop();
  conv.mapping.resetOutputCounters();
  RegisterOutputKeywords(conv.mapping.keywords);
}

// Opens the input; an empty one is deleted and nothing is written.
bool openInput(std::string_view inputPath, pf::File* input, std::int64_t* inputSize) {
  if (!pf::fileSize(inputPath, inputSize).isOk()) return false;
  if (*inputSize < 1) {
    // an empty input left behind is taken again and found empty again
    (void)pf::deleteFile(inputPath);
    return false;
  }
  return pf::File::open(inputPath, pf::Access::kRead, pf::Share::kReadWrite,
                        pf::Disposition::kOpenExisting, input)
      .isOk();
}

// Whether the conversion writes an output: the run names one, and an other
// key of the input lets it.
bool wantsOutput(const ConversionContext& conv) {
  bool wantOutput = conv.settings.outputNaming != kNamingNone;
  const KeyTable& keys = conv.store.keys();
  if (keys.hasOtherKey() && (keys.otherKey.flags & kOtherKeyWritesOut[sideIndex(conv)]) == 0) {
    wantOutput = false;
  }
  return wantOutput;
}

// Template and DICOM outputs are filled from their templates after the walk,
// which this engine does not do.  An input that asks for one cannot be
// written out: it stays where it is, and nothing is stored for it.
bool formatCanBeProduced(const ConversionContext& conv, int format, std::string_view inputPath) {
  if (format != kFormatTemplate && format != kFormatDicom) return true;
  conv.log.stamped(std::string("Output format ") +
                         (format == kFormatTemplate ? "Template (Report)" : "DICOM") +
                         " cannot be produced, no output for: " + std::string(inputPath));
  conv.output.outputFailed = true;
  return false;
}

// Appends this conversion to the run's combined output.
bool appendToCombined(const ConversionContext& conv, ConversionRun& run, int format) {
  OutputPassState& os = conv.output;
  run.appending = true;
  run.progressPath = os.combinedPath;
  run.finalPath = os.combinedFinalPath;
  if (!run.out.openAppend(run.progressPath)) {
    conv.log.stamped("Output cannot be opened: " + run.progressPath);
    os.outputFailed = true;
    return false;
  }
  run.openedLength = run.out.size();
  if (os.combinedInUse && run.openedLength > 0 && format != kFormatHl7) run.out.write("\r\n");
  return true;
}

// The log line of an output file that could not be made: its final name and
// the system's reason, or the missing folder (which the system does not
// count as an error of its own).
std::string outputFailureLine(const std::string& text, const std::string& finalPath) {
  const std::string folder = pf::folderOf(finalPath);
  if (pf::lastSystemError().empty() && !folder.empty() && !pf::folderExists(folder)) {
    return text + " (output folder missing: " + folder + ")";
  }
  return pf::withLastSystemError(text);
}

// Creates the output under its in-progress name.
bool createOutput(const ConversionContext& conv, ConversionRun& run, std::string_view inputPath, bool group) {
  OutputPassState& os = conv.output;
  run.finalPath = decideOutputPath(conv, inputPath);
  if (run.finalPath.empty()) {
    if (conv.settings.outputPath.empty()) return true;
    // Every name the naming may give is taken: the output cannot be
    // written, and the input waits for a free name.
    conv.log.stamped("No free output name for: " + conv.settings.outputPath);
    os.outputFailed = true;
    return false;
  }
  run.progressPath = inProgressPath(run.finalPath, conv.settings.namingNameLast,
                                    conv.settings.namingExtFirst, &run.nameLast, &run.extFirst);
  os.rememberedNameLast = run.nameLast;
  os.rememberedExtFirst = run.extFirst;
  // With "Group Output Files" this file collects every input of the
  // run; one left by an earlier run is not overwritten.
  if (group && !rescueLeftover(conv, run.progressPath, run.finalPath)) {
    os.outputFailed = true;
    return false;
  }
  if (!run.out.create(run.progressPath)) {
    conv.log.stamped(outputFailureLine("Output cannot be created: " + run.finalPath, run.finalPath));
    os.outputFailed = true;
    return false;
  }
  return true;
}

// Opens the output: the combined output when one is in use, else a new
// file.  False when it cannot be opened (outputFailed is set).
bool openOutput(const ConversionContext& conv, ConversionRun& run, std::string_view inputPath, int format,
                bool group) {
  OutputPassState& os = conv.output;
  if (os.combinedInUse || os.combinedStarted) {
    if (!appendToCombined(conv, run, format)) return false;
  } else if (!createOutput(conv, run, inputPath, group)) {
    return false;
  }
  if (group && run.out.isOpen() && !os.combinedInUse) {
    // From now on every input of the run writes into this one file.
    os.combinedInUse = true;
    os.combinedPath = run.progressPath;
    os.combinedFinalPath = run.finalPath;
    conv.settings.outputNaming = kNamingFixed;
  }
  return true;
}

// The IFEQUALDELETERECORD family raises the condition flag (no output, no
// copies; the run loop's keep rule); the plain and NOW forms also set the
// status delete (the row is marked deleted), the ONLY form sets the flag
// alone.  A general (order-entry) mapping named by the rules runs after this
// one.
void applyRuleSwitches(const ConversionContext& conv, const ConversionRun& run, WalkResult* result) {
  OutputPassState& os = conv.output;
  if (run.switches.deleteRequest != RuleSwitches::DeleteRequest::kNone) {
    os.conditionFlag = true;
    if (!run.switches.deleteSuppressesOutput) result->statusDelete = true;
  }
  if (!run.switches.orderEntryDbName.empty()) os.generalMappingName = run.switches.orderEntryDbName;
  // IFFILEEXISTSTOPDONTDELINPUT and FILERENAMEIFEXIST leave the input in place.
  if (run.switches.fileExistStop) os.fileExistStop = true;
  if (run.switches.keepInput) conv.disposition.keepByRule[0] = true;
}

// The record's end in the output, and the count field.
void finishRecord(const ConversionContext& conv, ConversionRun& run, const WriterSettings& settings,
                  int format) {
  OutputPassState& os = conv.output;
  if (format == kFormatXml) writeXmlEnd(run.out, conv.mapping.formatBlock, settings, os.position);
  if (format == kFormatHl7) finishHl7Record(run.out, settings, os.position);
  if (os.countFieldOffset >= 0) fillCountField(run.out, os.countFieldOffset, os.countFieldWidth);
}

// Cuts the combined output back to what earlier inputs wrote.  Should that
// fail, the part of this record stays in the combined output: the log names
// it, so that the receiver's copy can be checked.
void cutBack(const ConversionContext& conv, const ConversionRun& run) {
  pf::File f;
  pf::Status status = pf::File::open(run.progressPath, pf::Access::kReadWrite,
                                     pf::Share::kReadWrite, pf::Disposition::kOpenExisting, &f);
  if (status.isOk()) status = f.resize(run.openedLength);
  if (status.isOk()) status = f.sync();
  if (!status.isOk()) {
    conv.log.stamped("Combined output cannot be cut back, part of a record left in it: " +
                     run.progressPath + " (" + status.toString() + ")");
  }
}

// Closes the output; a failed write means the output cannot be trusted.
// The data is synced first: once published (or, in a combined output, once
// appended) the input is deleted, and the output is then its only copy.
// `size` is the output's size after closing.
bool closeOutput(const ConversionContext& conv, ConversionRun& run, std::int64_t* size) {
  // A waiting output of a group is made durable with its group.
  const bool closed = run.out.close(/*sync=*/!(conv.output.deferPublish && conv.output.syncWithGroup));
  // size stays 0 when unknown; the count field then keeps its placeholder
  (void)pf::fileSize(run.progressPath, size);
  if (closed) return true;
  if (!run.appending) {
    removeQuietly(run.progressPath);
  } else {
    // The combined output keeps what earlier inputs wrote, without the
    // half of this one (the input stays and is converted again).
    cutBack(conv, run);
  }
  conv.log.stamped(pf::withLastSystemError("Output not written: " + run.finalPath));
  conv.output.outputFailed = true;
  return false;
}

// A failed or dropped conversion leaves no output (a combined output keeps
// what earlier inputs wrote).
void dropOutput(const ConversionContext& conv, ConversionRun& run) {
  OutputPassState& os = conv.output;
  const bool nothingBefore = !run.appending || run.openedLength == 0;
  if (nothingBefore) {
    removeQuietly(run.progressPath);
    if (run.appending) os.combinedInUse = os.combinedInUse && pf::fileExists(run.progressPath);
  } else {
    cutBack(conv, run);
  }
}

// Closes the output and publishes it, drops it, or leaves it to the
// combined output.  False when it could not be written or published.
bool finishOutput(const ConversionContext& conv, ConversionRun& run, const WalkResult& result, bool group,
                  bool* written) {
  if (!run.out.isOpen()) return true;
  std::int64_t size = 0;
  if (!closeOutput(conv, run, &size)) return false;
  const bool dropByRule = result.failed || conv.output.conditionFlag || run.switches.dropOutput;
  if (result.dropOutput && !dropByRule) {
    // A related file that could not be written into the output: the output
    // would lack it, so none is made and the input waits for the next run.
    dropOutput(conv, run);
    conv.output.outputFailed = true;
    return false;
  }
  if (dropByRule) {
    dropOutput(conv, run);
  } else if (size == 0 && !run.appending) {
    removeQuietly(run.progressPath);
  } else if (!group && !run.appending) {
    return publishOutput(conv, run, written);
  } else {
    *written = size > run.openedLength;
  }
  return true;
}

// The related files written into a published output go when their input
// is deleted (the run loop's disposal), not before.
void carryRelatedFiles(const ConversionContext& conv, const ConversionRun& run, std::string_view inputPath) {
  std::vector<OutputPassState::CarriedRelatedFile>& carried = conv.output.carriedRelatedFiles;
  for (const RelatedFileEmbedding& file : run.embeddedFiles) {
    const bool known = std::any_of(carried.begin(), carried.end(), [&](const auto& c) {
      return pf::equalsIgnoreCase(c.inputPath, inputPath) && pf::equalsIgnoreCase(c.file.path, file.path);
    });
    if (!known) carried.push_back({std::string(inputPath), file});
  }
}

// The result of a conversion whose condition failed (or whose record was
// excluded).
int failedConditionResult(const ConversionContext& conv, const WalkResult& result, std::string_view inputPath) {
  if (result.excluded) return kConvertConditionDrop;
  if (result.action == 'R' || result.action == 'r') {
    // The run loop disposes of the input after this; one whose copy could
    // not be made is kept instead.
    if (!setAside(conv.mapping.mappingPath, inputPath)) {
      conv.log.stamped("Cannot set aside, input kept: " + std::string(inputPath));
      conv.disposition.keepOnce = true;
    }
    return kConvertConditionDrop;
  }
  if (result.action == 'K' || result.action == 'k') {
    conv.disposition.keepOnce = true;
    return kConvertConditionKeep;
  }
  return kConvertConditionDrop;
}

// HOLDFLAG and the deleted mark of the row.
void applyRecordStatus(const ConversionContext& conv, const WalkResult& result, bool written, bool storeRows) {
  if (storeRows) {
    const bool coded = result.statusHold || result.holdCount >= 0;
    // the row keeps its count; the commit that follows reports a failing table
    if (written && !coded && !conv.output.conditionFlag) (void)conv.store.bumpHoldFlag();
    // row writes fail together with the commit, which is checked
    if (result.statusHold) (void)conv.store.writeHoldFlag("90");
    if (result.holdCount >= 0) {
      // row writes fail together with the commit, which is checked
      (void)conv.store.writeHoldFlag(result.holdCount == 0 ? " " : std::to_string(result.holdCount));
    }
    if (written && conv.mapping.formatBlock.deleteRecordAfterWritingOut(conv.mapping.activeSet())) {
      // row writes fail together with the commit, which is checked
      (void)conv.store.writeHoldFlag("99");
    }
  }
  // a row that cannot be marked stays live: nothing is lost
  if (result.statusDelete && storeRows) (void)conv.store.markRowDeleted();
}

}  // namespace

int convertInput(const ConversionContext& conv, std::string_view inputPath, const ConvertRequest& request) {
  const FormatBlock& fb = conv.mapping.formatBlock;
  resetConversion(conv);
  // The RC_ keywords of the field rules work on the readers' cell table.
  conv.mapping.cellTable = &conv.input.table;

  std::int64_t inputSize = 0;
  pf::File input;
  if (!openInput(inputPath, &input, &inputSize)) return kConvertNothing;
  const std::vector<WalkField>* fields = walkFields(conv);
  if (fields == nullptr) return kConvertNothing;

  const int format = fb.outputFormat(InputSet::kPrimary);
  const bool group = fb.groupOutputFiles(conv.mapping.activeSet());
  const bool wantOutput = wantsOutput(conv);
  if (wantOutput && !formatCanBeProduced(conv, format, inputPath)) return kConvertNothing;

  const bool storeRows = !request.convertFirst;
  ConversionRun run(conv, storeRows);
  // Without the value buffer nothing is converted; the input stays (no
  // output could be made for it).
  FieldWalk walk(conv, run, input, inputPath, inputSize, storeRows);
  if (!walk.reserveValueBuffer(inputSize)) {
    conv.output.outputFailed = true;
    return kConvertNothing;
  }
  if (wantOutput && !openOutput(conv, run, inputPath, format, group)) return kConvertNothing;

  if (run.out.isOpen() && format == kFormatXml) writeXmlStart(run.out, fb);
  WalkResult result = walk.run(*fields);
  (void)input.close();  // the input was only read
  applyRuleSwitches(conv, run, &result);
  if (run.out.isOpen() && !result.failed) finishRecord(conv, run, walk.settings(), format);

  bool written = false;
  if (!finishOutput(conv, run, result, group, &written)) return kConvertNothing;
  if (written) carryRelatedFiles(conv, run, inputPath);
  // One line per published output, beside the input it came from.
  if (written && !run.appending && !conv.output.outputPath.empty()) {
    conv.log.line(" OutFile: " + conv.output.outputPath + " <- " + std::string(inputPath));
  }
  if (result.failed) return failedConditionResult(conv, result, inputPath);
  applyRecordStatus(conv, result, written, storeRows);
  return kConvertDone;
}

ReaderContext ConversionContext::reader() const {
  return ReaderContext{mapping, log, input, store.keys()};
}

ConversionContext* conversionOf(ConversionHandle& conversion) {
  auto* run = dynamic_cast<ConversionRun*>(&conversion);
  return run != nullptr ? &run->conv() : nullptr;
}

}  // namespace morv
