// Reading and writing the mapping file as a whole.
#include "mapping/mapping_file.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

using mpr::companion::kBlockHeaderSize;
using mpr::companion::kTrailerSize;

// Views the string's bytes as unsigned bytes for the little-endian loaders, without copying; the
// pointer is only valid while the viewed data lives.
const std::uint8_t* bytesOf(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Reads the offset word at `off` and the size word right after it, both little-endian; the cast to
// signed turns an all-ones word into -1, which is what absent() tests for.
CompanionPair pairAt(const std::uint8_t* trailer, std::size_t off) {
  CompanionPair p;
  p.offset = static_cast<std::int32_t>(loadLe32(trailer + off));
  p.size = static_cast<std::int32_t>(loadLe32(trailer + off + 4));
  return p;
}

// Checks a trailer pair against the file and extracts its block.  A block
// must lie after the header and end before the trailer.
std::optional<Companion> extractCompanion(std::string_view file, const CompanionPair& pair,
                                          const char* what, MappingDiagnostics* diag) {
  // An absent pair yields no companion and no diagnostic; only a present but bad pair is reported.
  if (pair.absent()) return std::nullopt;
  // The limit is the first trailer byte, and the arithmetic is done in 64 bits so that negative
  // offsets or sizes and large sums cannot wrap. For example, a 10,500-byte file with a 240-byte
  // trailer gives a limit of 10,260, and a block at offset 10,000 is accepted only when 10,000 +
  // block header + size is at most 10,260.
  std::int64_t limit =
      static_cast<std::int64_t>(file.size()) - static_cast<std::int64_t>(kTrailerSize);
  std::int64_t start = pair.offset;
  std::int64_t size = pair.size;
  if (start < static_cast<std::int64_t>(mpr::kHeaderSize) || size < 0 ||
      start + static_cast<std::int64_t>(kBlockHeaderSize) + size > limit) {
    noteDiagnostic(diag, std::string("embedded ") + what + " not read: block at offset " +
                             std::to_string(pair.offset) + " with " + std::to_string(pair.size) +
                             " bytes lies outside the file");
    return std::nullopt;
  }
  // A block starts with its own size word, and the companion's name sits at kNameOffset inside the
  // block header.
  const std::uint8_t* block = bytesOf(file) + start;
  std::int32_t blockSize = static_cast<std::int32_t>(loadLe32(block));
  // A mismatch is only noted; the trailer size, which has already passed the bounds check, decides
  // how many bytes are copied, so a wrong size word cannot make the copy run past the trailer.
  if (blockSize != pair.size) {
    noteDiagnostic(diag, std::string("embedded ") + what + ": block says " +
                             std::to_string(blockSize) + " bytes, trailer says " +
                             std::to_string(pair.size) + "; the trailer's size is used");
  }
  Companion c;
  c.name = fixedText(block + mpr::companion::kNameOffset, mpr::companion::kNameWidth);
  // The contents start directly after the block header and are copied out of the file buffer.
  c.bytes = std::string(file.substr(static_cast<std::size_t>(start) + kBlockHeaderSize,
                                    static_cast<std::size_t>(size)));
  return c;
}

// Writes one block at the current end of `out` and fills its trailer pair with that position and
// the byte count. It must run after the header and records have been appended, since the offset is
// out->size() at call time; a missing or empty companion leaves its pair at the 0xFF fill, which
// parse reads as absent.
void appendCompanion(std::string* out, const std::optional<Companion>& c, std::uint8_t* trailer,
                     std::size_t pairOffset) {
  if (!c.has_value() || c->bytes.empty()) return;
  std::uint8_t head[kBlockHeaderSize];
  storeLe32(head, static_cast<std::uint32_t>(c->bytes.size()));
  storeFixedText(head + mpr::companion::kNameOffset, mpr::companion::kNameWidth, c->name);
  // The offset is taken before the block header is appended, so it points at the size word, which
  // is where extractCompanion starts reading.
  storeLe32(trailer + pairOffset, static_cast<std::uint32_t>(out->size()));
  storeLe32(trailer + pairOffset + 4, static_cast<std::uint32_t>(c->bytes.size()));
  out->append(reinterpret_cast<const char*>(head), kBlockHeaderSize);
  out->append(c->bytes);
}

// Only a dot inside the last name component counts as the extension. "dir.v2/map" becomes
// "dir.v2/map.MPP" rather than losing its folder, and "a/b.MPR" becomes "a/b.MPP".
std::string replaceExtension(std::string_view path, std::string_view ext) {
  std::size_t start = platform::nameStart(path);
  std::size_t dot = path.rfind('.');
  std::string base(dot != std::string_view::npos && dot >= start ? path.substr(0, dot) : path);
  return base + "." + std::string(ext);
}

}  // namespace

