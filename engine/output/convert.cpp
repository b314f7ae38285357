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
#include <cctype>
#include <cstdio>
#include <memory>

#include "engine/base/disposition_flags.h"
#include "engine/base/log.h"
#include "engine/base/run_settings.h"
#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "engine/output/field_writers.h"
#include "engine/output/file_copies.h"
#include "engine/output/folder_list.h"
#include "engine/output/output_file.h"
#include "engine/output/output_keywords.h"
#include "engine/output/output_naming.h"
#include "engine/output/output_state.h"
#include "engine/rules/condition_list.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/mapping_context.h"
#include "engine/store/record_store.h"
#include "mapping/field_record.h"
#include "mapping/mapping_file.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

namespace pf = platform;

constexpr std::size_t kSmallInput = 1000;
constexpr std::size_t kSmallValueBuffer = 1020;
constexpr std::size_t kValueBufferExtra = 300;
constexpr std::int32_t kCutBelowLength = 150;
constexpr int kMaxGroupPasses = 5000;
constexpr std::size_t kMaxLine = 5000;
constexpr std::string_view kMultiOut = "[MULTIOUT]";
constexpr std::string_view kMessageQueue = "[MQ]";
constexpr std::string_view kUnicodeExtension = "#ni";
constexpr std::string_view kCombinedSuffix = "$.UU$";
constexpr std::string_view kHeaderFileMarker = "[F]";
constexpr std::string_view kCountPlaceholder = "@#{";
constexpr int kMaxCountPlaceholders = 2;
constexpr std::size_t kMemoryRetryMinimum = 60000;
constexpr int kMemoryRetryTries = 10;
constexpr std::string_view kCountFieldTag = "<LEN:";
constexpr int kCountFieldDigits = 12;
constexpr std::size_t kCountPlaceholderWidth = 6;
// Other-key flag bits that let the other key write an output, per side.
constexpr std::uint8_t kOtherKeyWritesOut[2] = {0x80, 0x08};

using platform::startsWithIgnoreCase;

int sideIndex(const ConversionContext& conv) { return static_cast<int>(conv.mapping.activeSet()); }

// The field list of the mapping in mapping order, with each field's output
// name (formats 1 and 3), read once per mapping file version.
const std::vector<WalkField>* walkFields(const ConversionContext& conv) {
  FieldWalkCache& cache = conv.output.walk;
  const std::string& path = conv.mapping.mappingPath;
  std::time_t when = 0;
  std::int64_t size = -1;
  (void)pf::lastWriteTime(path, &when);
  (void)pf::fileSize(path, &size);
  if (cache.loaded && cache.mappingPath == path && cache.mappingTime == when &&
      cache.mappingSize == size) {
    return &cache.fields;
  }
  MappingFile mapping;
  if (!MappingFile::load(path, &mapping, nullptr)) return nullptr;
  cache = FieldWalkCache{};
  cache.mappingPath = path;
  cache.mappingTime = when;
  cache.mappingSize = size;
  int index = 0;
  for (const FieldRecord& record : mapping.fields()) {
    WalkField f;
    f.entry = FieldTableEntry::fromRecord(record, index++);
    const std::string full = record.label();
    // A cut label carries the output name behind it.
    f.outputName = f.entry.labelLength > 0
                       ? (full.size() > f.entry.labelLength ? full.substr(f.entry.labelLength + 1u)
                                                            : std::string())
                       : full;
    if (f.entry.labelLength > 0 && full.size() <= f.entry.labelLength) f.outputName = f.entry.label;
    cache.fields.push_back(std::move(f));
  }
  cache.loaded = true;
  return &cache.fields;
}

// The running conversion as the field rules see it.
class ConversionRun : public ConversionHandle {
 public:
  ConversionRun(const ConversionContext& conv, bool storeRows) : conv_(conv), storeRows_(storeRows) {}

  bool recordFound() const override {
    return conv_.store.hasCurrentRow() && !conv_.store.rowIsNew();
  }
  std::string storedValue(const FieldTableEntry& field) const override {
    std::string v;
    (void)conv_.store.readFieldByNumber(field.fieldNumber(), &v, kMaxStoredValue);
    return v;
  }
  void writeColumn(const FieldTableEntry& field, std::string_view value) override {
    if (storeRows_) (void)conv_.store.writeFieldByNumber(field.fieldNumber(), value);
  }
  bool hasOutput() const override { return out.isOpen(); }
  std::string outputFinalPath() const override { return finalPath; }

  ConversionContext& conv() { return conv_; }

  static constexpr std::size_t kMaxStoredValue = 32000;

  OutputFile out;
  std::string finalPath;     // the output under its final name
  std::string progressPath;  // ... and under its in-progress name
  char nameLast = '\0', extFirst = '\0';

 private:
  ConversionContext conv_;
  bool storeRows_;
};

// Reads `length` bytes at `position` of the input; empty when not located.
std::string readAt(pf::File& input, std::int64_t position, std::int64_t length,
                   std::size_t cap) {
  std::string v;
  if (position < 0 || length <= 0) return v;
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(cap)));
  v.resize(n);
  std::size_t done = 0;
  if (!input.readAt(position, v.data(), n, &done).isOk()) done = 0;
  v.resize(done);
  return v;
}

