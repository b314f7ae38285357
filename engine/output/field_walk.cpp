// The field walk: each field's value from the input (or from the current
// line of a line loop, or the current piece of a repeat group), its field
// rule, count field, cutting and trimming, case, condition, the per-field
// writers and the row.
#include "engine/output/field_walk.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "engine/base/log.h"
#include "engine/input/input_reader.h"
#include "engine/output/output_file.h"
#include "engine/output/output_state.h"
#include "engine/rules/condition_list.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/mapping_context.h"
#include "engine/store/record_store.h"
#include "engine/transform/related_file.h"
#include "mapping/field_record.h"
#include "mapping/mapping_file.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv::output_internal {
namespace {

namespace pf = platform;

constexpr std::size_t kSmallInput = 1000;
constexpr std::size_t kSmallValueBuffer = 1020;
constexpr std::size_t kValueBufferExtra = 300;
constexpr std::int32_t kCutBelowLength = 150;
constexpr int kMaxGroupPasses = 5000;
constexpr std::size_t kMaxLine = 5000;
constexpr std::size_t kMemoryRetryMinimum = 60000;
constexpr int kMemoryRetryTries = 10;
constexpr std::string_view kCountFieldTag = "<LEN:";
constexpr int kCountFieldDigits = 12;

using platform::startsWithIgnoreCase;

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
        // A word starts only after a blank, a TAB or a double quote: "O'BRIEN"
        // becomes "O'brien", "SMITH-JONES" "Smith-jones".
        start = c == ' ' || c == '\t' || c == '"';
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

// The length of the run of zeros that begins `value` (at most 12).
int leadingZeros(std::string_view value) {
  std::size_t n = 0;
  while (n < value.size() && value[n] == '0') ++n;
  return static_cast<int>(std::min<std::size_t>(n, kCountFieldDigits));
}

}  // namespace

// The field list of the mapping in mapping order, with each field's output
// name (formats 1 and 3), read once per mapping file version.
const std::vector<WalkField>* walkFields(const ConversionContext& conv) {
  FieldWalkCache& cache = conv.output.walk;
  const std::string& path = conv.mapping.mappingPath;
  std::time_t when = 0;
  std::int64_t size = -1;
  // an unknown time or size only makes the cache read the mapping again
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

// Writes the output's size into the reserved count field: "%012d", or its
// last n digits when the field is narrower.
void fillCountField(OutputFile& out, std::int64_t offset, int width) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(out.size()));
  const std::string_view all(digits);
  out.overwrite(offset, all.substr(all.size() - static_cast<std::size_t>(width)));
}

FieldWalk::FieldWalk(const ConversionContext& conv, ConversionRun& run, pf::File& input,
                     std::string_view inputPath, std::int64_t inputSize, bool storeRows)
    : conv_(conv), reader_(conv.reader()), ctx_(conv.mapping), run_(run), input_(input),
      inputPath_(inputPath), storeRows_(storeRows) {
  // Condition lists that compare with the stored row read it by name (the
  // list cuts the value to what it compares).
  storedField_ = [this](std::string_view name, std::string* value) {
    if (!conv_.store.isOpen() || !conv_.store.hasCurrentRow()) return false;
    (void)conv_.store.readFieldByName(name, value, ConversionRun::kMaxStoredValue);  // its length
    return true;
  };
  bufferSize_ = static_cast<std::size_t>(inputSize) < kSmallInput
                    ? kSmallValueBuffer
                    : static_cast<std::size_t>(inputSize) + kValueBufferExtra;
  settings_ = writerSettingsFor(ctx_, conv.output.hl7CrLf, conv.output.noObxCounter);
  side_ = sideIndex(conv);
}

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
  // A field whose name repeats an earlier one (HL7 inputs) shares that
  // field's place: the same element may be written under two output names.
  // A repeated label has no place (the walk passes such a field over).
  if (n == 0 && !table.byLabel()) n = table.find(f.entry.name, false);
  const FieldTableEntry* e = n != 0 ? table.entry(n) : nullptr;
  return e != nullptr ? *e : f.entry;
}

bool FieldWalk::repeatsEarlierLabel(const WalkField& f) const {
  const FieldTable& table = ctx_.fieldTable;
  if (!table.byLabel()) return false;
  const FieldTableEntry* e = table.entry(table.find(f.entry.label, true));
  return e != nullptr && e->fieldIndex != f.entry.fieldIndex;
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
    conv_.log.stamped("MemError InFile: " + std::to_string(inputSize));
  }
  return false;
}