// The trailer is the last kTrailerSize bytes; both signature words must be all ones, otherwise the
// default result has `present` false and every pair absent.
CompanionTrailer readCompanionTrailer(std::string_view file) {
  CompanionTrailer t;
  if (file.size() < kTrailerSize) return t;
  const std::uint8_t* p = bytesOf(file) + file.size() - kTrailerSize;
  if (loadLe32(p + mpr::companion::kSignatureA) != 0xFFFFFFFFu ||
      loadLe32(p + mpr::companion::kSignatureB) != 0xFFFFFFFFu) {
    return t;
  }
  t.present = true;
  t.condition = pairAt(p, mpr::companion::kConditionPair);
  t.rule = pairAt(p, mpr::companion::kRulePair);
  t.icon = pairAt(p, mpr::companion::kIconPair);
  return t;
}

// Both input sets get the same default encoding characters and delimiters; everything else in the
// header stays zero from the constructor.
MappingFile MappingFile::makeNew() {
  MappingFile m;
  FormatBlock f;
  for (InputSet s : {InputSet::kPrimary, InputSet::kSecondary}) {
    f.setText(mpr::format::kInputEncoding.of(s), mpr::format::kEncodingWidth,
              kDefaultEncodingCharacters);
    f.setText(mpr::format::kOutputEncoding.of(s), mpr::format::kEncodingWidth,
              kDefaultEncodingCharacters);
    f.setText(mpr::format::kOutputDelimiters.of(s), mpr::format::kSeparatorWidth,
              kDefaultUserDelimiters);
  }
  f.setU8(mpr::format::kMinimumCpuUsage, 6);
  m.setFormatBlock(f);
  m.setHeaderText(mpr::kSegmentList, mpr::kSegmentListWidth, "MSH,EVN,PID,PV1");
  return m;
}

MappingFile MappingFile::parse(std::string_view file, MappingDiagnostics* diag) {
  MappingFile m;
  // Copies as much header as the file has; a short file leaves the remaining header bytes zero
  // from the constructor's fill.
  std::size_t headerBytes = std::min(file.size(), mpr::kHeaderSize);
  std::memcpy(m.header_.data(), file.data(), headerBytes);
  if (headerBytes < mpr::kHeaderSize) {
    noteDiagnostic(diag, "header is short: " + std::to_string(headerBytes) + " of " +
                             std::to_string(mpr::kHeaderSize) +
                             " bytes read; the rest reads as empty");
  }

  std::size_t recordsEnd = file.size();
  CompanionTrailer trailer = readCompanionTrailer(file);
  // The trailer is used only when the file also holds a full header. A smaller file with the
  // signature at its tail keeps recordsEnd at the file's end.
  if (trailer.present && file.size() >= mpr::kHeaderSize + kTrailerSize) {
    m.hadTrailer_ = true;
    recordsEnd = file.size() - kTrailerSize;
    m.conditionFile_ = extractCompanion(file, trailer.condition, "condition file", diag);
    m.ruleFile_ = extractCompanion(file, trailer.rule, "rule file", diag);
    m.customIcon_ = extractCompanion(file, trailer.icon, "custom icon", diag);
    // Field records never run into a companion block.
    for (const CompanionPair* p : {&trailer.condition, &trailer.rule, &trailer.icon}) {
      if (!p->absent() && p->offset >= static_cast<std::int32_t>(mpr::kHeaderSize) &&
          static_cast<std::size_t>(p->offset) < recordsEnd) {
        recordsEnd = static_cast<std::size_t>(p->offset);
      }
    }
  }

  // Reads fixed-size records from kFirstFieldOffset until an end record appears or less than one
  // record remains. The pos < recordsEnd test comes first so that recordsEnd - pos cannot wrap
  // when a short file ends before kFirstFieldOffset.
  std::size_t pos = mpr::kFirstFieldOffset;
  while (pos < recordsEnd && recordsEnd - pos >= mpr::kFieldRecordSize) {
    FieldRecord r = FieldRecord::fromBytes(bytesOf(file) + pos);
    if (r.isEndRecord()) {
      m.hadEndRecord_ = true;
      break;
    }
    m.fields_.push_back(r);
    pos += mpr::kFieldRecordSize;
  }
  // Leftover bytes are reported only when no end record was found; bytes after an end record, such
  // as companion blocks, are not records.
  if (!m.hadEndRecord_ && pos < recordsEnd) {
    noteDiagnostic(diag, "incomplete field record at offset " + std::to_string(pos) + " (" +
                             std::to_string(recordsEnd - pos) + " of " +
                             std::to_string(mpr::kFieldRecordSize) + " bytes) ignored");
  }
  return m;
}