void trimTrailing(std::string* v, bool keepLineEnds) {
  if (!v->empty() && (*v)[0] == '\r' && v->size() <= 2) return;
  while (!v->empty()) {
    const char c = v->back();
    if (c == ' ' || c == '\t' || (!keepLineEnds && (c == '\r' || c == '\n'))) {
      v->pop_back();
    } else {
      break;
    }
  }
}

void applyCase(std::string* v, CaseMark mark) {
  switch (mark) {
    case CaseMark::kNone:
      return;
    case CaseMark::kUpper:
      for (char& c : *v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return;
    case CaseMark::kLower:
      for (char& c : *v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return;
    case CaseMark::kTitle: {
      bool start = true;
      for (char& c : *v) {
        const unsigned char u = static_cast<unsigned char>(c);
        c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
        start = !std::isalnum(u);
      }
      return;
    }
  }
}

CaseMark mappingCase(const MappingContext& ctx) {
  // CASEOFF (option flags A 0x80) turns the mapping-wide case off for the run.
  if ((ctx.formatBlock.optionFlagsA() & 0x80) != 0) return CaseMark::kNone;
  switch (ctx.formatBlock.outputCase(ctx.activeSet())) {
    case OutputCase::kUpper: return CaseMark::kUpper;
    case OutputCase::kLower: return CaseMark::kLower;
    case OutputCase::kTitle: return CaseMark::kTitle;
    case OutputCase::kAsIs: return CaseMark::kNone;
  }
  return CaseMark::kNone;
}

// The HEADING text of a field's rule list, if any.
bool headingText(MappingContext& ctx, std::uint32_t listOffset, std::string* text) {
  if (listOffset == 0 || !ctx.ruleFile.load(ctx.rulePath())) return false;
  for (const ResolvedRule& r : ctx.ruleFile.list(listOffset)) {
    if (startsWithIgnoreCase(r.key, "HEADING")) {
      *text = r.value;
      return true;
    }
  }
  return false;
}

bool isMarker(const WalkField& f, std::string_view word) {
  return startsWithIgnoreCase(f.entry.name, word) || startsWithIgnoreCase(f.entry.label, word);
}

// The width n of a count-field value "<LEN:n>" (1 to 12), or 0 when the
// value is no such token.
int countFieldWidth(std::string_view value) {
  if (!startsWithIgnoreCase(value, kCountFieldTag) || value.back() != '>') return 0;
  const std::string_view digits = value.substr(kCountFieldTag.size(), value.size() - kCountFieldTag.size() - 1);
  if (digits.empty() || digits.size() > 2) return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 ? std::min(n, kCountFieldDigits) : 0;
}

// Writes the output's size into the reserved count field: "%012d", or its
// last n digits when the field is narrower.
void fillCountField(OutputFile& out, std::int64_t offset, int width) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(out.size()));
  const std::string_view all(digits);
  out.overwrite(offset, all.substr(all.size() - static_cast<std::size_t>(width)));
}

// Decides the output's final path by the run's naming.  Empty: no output.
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

// Writes `data` to `path` (created or cut) and syncs it to the disk.
bool writeSynced(const std::string& path, std::string_view data) {
  pf::File file;
  if (!pf::File::open(path, pf::Access::kReadWrite, pf::Share::kReadWrite,
                      pf::Disposition::kCreateAlways, &file)
           .isOk()) {
    return false;
  }
  const bool ok = file.write(data.data(), data.size()).isOk() && file.sync().isOk();
  return file.close().isOk() && ok;
}

// Replaces the output by its UTF-16LE form (byte-order mark FF FE), written
// beside it under the extension "#ni" and renamed over it in one step: the
// output is never missing in between.
bool convertToUnicode(const std::string& path) {
  std::string ansi, wide;
  if (!pf::readWholeFile(path, &ansi).isOk()) return false;
  if (!pf::ansiToUtf16le(ansi, true, &wide).isOk()) return false;
  const std::string tmp = withExtension(path, kUnicodeExtension);
  if (!writeSynced(tmp, wide) || !pf::replaceFile(tmp, path).isOk()) {
    (void)pf::deleteFile(tmp);
    return false;
  }
  return true;
}

// Moves the finished output from `from` to `to`: "Don't Overwrite" keeps an
// existing output (the new one is dropped); otherwise the new one replaces
// the old one in a single rename, so that a failure leaves the old output in
// place.  1 published, 0 dropped by "Don't Overwrite", -1 failed.
int moveIntoPlace(const std::string& from, const std::string& to, bool dontOverwrite) {
  if (dontOverwrite) {
    if (pf::fileExists(to)) {
      (void)pf::deleteFile(from);
      return 0;
    }
    return pf::moveOrCopy(from, to).isOk() ? 1 : -1;
  }
  return pf::replaceFile(from, to).isOk() ? 1 : -1;
}