WalkResult FieldWalk::run(const std::vector<WalkField>& fields) {
  std::size_t loopStart = 0;
  std::size_t groupStart = 0;
  for (std::size_t i = 0; i < fields.size() && !stop_;) {
    const WalkField& f = fields[i];
    if (conv_.stopRequested || conv_.output.discardOutput || conv_.output.fileExistStop ||
        run_.switches.stopWalk) {
      break;
    }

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
  // The table by label holds only the first field of a label; a later one is
  // no field of this input and is passed over (written, ruled and stored
  // never), as the compiled field list has no entry for it.
  if (repeatsEarlierLabel(f)) return true;
  const FieldTableEntry& entry = positioned(f);
  const InputSet set = ctx_.activeSet();
  const std::uint32_t ruleOffset = f.entry.rules(set);
  const bool hasRules = (f.entry.ruleListBits & mpr::field::kHasRules.mask(set)) != 0 && ruleOffset != 0;
  const bool hasConditions = (f.entry.ruleListBits & mpr::field::kHasConditions.mask(set)) != 0;
  const bool writesOut = (f.entry.roles & (side_ == 0 ? mpr::field::kRoleWriteOutPrimary
                                                      : mpr::field::kRoleWriteOutSecondary)) != 0;

  if (!growValueBuffer(f)) return false;
  std::string value = rawValue(f, entry);
  FieldRuleOutcome outcome;
  if (hasRules && !applyRules(f, ruleOffset, &value, &outcome)) return false;
  const int countWidth = cutAndTrim(f, outcome, &value);
  bool dropSegment = false;
  if (hasConditions && f.entry.conditions(set) != 0 && !checkCondition(f, value, &dropSegment)) return false;

  // Write the value to the output and to the row.
  const bool unchanged = outcome.changeChecked && !outcome.valueChanged;
  if (run_.out.isOpen() && writesOut && !unchanged) {
    writeOut(f, outcome, hasRules ? ruleOffset : 0, value, countWidth, dropSegment);
  }
  // row writes fail together with the commit, which is checked
  if (storeRows_ && !outcome.keepStoredColumn) {
    (void)conv_.store.writeFieldByNumber(f.entry.fieldNumber(), value);
  }
  return true;
}

// Makes room: a long field grows the value buffer.
bool FieldWalk::growValueBuffer(const WalkField& f) {
  if (f.entry.length > 0 && static_cast<std::size_t>(f.entry.length) > bufferSize_) {
    const std::size_t grown = static_cast<std::size_t>(f.entry.length) + kValueBufferExtra;
    std::unique_ptr<char[]> block = conv_.output.allocate(grown);
    if (!block) {
      conv_.log.stamped("MemError Field: " + std::to_string(f.entry.length));
      stop_ = true;
      return false;
    }
    valueBlock_ = std::move(block);
    bufferSize_ = grown;
  }
  return true;
}

// The raw value: from the current line of a line loop, else from the input;
// an empty one is taken from the stored row.
std::string FieldWalk::rawValue(const WalkField& f, const FieldTableEntry& entry) {
  std::string value;
  if (inLineLoop_) {
    // an element the line does not hold reads as empty
    (void)LookupHl7Element(reader_, line_, f.entry.name, &value);
  } else if (inGroup_ && !piece_.empty()) {
    // an element the piece does not hold reads as empty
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
      // row writes fail together with the commit, which is checked
      (void)conv_.store.writeFieldByName(f.entry.name, " ");
    }
  }
  if (pf::equalsIgnoreCase(f.entry.name, "OBR_25")) {
    conv_.output.obr25Status =
        value.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  }
  return value;
}