// On a read failure *out is reset to an empty mapping, so callers never keep stale contents.
bool MappingFile::load(std::string_view path, MappingFile* out, MappingDiagnostics* diag) {
  std::string bytes;
  platform::Status st = platform::readWholeFile(path, &bytes);
  if (!st) {
    noteDiagnostic(diag, "cannot read mapping file " + std::string(path) + ": " + st.toString());
    *out = MappingFile();
    return false;
  }
  *out = parse(bytes, diag);
  return true;
}

// Always writes an end record and a trailer, even with no companions. The 0xFF trailer fill
// supplies the signature words readCompanionTrailer checks and marks unused pairs absent.
std::string MappingFile::serialize() const {
  std::string out(reinterpret_cast<const char*>(header_.data()), header_.size());
  // The reserve counts the end record (the +1) but not companion blocks or the trailer.
  out.reserve(header_.size() + (fields_.size() + 1) * mpr::kFieldRecordSize);
  for (const FieldRecord& f : fields_) {
    out.append(reinterpret_cast<const char*>(f.bytes().data()), FieldRecord::kSize);
  }
  FieldRecord end = FieldRecord::endRecord();
  out.append(reinterpret_cast<const char*>(end.bytes().data()), FieldRecord::kSize);
  std::uint8_t trailer[kTrailerSize];
  std::memset(trailer, 0xFF, sizeof trailer);
  appendCompanion(&out, conditionFile_, trailer, mpr::companion::kConditionPair);
  appendCompanion(&out, ruleFile_, trailer, mpr::companion::kRulePair);
  appendCompanion(&out, customIcon_, trailer, mpr::companion::kIconPair);
  out.append(reinterpret_cast<const char*>(trailer), kTrailerSize);
  return out;
}

// A slot reaching past the header gives an empty string instead of reading out of bounds.
std::string MappingFile::headerText(std::size_t offset, std::size_t width) const {
  if (offset + width > header_.size()) return std::string();
  return fixedText(&header_[offset], width);
}

// Returns false for an out-of-range slot; otherwise it returns whatever storeFixedText reports.
bool MappingFile::setHeaderText(std::size_t offset, std::size_t width, std::string_view text) {
  if (offset + width > header_.size()) return false;
  return storeFixedText(&header_[offset], width, text);
}

// A word that would cross the end of the header reads as 0.
std::uint32_t MappingFile::headerU32(std::size_t offset) const {
  return offset + 4 <= header_.size() ? loadLe32(&header_[offset]) : 0;
}

void MappingFile::setHeaderU32(std::size_t offset, std::uint32_t v) {
  if (offset + 4 <= header_.size()) storeLe32(&header_[offset], v);
}

// Returns a copy, so changes only reach the header through setFormatBlock.
FormatBlock MappingFile::formatBlock() const {
  FormatBlock b;
  std::memcpy(b.bytes().data(), &header_[mpr::kFormatBlock], FormatBlock::kSize);
  return b;
}

void MappingFile::setFormatBlock(const FormatBlock& block) {
  std::memcpy(&header_[mpr::kFormatBlock], block.bytes().data(), FormatBlock::kSize);
}

GlobalOptions MappingFile::globalOptions() const {
  GlobalOptions b;
  std::memcpy(b.bytes().data(), &header_[mpr::kGlobalOptions], GlobalOptions::kSize);
  return b;
}