// A combined output left by a run that ended before finishing it may hold
// the only copy of inputs that were already deleted.  It is published under
// a new unique name beside `finalPath` (with its extension) instead of being
// started afresh.  An empty one holds nothing and goes.  False when it is
// still in the way (then it stays untouched and the caller must not use the
// name).
bool rescueLeftover(const ConversionContext& conv, const std::string& leftover, const std::string& finalPath) {
  if (!pf::fileExists(leftover)) return true;
  std::int64_t size = 0;
  if (pf::fileSize(leftover, &size).isOk() && size == 0) return pf::deleteFile(leftover).isOk();
  const std::string saved = uniqueOutputName(finalPath, false, &conv.output.lastNameTick);
  if (!saved.empty() && pf::moveOrCopy(leftover, saved).isOk()) {
    (void)conv.log.stamped("Unfinished combined output of an earlier run published as: " + saved);
    return true;
  }
  (void)conv.log.stamped("Unfinished combined output of an earlier run cannot be published: " +
                         leftover);
  return false;
}

// Publishes the closed output.  Returns false when it could not be moved.
bool publish(const ConversionContext& conv, ConversionRun& run, std::string* published) {
  const bool dontOverwrite = conv.mapping.formatBlock.dontOverwrite(conv.mapping.activeSet());
  const std::string& redirect = run.switches.outputFolder;
  std::string target = run.finalPath;
  if (!redirect.empty() && !startsWithIgnoreCase(redirect, kMultiOut) &&
      !startsWithIgnoreCase(redirect, kMessageQueue)) {
    (void)pf::createFolders(redirect);
    target = pf::joinPath(redirect, pf::fileNameOf(run.finalPath));
  }
  const int moved = moveIntoPlace(run.progressPath, target, dontOverwrite);
  if (moved < 0) return false;
  if (moved == 0) {
    published->clear();
    return true;
  }
  // The output's new name must be on the disk before the input is deleted:
  // otherwise a power loss may keep the deletion and lose the rename.
  if (!pf::syncFolder(pf::folderOf(target)).isOk()) return false;
  *published = target;
  // The folder list gets copies under the final name.
  if (startsWithIgnoreCase(redirect, kMultiOut)) {
    std::string list = redirect.substr(kMultiOut.size());
    while (!list.empty() && pf::isSeparator(list.back())) list.pop_back();
    (void)copyToFolderList(list, target);
  }
  return true;
}

struct WalkResult {
  bool failed = false;    // a condition failed or a new record was excluded
  char action = 0;        // the failed condition's action letter
  bool excluded = false;
  bool statusHold = false;
  bool statusDelete = false;
  int holdCount = -1;     // a rule-given count for HOLDFLAG
  bool dropOutput = false;
};

class FieldWalk {
 public:
  FieldWalk(const ConversionContext& conv, ConversionRun& run, pf::File& input, std::string_view inputPath,
            std::int64_t inputSize, bool storeRows)
      : conv_(conv), reader_(conv.reader()), ctx_(conv.mapping), run_(run), input_(input),
        inputPath_(inputPath), storeRows_(storeRows) {
    // Condition lists that compare with the stored row read it by name.
    storedField_ = [this](std::string_view name, std::string* value) {
      if (!conv_.store.isOpen() || !conv_.store.hasCurrentRow()) return false;
      return conv_.store.readFieldByName(name, value, kMaxConditionStoredValue) >= 0;
    };
    bufferSize_ = static_cast<std::size_t>(inputSize) < kSmallInput
                      ? kSmallValueBuffer
                      : static_cast<std::size_t>(inputSize) + kValueBufferExtra;
    settings_ = writerSettingsFor(ctx_, conv.output.hl7CrLf, conv.output.noObxCounter);
    side_ = sideIndex(conv);
  }

  WalkResult run(const std::vector<WalkField>& fields);
  const WriterSettings& settings() const { return settings_; }

 private:
  // Fields of the table in mapping order: the entry that carries the input position.
  const FieldTableEntry& positioned(const WalkField& f);
  // One field; false ends the walk.
  bool field(const WalkField& f);
  bool nextLine();

  // Most bytes of a stored value that a condition list compares with.
  static constexpr std::size_t kMaxConditionStoredValue = 100;

  ConversionContext conv_;
  ReaderContext reader_;
  StoredFieldReader storedField_;
  MappingContext& ctx_;
  ConversionRun& run_;
  pf::File& input_;
  std::string_view inputPath_;
  bool storeRows_;
  std::size_t bufferSize_;
  WriterSettings settings_;
  int side_ = 0;
  WalkResult result_;
  bool stop_ = false;
  // Line loop of the template sections.
  bool inLineLoop_ = false;
  std::int64_t lineOffset_ = 0;
  std::string line_;
  // Repeat group.
  bool startGroup(std::size_t marker, const std::vector<WalkField>& fields);
  bool nextPiece();
  bool inGroup_ = false;
  int groupPass_ = 0;
  std::int64_t groupPosition_ = -1;
  std::int64_t pieceOffset_ = 0;
  std::string piece_;
  // The value buffer reserved for the input's size (and grown for long
  // fields).  Reserving it up front is what tells a conversion that memory
  // is short before anything is written; values themselves live in strings.
  std::unique_ptr<char[]> valueBlock_;