// The field rule.  False ends the walk.
bool FieldWalk::applyRules(const WalkField& f, std::uint32_t ruleOffset, std::string* value,
                           FieldRuleOutcome* outcome) {
  FieldRuleCall call;
  call.listOffset = ruleOffset;
  call.fieldLength = f.entry.length;
  call.entry = &f.entry;
  call.inputPath = inputPath_;
  call.conversion = &run_;
  call.valueCapacity = std::max(bufferSize_, value->size());
  call.outcome = outcome;
  call.writesRecord = storeRows_;
  const int code = ApplyFieldRules(ctx_, call, value);
  switch (code) {
    case kRuleExcludeNewRecord:
      conv_.log.stamped("New Record, Excluded");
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
  return true;
}

// The count field, cutting, trimming and case.  Returns the width a count
// field reserves (0 for any other field).
int FieldWalk::cutAndTrim(const WalkField& f, const FieldRuleOutcome& outcome, std::string* value) {
  // A count field reserves its width; the output's size goes there later.
  int countWidth = countFieldWidth(*value);
  if (countWidth > 0) value->assign(static_cast<std::size_t>(countWidth), '0');
  // GETOUTPUTFILELENGTH's zeros (or the part of them a later keyword kept)
  // reserve the count field in the same way.
  if (countWidth == 0 && outcome.reservesOutputLength) countWidth = leadingZeros(*value);

  if (countWidth == 0 && f.entry.length < kCutBelowLength && settings_.format != kFormatXml && f.entry.length > 0 &&
      value->size() > static_cast<std::size_t>(f.entry.length)) {
    value->resize(static_cast<std::size_t>(f.entry.length));
  }
  trimTrailing(value, ctx_.dontAutoTrimCrLf);
  applyCase(value, outcome.caseMark != CaseMark::kNone ? outcome.caseMark : mappingCase(ctx_));
  return countWidth;
}

// The field's condition list.  False (the walk ends) when it failed;
// `dropSegment` tells that the value's segment is left out.
bool FieldWalk::checkCondition(const WalkField& f, const std::string& value, bool* dropSegment) {
  char action = 0;
  ConditionContext conditions{ctx_, conv_.log, &storedField_};
  const int passed = CheckFieldConditions(conditions, f.entry, value, &action);
  if (passed == 0) {
    char line[400];
    std::snprintf(line, sizeof line, "!!! Condition not met, field# %d, %.*s", f.entry.fieldNumber(),
                  static_cast<int>(std::min<std::size_t>(inputPath_.size(), 300)), inputPath_.data());
    conv_.log.stamped(line);
    result_.failed = true;
    result_.action = action;
    return false;
  }
  *dropSegment = passed < 0;
  return true;
}

// Writes the value to the output: the HEADING of the field's rule list
// (`headingList`, 0 for none), the writer's prefix and the value.
void FieldWalk::writeOut(const WalkField& f, const FieldRuleOutcome& outcome, std::uint32_t headingList,
                         const std::string& value, int countWidth, bool dropSegment) {
  const int format = settings_.format;
  FieldOutput fo;
  fo.name = f.entry.name;
  fo.outputName = outcome.hasOutputName ? std::string_view(outcome.outputName)
                                        : std::string_view(f.outputName);
  fo.length = f.entry.length;
  fo.repetition = inGroup_ ? groupPass_ : 0;
  fo.embedded = !outcome.relatedFiles.empty();
  // Every value is written with its field's width, whatever the field's
  // length: the cutting step above only cuts below 150, and a value read or
  // lengthened by a rule past a longer field's length is cut by the writer.
  // A count field keeps the width it reserved; a field without a length
  // writes the whole value.
  const std::size_t width = countWidth > 0 || f.entry.length <= 0
                                ? value.size()
                                : static_cast<std::size_t>(f.entry.length);
  if (std::string heading; headingList != 0 && headingText(ctx_, headingList, &heading)) {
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
  FileEmbedding embedding;
  if (!outcome.relatedFiles.empty()) {
    // The related files take the value's place, each whole or the output
    // is not made (the input then waits for them).
    embedding = [this, &outcome](OutputFile& out) {
      for (const RelatedFileEmbedding& file : outcome.relatedFiles) {
        std::string error;
        if (!EmbedRelatedFile(file, [&out](std::string_view piece) { out.write(piece); }, &error)) {
          conv_.log.stamped("Related file not read: " + file.path + " (" + error + ")");
          return false;
        }
        run_.embeddedFiles.push_back(file);
      }
      return true;
    };
  }
  if (writeFieldValue(run_.out, settings_, conv_.output.position, fo, value, width,
                      embedding ? &embedding : nullptr) == 0) {
    result_.dropOutput = true;
  }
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

}  // namespace morv::output_internal