void MappingFile::setGlobalOptions(const GlobalOptions& block) {
  std::memcpy(&header_[mpr::kGlobalOptions], block.bytes().data(), GlobalOptions::kSize);
}

// Entries are consecutive little-endian words from kKeyTable, read through headerU32.
std::array<std::uint32_t, mpr::kKeyTableEntries> MappingFile::keyTable() const {
  std::array<std::uint32_t, mpr::kKeyTableEntries> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = headerU32(mpr::kKeyTable + 4 * i);
  return t;
}

std::array<std::uint32_t, mpr::kIndexTableEntries> MappingFile::indexTable() const {
  std::array<std::uint32_t, mpr::kIndexTableEntries> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = headerU32(mpr::kIndexTable + 4 * i);
  return t;
}

// Each entry is a 4-byte record offset followed by a prefix. Reading stops at the first entry
// whose offset is below 1 as a signed value (0, or any word with the top bit set) or whose prefix
// is empty; later entries are ignored.
std::vector<Hl7TemplateEntry> MappingFile::hl7TemplateIndex() const {
  std::vector<Hl7TemplateEntry> out;
  for (std::size_t i = 0; i < mpr::kHl7TemplateEntries; ++i) {
    std::size_t at = mpr::kHl7TemplateIndex + i * mpr::kHl7TemplateEntrySize;
    Hl7TemplateEntry e;
    e.recordOffset = headerU32(at);
    e.prefix = headerText(at + 4, mpr::kHl7TemplatePrefixWidth);
    if (static_cast<std::int32_t>(e.recordOffset) < 1 || e.prefix.empty()) break;
    out.push_back(e);
  }
  return out;
}

// For example, an offset of kFirstFieldOffset + 2 × kFieldRecordSize gives rel = 2 records and
// field number 3; an offset in the middle of a record, or before the first record, gives 0.
int MappingFile::fieldNumberOfOffset(std::uint32_t offset) {
  if (offset < mpr::kFirstFieldOffset) return 0;
  std::uint32_t rel = offset - static_cast<std::uint32_t>(mpr::kFirstFieldOffset);
  if (rel % mpr::kFieldRecordSize != 0) return 0;
  std::uint32_t n = rel / mpr::kFieldRecordSize + 1;
  // Numbers above the int range give 0 instead of overflowing.
  return n > 0x7FFFFFFF ? 0 : static_cast<int>(n);
}

const FieldRecord* MappingFile::fieldAtOffset(std::uint32_t offset) const {
  int n = fieldNumberOfOffset(offset);
  // Field number n maps to fields_[n-1]; offsets beyond the parsed records give nullptr.
  if (n < 1 || static_cast<std::size_t>(n) > fields_.size()) return nullptr;
  return &fields_[static_cast<std::size_t>(n - 1)];
}

RuleList MappingFile::ruleList(const FieldRecord& field, InputSet s,
                               MappingDiagnostics* diag) const {
  std::uint32_t off = field.ruleListOffset(s);
  // An offset of 0 means the field has no list. The offset indexes into the embedded rule file's
  // bytes, not into the mapping file.
  if (off == 0 || !ruleFile_.has_value()) return RuleList();
  return readRuleList(ruleFile_->bytes, off, diag);
}

RuleList MappingFile::conditionList(const FieldRecord& field, InputSet s,
                                    MappingDiagnostics* diag) const {
  std::uint32_t off = field.conditionListOffset(s);
  // As for rule lists, except that the offset indexes into the embedded condition file.
  if (off == 0 || !conditionFile_.has_value()) return RuleList();
  return readRuleList(conditionFile_->bytes, off, diag);
}

// Keeps the mapping's folder and swaps only the extension.
std::string ruleFilePathOf(std::string_view mappingPath) {
  return replaceExtension(mappingPath, "MPP");
}
std::string conditionFilePathOf(std::string_view mappingPath) {
  return replaceExtension(mappingPath, "CND");
}
// Drops the folder from the full companion path, leaving the bare file name.
std::string ruleFileNameOf(std::string_view mappingPath) {
  return platform::fileNameOf(ruleFilePathOf(mappingPath));
}
std::string conditionFileNameOf(std::string_view mappingPath) {
  return platform::fileNameOf(conditionFilePathOf(mappingPath));
}

}  // namespace morv