 public:
  bool reserveValueBuffer(std::int64_t inputSize);

 private:
  std::vector<int> byIndex_;
};

const FieldTableEntry& FieldWalk::positioned(const WalkField& f) {
  const FieldTable& table = ctx_.fieldTable;
  if (byIndex_.empty()) {
    for (std::uint32_t n = 2; n <= static_cast<std::uint32_t>(table.entries().size()); ++n) {
      const FieldTableEntry* e = table.entry(n);
      if (e == nullptr || e->fieldIndex < 0) continue;
      const std::size_t i = static_cast<std::size_t>(e->fieldIndex);
      if (byIndex_.size() <= i) byIndex_.resize(i + 1, 0);
      byIndex_[i] = static_cast<int>(n);
    }
    if (byIndex_.empty()) byIndex_.push_back(0);
  }
  const std::size_t i = static_cast<std::size_t>(f.entry.fieldIndex);
  std::uint32_t n = i < byIndex_.size() ? static_cast<std::uint32_t>(byIndex_[i]) : 0;
  // A field whose key repeats an earlier one shares that field's place.
  if (n == 0) n = table.find(table.byLabel() ? f.entry.label : f.entry.name, table.byLabel());
  const FieldTableEntry* e = n != 0 ? table.entry(n) : nullptr;
  return e != nullptr ? *e : f.entry;
}

bool FieldWalk::nextLine() {
  line_.clear();
  std::int64_t templateOffset = -1;
  if (ReadSegmentLine(reader_, input_, &lineOffset_, &line_, &templateOffset) == 0) return false;
  if (line_.size() > kMaxLine) line_.resize(kMaxLine);
  return true;
}

bool FieldWalk::startGroup(std::size_t marker, const std::vector<WalkField>& fields) {
  groupPosition_ = positioned(fields[marker]).inputPosition;
  pieceOffset_ = 0;
  inGroup_ = false;
  groupPass_ = 0;
  if (!nextPiece()) return false;
  inGroup_ = true;
  groupPass_ = 1;
  return true;
}

bool FieldWalk::nextPiece() {
  piece_.clear();
  if (!ReadRepeatPiece(reader_, input_, groupPosition_, &pieceOffset_, &piece_)) return false;
  if (piece_.size() > kMaxLine) piece_.resize(kMaxLine);
  return true;
}

bool FieldWalk::reserveValueBuffer(std::int64_t inputSize) {
  std::size_t size = bufferSize_;
  valueBlock_ = conv_.output.allocate(size);
  if (valueBlock_) return true;
  // Half the size first, not below the minimum: the conversion is given up
  // either way, the log says whether any size could be had.
  size /= 2;
  if (!allocateWithRetry(&size, kMemoryRetryMinimum, kValueBufferExtra, kMemoryRetryTries,
                         conv_.log, conv_.output.allocate)) {
    (void)conv_.log.stamped("MemError InFile: " + std::to_string(inputSize));
  }
  return false;
}

WalkResult FieldWalk::run(const std::vector<WalkField>& fields) {
  std::size_t loopStart = 0;
  std::size_t groupStart = 0;
  for (std::size_t i = 0; i < fields.size() && !stop_;) {
    const WalkField& f = fields[i];
    if (conv_.stopRequested || conv_.output.discardOutput || conv_.output.fileExistStop) break;

    if (isMarker(f, "[RSTART1")) {
      groupStart = i + 1;
      if (!startGroup(i, fields)) {
        // No record for the group: its fields up to "[ROUT1" are passed over.
        ++i;
        while (i < fields.size() && !isMarker(fields[i], "[ROUT1") && !isMarker(fields[i], "[REND1")) ++i;
        continue;
      }
      ++i;
      continue;
    }
    if (isMarker(f, "[REND1")) {
      // The group runs again while the input holds further records for it.
      if (inGroup_ && groupPass_ >= kMaxGroupPasses) break;
      if (inGroup_ && nextPiece()) {
        ++groupPass_;
        i = groupStart;
        continue;
      }
      inGroup_ = false;
      groupPass_ = 0;
      ++i;
      continue;
    }
    if (isMarker(f, "[ROUT1")) {
      ++i;
      continue;
    }
    if (isMarker(f, "[OUTHL7TEMPLATE") || pf::equalsIgnoreCase(f.entry.name, "[OUTLINES2HL7TEMPLATE]") ||
        pf::equalsIgnoreCase(f.entry.label, "[OUTLINES2HL7TEMPLATE]")) {
      if (inLineLoop_ || !nextLine()) break;  // met again, or no line: the walk ends
      inLineLoop_ = true;
      loopStart = i + 1;
      ++i;
      continue;
    }
    if (!inLineLoop_ && (isMarker(f, "[HL7TEMPLATE]") || isMarker(f, "[TEMPLATE"))) {
      // A template section belongs to the template filler: pass the run over.
      const std::string_view first = std::string_view(f.entry.name).substr(0, 3);
      while (i < fields.size() &&
             pf::equalsIgnoreCase(std::string_view(fields[i].entry.name).substr(0, 3), first)) {
        ++i;
      }
      continue;
    }
    if (!field(f)) break;
    ++i;
    if (i == fields.size() && inLineLoop_ && !stop_ && nextLine()) i = loopStart;
  }
  return result_;
}

bool FieldWalk::field(const WalkField& f) {
  const FieldTableEntry& entry = positioned(f);
  const InputSet set = ctx_.activeSet();
  const std::uint32_t ruleOffset = f.entry.rules(set);
  const bool hasRules = (f.entry.ruleListBits & mpr::field::kHasRules.mask(set)) != 0 && ruleOffset != 0;
  const bool hasConditions = (f.entry.ruleListBits & mpr::field::kHasConditions.mask(set)) != 0;
  const bool writesOut = (f.entry.roles & (side_ == 0 ? mpr::field::kRoleWriteOutPrimary
                                                      : mpr::field::kRoleWriteOutSecondary)) != 0;
  const int format = settings_.format;

  // Make room: a long field grows the value buffer.
  if (f.entry.length > 0 && static_cast<std::size_t>(f.entry.length) > bufferSize_) {
    const std::size_t grown = static_cast<std::size_t>(f.entry.length) + kValueBufferExtra;
    std::unique_ptr<char[]> block = conv_.output.allocate(grown);
    if (!block) {
      (void)conv_.log.stamped("MemError Field: " + std::to_string(f.entry.length));
      stop_ = true;
      return false;
    }
    valueBlock_ = std::move(block);
    bufferSize_ = grown;
  }

  // The raw value: from the current line of a line loop, else from the input.
  std::string value;
  if (inLineLoop_) {
    (void)LookupHl7Element(reader_, line_, f.entry.name, &value);
  } else if (inGroup_ && !piece_.empty()) {
    (void)LookupHl7Element(reader_, piece_, f.entry.name, &value);
  } else {
    value = ReadFieldValue(reader_, input_, entry, bufferSize_);
    if (value.empty()) {
      value = readAt(input_, entry.inputPosition, entry.inputLength, bufferSize_);
      value.resize(std::min(value.size(), value.find('\0')));
    }
  }
  if (value.size() > bufferSize_) value.resize(bufferSize_);
  if (value.empty()) {
    if (!inLineLoop_ && run_.recordFound()) {
      value = run_.storedValue(f.entry);
      trimTrailing(&value, false);
    } else if (inLineLoop_ && storeRows_) {
      (void)conv_.store.writeFieldByName(f.entry.name, " ");
    }
  }
  if (pf::equalsIgnoreCase(f.entry.name, "OBR_25")) {
    conv_.output.obr25Status =
        value.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  }

  // The field rule.
  FieldRuleOutcome outcome;
  if (hasRules) {
    FieldRuleCall call;
    call.listOffset = ruleOffset;
    call.fieldLength = f.entry.length;
    call.entry = &f.entry;
    call.inputPath = inputPath_;
    call.conversion = &run_;
    call.valueCapacity = std::max(bufferSize_, value.size());
    call.outcome = &outcome;
    const int code = ApplyFieldRules(ctx_, call, &value);
    switch (code) {
      case kRuleExcludeNewRecord:
        (void)conv_.log.stamped("New Record, Excluded");
        result_.failed = result_.excluded = true;
        return false;
      case kRuleStopWriteOut:
        stop_ = true;
        return false;
      case kRuleMarkRecordDeleted:
        result_.statusDelete = true;
        stop_ = true;
        return false;
      case kRuleDeleteRecord:
      case kRuleDeleteRecordNow:
      case kRuleGoOn:
        break;
      default:
        if (code > 0) result_.holdCount = code;
        break;
    }
    // Run flags raised by the rules take effect from this field on.
    settings_.crlf = conv_.output.hl7CrLf;
    settings_.noObxCounter = conv_.output.noObxCounter;
  }

  // A count field reserves its width; the output's size goes there later.
  const int countWidth = countFieldWidth(value);
  if (countWidth > 0) value.assign(static_cast<std::size_t>(countWidth), '0');

  // Cut and trim.
  if (countWidth == 0 && f.entry.length < kCutBelowLength && format != kFormatXml && f.entry.length > 0 &&
      value.size() > static_cast<std::size_t>(f.entry.length)) {
    value.resize(static_cast<std::size_t>(f.entry.length));
  }
  trimTrailing(&value, ctx_.dontAutoTrimCrLf);
  applyCase(&value, outcome.caseMark != CaseMark::kNone ? outcome.caseMark : mappingCase(ctx_));

  // The condition.
  bool dropSegment = false;
  if (hasConditions && f.entry.conditions(set) != 0) {
    char action = 0;
    ConditionContext conditions{ctx_, conv_.log, &storedField_};
    const int passed = CheckFieldConditions(conditions, f.entry, value, &action);
    if (passed == 0) {
      char line[400];
      std::snprintf(line, sizeof line, "!!! Condition not met, field# %d, %.*s", f.entry.fieldNumber(),
                    static_cast<int>(std::min<std::size_t>(inputPath_.size(), 300)), inputPath_.data());
      (void)conv_.log.stamped(line);
      result_.failed = true;
      result_.action = action;
      return false;
    }
    dropSegment = passed < 0;
  }

  // Write the value to the output and to the row.
  const bool unchanged = outcome.changeChecked && !outcome.valueChanged;
  if (run_.out.isOpen() && writesOut && !unchanged) {
    FieldOutput fo;
    fo.name = f.entry.name;
    fo.outputName = outcome.hasOutputName ? std::string_view(outcome.outputName)
                                          : std::string_view(f.outputName);
    fo.length = f.entry.length;
    fo.repetition = inGroup_ ? groupPass_ : 0;
    // Values the step above did not cut keep their own length.
    const std::size_t width = countWidth > 0 || f.entry.length >= kCutBelowLength || f.entry.length <= 0
                                  ? value.size()
                                  : static_cast<std::size_t>(f.entry.length);
    if (std::string heading; hasRules && headingText(ctx_, ruleOffset, &heading)) {
      const bool nameValueWriteOut = format == kFormatNameValue && ctx_.formatBlock.writeOut(InputSet::kPrimary);
      if (!nameValueWriteOut) {
        const int last = run_.out.lastByte();
        if (last != -1 && last != '\n' && last != '\r') run_.out.write("\r\n");
        run_.out.write(heading);
      }
    }
    const std::string_view shown = std::string_view(value).substr(0, std::max(width, std::size_t{0}));
    writeFieldPrefix(run_.out, settings_, conv_.output.position, &conv_.output.obxCounter, fo, shown);
    if (dropSegment) conv_.output.position.dropSegment = true;
    if (countWidth > 0) {
      conv_.output.countFieldOffset = run_.out.size();
      conv_.output.countFieldWidth = countWidth;
    }
    if (writeFieldValue(run_.out, settings_, conv_.output.position, fo, value, width, nullptr) == 0) {
      result_.dropOutput = true;
    }
  }
  if (storeRows_) (void)conv_.store.writeFieldByNumber(f.entry.fieldNumber(), value);
  return true;
}

void writeXmlStart(OutputFile& out, const FormatBlock& fb) {
  std::string version = fb.xmlVersion();
  if (version.empty()) version = "1.0";
  out.write("<?xml version=\"" + version + "\"?>\r\n");
  std::string tag = fb.xmlRecordTag();
  if (tag.empty()) tag = "HL7Message";
  out.write("<" + tag + ">\r\n");
}

void writeXmlEnd(OutputFile& out, const FormatBlock& fb, const WriterSettings& st,
                 OutputPosition& pos) {
  if (st.xmlSegmentTags && pos.segment != kNoSegment && !pos.xmlSegmentTag.empty()) {
    out.write("</" + pos.xmlSegmentTag + ">\r\n");
  }
  std::string tag = fb.xmlRecordTag();
  if (tag.empty()) tag = "HL7Message";
  out.write("</" + tag.substr(0, tag.find(' ')) + ">\r\n");
}

void removeQuietly(const std::string& path) {
  if (!path.empty()) (void)pf::deleteFile(path);
}

}  // namespace

int convertInput(const ConversionContext& conv, std::string_view inputPath, const ConvertRequest& request) {
  OutputPassState& os = conv.output;
  MappingContext& ctx = conv.mapping;
  const InputSet set = ctx.activeSet();
  const FormatBlock& fb = ctx.formatBlock;

  // 1. Reset what belongs to one conversion.
  os.discardOutput = os.conditionFlag = os.fileExistStop = os.outputFailed = false;
  os.outputPath.clear();
  os.generalMappingName.clear();
  os.countFieldOffset = -1;
  os.countFieldWidth = 0;
  os.position.resetRecord();
  os.position.pendingSegment.clear();
  os.position.repetitions.stop();
  ctx.resetOutputCounters();
  RegisterOutputKeywords(ctx.keywords);

  // 3. The input; an empty one is deleted and nothing is written.
  std::int64_t inputSize = 0;
  if (!pf::fileSize(inputPath, &inputSize).isOk()) return kConvertNothing;
  if (inputSize < 1) {
    (void)pf::deleteFile(inputPath);
    return kConvertNothing;
  }
  pf::File input;
  if (!pf::File::open(inputPath, pf::Access::kRead, pf::Share::kReadWrite,
                      pf::Disposition::kOpenExisting, &input)
           .isOk()) {
    return kConvertNothing;
  }
  const std::vector<WalkField>* fields = walkFields(conv);
  if (fields == nullptr) return kConvertNothing;

  // 2. Decide the output file.
  const int format = fb.outputFormat(InputSet::kPrimary);
  const bool group = fb.groupOutputFiles(set);
  bool wantOutput = conv.settings.outputNaming != kNamingNone;
  const KeyTable& keys = conv.store.keys();
  if (keys.hasOtherKey() && (keys.otherKey.flags & kOtherKeyWritesOut[sideIndex(conv)]) == 0) {
    wantOutput = false;
  }
  if ((format == kFormatTemplate || format == kFormatDicom) && wantOutput) {
    // Template and DICOM outputs are filled from their templates after the
    // walk, which this engine does not do.  The input asked for an output
    // that cannot be made: it stays where it is (as an input that cannot be
    // written out), and nothing is stored for it.
    (void)conv.log.stamped(std::string("Output format ") +
                           (format == kFormatTemplate ? "Template (Report)" : "DICOM") +
                           " cannot be produced, no output for: " + std::string(inputPath));
    os.outputFailed = true;
    return kConvertNothing;
  }

  const bool storeRows = !request.convertFirst;
  ConversionRun run(conv, storeRows);
  // 4. The value buffer.  Without it nothing is converted; the input stays
  //    (no output could be made for it).
  FieldWalk walk(conv, run, input, inputPath, inputSize, storeRows);
  if (!walk.reserveValueBuffer(inputSize)) {
    os.outputFailed = true;
    return kConvertNothing;
  }
  std::int64_t openedLength = 0;
  bool appending = false;
  if (wantOutput) {
    if (os.combinedInUse || os.combinedStarted) {
      appending = true;
      run.progressPath = os.combinedPath;
      run.finalPath = os.combinedFinalPath;
      if (!run.out.openAppend(run.progressPath)) {
        (void)conv.log.stamped("Output cannot be opened: " + run.progressPath);
        os.outputFailed = true;
        return kConvertNothing;
      }
      openedLength = run.out.size();
      if (os.combinedInUse && openedLength > 0 && format != kFormatHl7) run.out.write("\r\n");
    } else {
      run.finalPath = decideOutputPath(conv, inputPath);
      if (!run.finalPath.empty()) {
        run.progressPath = inProgressPath(run.finalPath, conv.settings.namingNameLast,
                                          conv.settings.namingExtFirst, &run.nameLast, &run.extFirst);
        os.rememberedNameLast = run.nameLast;
        os.rememberedExtFirst = run.extFirst;
        // With "Group Output Files" this file collects every input of the
        // run; one left by an earlier run is not overwritten.
        if (group && !rescueLeftover(conv, run.progressPath, run.finalPath)) {
          os.outputFailed = true;
          return kConvertNothing;
        }
        if (!run.out.create(run.progressPath)) {
          (void)conv.log.stamped("Output cannot be created: " + run.progressPath);
          os.outputFailed = true;
          return kConvertNothing;
        }
      } else if (!conv.settings.outputPath.empty()) {
        // Every name the naming may give is taken: the output cannot be
        // written, and the input waits for a free name.
        (void)conv.log.stamped("No free output name for: " + conv.settings.outputPath);
        os.outputFailed = true;
        return kConvertNothing;
      }
    }
    if (group && run.out.isOpen() && !os.combinedInUse) {
      // From now on every input of the run writes into this one file.
      os.combinedInUse = true;
      os.combinedPath = run.progressPath;
      os.combinedFinalPath = run.finalPath;
      conv.settings.outputNaming = kNamingFixed;
    }
  }

  // 6. XML prolog and record start.
  if (run.out.isOpen() && format == kFormatXml) writeXmlStart(run.out, fb);

  // 7. The field walk.
  WalkResult result = walk.run(*fields);
  (void)input.close();

  // 8. After the walk.  The IFEQUALDELETERECORD family raises the condition
  //    flag (no output, no copies; the run loop's keep rule); the plain and
  //    NOW forms also set the status delete (the row is marked deleted), the
  //    ONLY form sets the flag alone.
  if (run.switches.deleteRequest != RuleSwitches::DeleteRequest::kNone) {
    os.conditionFlag = true;
    if (!run.switches.deleteSuppressesOutput) result.statusDelete = true;
  }
  // A general (order-entry) mapping named by the rules runs after this one.
  if (!run.switches.orderEntryDbName.empty()) os.generalMappingName = run.switches.orderEntryDbName;
  if (run.out.isOpen() && !result.failed) {
    if (format == kFormatXml) writeXmlEnd(run.out, fb, walk.settings(), os.position);
    if (format == kFormatHl7) finishHl7Record(run.out, walk.settings(), os.position);
    // 10. The count field.
    if (os.countFieldOffset >= 0) fillCountField(run.out, os.countFieldOffset, os.countFieldWidth);
  }

  // 11. Close; a failed write means the output cannot be trusted.  The data
  //     is synced first: once published (or, in a combined output, once
  //     appended) the input is deleted, and the output is then its only copy.
  bool written = false;
  if (run.out.isOpen()) {
    const bool closed = run.out.close(/*sync=*/true);
    std::int64_t size = 0;
    (void)pf::fileSize(run.progressPath, &size);
    const bool nothingBefore = !appending || openedLength == 0;
    if (!closed) {
      if (!appending) {
        removeQuietly(run.progressPath);
      } else {
        // The combined output keeps what earlier inputs wrote, without the
        // half of this one (the input stays and is converted again).
        pf::File f;
        if (pf::File::open(run.progressPath, pf::Access::kReadWrite, pf::Share::kReadWrite,
                           pf::Disposition::kOpenExisting, &f)
                .isOk()) {
          (void)f.resize(openedLength);
        }
      }
      (void)conv.log.stamped("Output not written: " + run.progressPath);
      os.outputFailed = true;
      return kConvertNothing;
    }
    const bool drop = result.failed || os.conditionFlag || run.switches.dropOutput ||
                      result.dropOutput;
    if (drop) {
      // A failed or dropped conversion leaves no output (a combined output
      // keeps what earlier inputs wrote).
      if (nothingBefore) {
        removeQuietly(run.progressPath);
        if (appending) os.combinedInUse = os.combinedInUse && pf::fileExists(run.progressPath);
      } else {
        pf::File f;
        if (pf::File::open(run.progressPath, pf::Access::kReadWrite, pf::Share::kReadWrite,
                           pf::Disposition::kOpenExisting, &f)
                .isOk()) {
          (void)f.resize(openedLength);
        }
      }
    } else if (size == 0 && !appending) {
      removeQuietly(run.progressPath);
    } else if (!group && !appending) {
      if (fb.unicodeOutput(set) && !convertToUnicode(run.progressPath)) {
        removeQuietly(run.progressPath);
        os.outputFailed = true;
        (void)conv.log.stamped("Output not written: " + run.finalPath);
        return kConvertNothing;
      }
      std::string published;
      if (!publish(conv, run, &published)) {
        removeQuietly(run.progressPath);
        os.outputFailed = true;
        (void)conv.log.stamped("Output not published: " + run.finalPath);
        return kConvertNothing;
      }
      os.outputPath = published;
      os.rememberedNameLast = os.rememberedExtFirst = '\0';
      written = !published.empty();
      // The post-conversion copies of the output.
      if (written && fb.copyOutputFile(set)) {
        (void)makeCopies(ctx.mappingPath, published,
                         set == InputSet::kPrimary ? kCopyOutputInbound : kCopyOutputOutbound, false);
      }
    } else {
      written = size > openedLength;
    }
  }

  // 12. Result and record status.
  if (result.failed) {
    if (result.excluded) return kConvertConditionDrop;
    if (result.action == 'R' || result.action == 'r') {
      // The run loop disposes of the input after this; one whose copy could
      // not be made is kept instead.
      if (!setAside(ctx.mappingPath, inputPath)) {
        (void)conv.log.stamped("Cannot set aside, input kept: " + std::string(inputPath));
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
  if (storeRows) {
    const bool coded = result.statusHold || result.holdCount >= 0;
    if (written && !coded && !os.conditionFlag) (void)conv.store.bumpHoldFlag();
    if (result.statusHold) (void)conv.store.writeHoldFlag("90");
    if (result.holdCount >= 0) {
      (void)conv.store.writeHoldFlag(result.holdCount == 0 ? " " : std::to_string(result.holdCount));
    }
    if (written && fb.deleteRecordAfterWritingOut(set)) (void)conv.store.writeHoldFlag("99");
  }
  if (result.statusDelete && storeRows) (void)conv.store.markRowDeleted();
  return kConvertDone;
}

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
    if (!writeSynced(temp, text)) {
      (void)conv.log.stamped("Combined output cannot be started: " + temp);
      os.outputFailed = true;
      return -1;
    }
  }
  // Inputs are deleted once appended: the combined file's name must be on
  // the disk first.
  if (!pf::syncFolder(pf::folderOf(temp)).isOk()) {
    (void)conv.log.stamped("Combined output cannot be started: " + temp);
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
      (void)conv.log.stamped("Combined output not finished, kept as: " + temp);
      os.outputFailed = true;
      return -1;
    }
    const std::string count = std::to_string(convertedCount);
    for (std::int64_t at : os.combinedPlaceholders) out.overwrite(at, count.substr(0, kCountPlaceholderWidth));
    const std::string trailer = conv.mapping.globalOptions.groupTrailer(conv.mapping.activeSet());
    if (startsWithIgnoreCase(trailer, kHeaderFileMarker)) {
      std::string text;
      (void)pf::readWholeFile(trailer.substr(kHeaderFileMarker.size()), &text);
      out.write(text);
    } else {
      out.write(trailer);
    }
    if (!out.close(/*sync=*/true)) {
      (void)conv.log.stamped("Combined output not finished, kept as: " + temp);
      os.outputFailed = true;
      return -1;
    }
  }
  os.combinedPlaceholders.clear();
  // The finished file replaces the previous output in one rename; when that
  // fails the temporary file stays (the next run publishes it).
  if (!pf::replaceFile(temp, finalPath).isOk()) {
    (void)conv.log.stamped("Combined output not published, kept as: " + temp);
    os.outputFailed = true;
    return -1;
  }
  os.outputPath = finalPath;
  const InputSet set = conv.mapping.activeSet();
  if (conv.mapping.formatBlock.copyOutputFile(set)) {
    (void)makeCopies(conv.mapping.mappingPath, finalPath,
                     set == InputSet::kPrimary ? kCopyOutputInbound : kCopyOutputOutbound, false);
  }
  return 1;
}

}  // namespace morv

namespace morv {

ReaderContext ConversionContext::reader() const {
  return ReaderContext{mapping, log, input, store.keys()};
}

ConversionContext* conversionOf(ConversionHandle& conversion) {
  auto* run = dynamic_cast<ConversionRun*>(&conversion);
  return run != nullptr ? &run->conv() : nullptr;
}

}  // namespace morv
