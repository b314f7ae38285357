// The mapping file (.MPR) in memory: the 10000-byte header kept as raw bytes
// with named accessors, the field records, and the embedded companions
// (condition file, rule file, custom icon).  Reading never fails hard: what
// cannot be read is skipped and reported.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapping/diagnostics.h"
#include "mapping/field_record.h"
#include "mapping/layout.h"
#include "mapping/rule_list.h"
#include "mapping/settings_blocks.h"

namespace morv {

// One (block offset, size) pair of the companion trailer.
struct CompanionPair {
  std::int32_t offset = -1;
  std::int32_t size = -1;
  // Both words 0xFFFFFFFF mean the companion is absent.
  bool absent() const { return offset == -1 && size == -1; }
};

struct CompanionTrailer {
  bool present = false;  // the last 240 bytes are a trailer
  CompanionPair condition, rule, icon;
};

// Reads the trailer from the whole file's bytes; `present` is false when
// the file is shorter than a trailer or lacks its signature.
CompanionTrailer readCompanionTrailer(std::string_view file);

// An embedded companion file.
struct Companion {
  std::string name;   // name and extension, at most 20 bytes
  std::string bytes;  // contents
};

struct Hl7TemplateEntry {
  std::uint32_t recordOffset = 0;
  std::string prefix;  // up to four characters of the field name
};

class MappingFile {
 public:
  using Header = std::array<std::uint8_t, mpr::kHeaderSize>;

  MappingFile() { header_.fill(0); }
  // A new mapping: zero header with the defaults a new document has
  // (encoding characters, user delimiters, segment list, "Minimum CPU Usage").
  static MappingFile makeNew();

  // Parses a whole mapping file.  Short and older files (no end record, no
  // trailer) are read as far as they go; `diag` receives one message per
  // thing that could not be read.
  static MappingFile parse(std::string_view file, MappingDiagnostics* diag);
  // Reads and parses the file at `path`.  Returns false (and a diagnostic)
  // only when the file cannot be read at all.
  static bool load(std::string_view path, MappingFile* out, MappingDiagnostics* diag);

  // The whole file: header, field records, end record, companion blocks
  // (condition file, rule file, custom icon; empty ones get no block) and the
  // companion trailer.  Companion names are taken from the companions.
  std::string serialize() const;

  // Raw header.
  const Header& header() const { return header_; }
  Header& header() { return header_; }
  std::string headerText(std::size_t offset, std::size_t width) const;
  bool setHeaderText(std::size_t offset, std::size_t width, std::string_view text);
  std::uint32_t headerU32(std::size_t offset) const;
  void setHeaderU32(std::size_t offset, std::uint32_t v);

  // Header slots.
  std::string inputPath(InputSet s) const {
    return headerText(mpr::kInputPath.of(s), mpr::kPathWidth);
  }
  std::string outputPath(InputSet s) const {
    return headerText(mpr::kOutputPath.of(s), mpr::kPathWidth);
  }
  std::string templatePath(InputSet s) const {
    return headerText(mpr::kTemplatePath.of(s), mpr::kPathWidth);
  }
  std::string shareFolder(InputSet s) const {
    return headerText(mpr::kShareFolder.of(s), mpr::kShortPathWidth);
  }
  std::string copyInputTo(InputSet s) const {
    return headerText(mpr::kCopyInputTo.of(s), mpr::kShortPathWidth);
  }
  // `which` is 0 or 1: the two "Copy Output File To" paths.
  std::string copyOutputTo(InputSet s, int which) const {
    return headerText(which == 0 ? mpr::kCopyOutputTo1.of(s) : mpr::kCopyOutputTo2.of(s),
                      mpr::kShortPathWidth);
  }
  std::string segmentList() const { return headerText(mpr::kSegmentList, mpr::kSegmentListWidth); }
  std::string displayLayout() const {
    return headerText(mpr::kDisplayLayout, mpr::kDisplayLayoutWidth);
  }
  std::string recordStorePath() const { return headerText(mpr::kRecordStorePath, mpr::kPathWidth); }
  // Raw 100 bytes of the multiple-OBX argument slot, cut at the first NUL.
  std::string nvpMultiObxArgument() const {
    return headerText(mpr::kNvpMultiObxArgument, mpr::kNvpMultiObxArgumentWidth);
  }

  // Copies of the settings blocks, and writing them back.
  FormatBlock formatBlock() const;
  void setFormatBlock(const FormatBlock& block);
  GlobalOptions globalOptions() const;
  void setGlobalOptions(const GlobalOptions& block);

  // Key table (15 entries; 0..4 key fields, 5 the other-key field), index
  // table (50 entries): absolute field record offsets, 0 when unused.
  std::array<std::uint32_t, mpr::kKeyTableEntries> keyTable() const;
  std::array<std::uint32_t, mpr::kIndexTableEntries> indexTable() const;
  // Entries up to the first whose offset is below 1 or whose prefix is empty.
  std::vector<Hl7TemplateEntry> hl7TemplateIndex() const;
  // Field number (from 1) of an absolute record offset, or 0 when the offset
  // does not point at a field record start.
  static int fieldNumberOfOffset(std::uint32_t offset);

  // Field records in mapping order (the end record is not among them).
  const std::vector<FieldRecord>& fields() const { return fields_; }
  std::vector<FieldRecord>& fields() { return fields_; }
  // The field whose record lies at an absolute offset, or nullptr.
  const FieldRecord* fieldAtOffset(std::uint32_t offset) const;

  // What reading found.
  bool hadEndRecord() const { return hadEndRecord_; }
  bool hadTrailer() const { return hadTrailer_; }

  // Embedded companions; std::nullopt when absent.
  const std::optional<Companion>& conditionFile() const { return conditionFile_; }
  const std::optional<Companion>& ruleFile() const { return ruleFile_; }
  const std::optional<Companion>& customIcon() const { return customIcon_; }
  void setConditionFile(std::optional<Companion> c) { conditionFile_ = std::move(c); }
  void setRuleFile(std::optional<Companion> c) { ruleFile_ = std::move(c); }
  void setCustomIcon(std::optional<Companion> c) { customIcon_ = std::move(c); }

  // A field's lists read from the embedded rule and condition files (empty
  // when the file or the list is absent).
  RuleList ruleList(const FieldRecord& field, InputSet s, MappingDiagnostics* diag) const;
  RuleList conditionList(const FieldRecord& field, InputSet s, MappingDiagnostics* diag) const;

 private:
  Header header_;
  std::vector<FieldRecord> fields_;
  bool hadEndRecord_ = false;
  bool hadTrailer_ = false;
  std::optional<Companion> conditionFile_, ruleFile_, customIcon_;
};

// Companion file names of a mapping path: "<base>.MPP" and "<base>.CND"
// (the mapping's name with its extension replaced), without folder.
std::string ruleFileNameOf(std::string_view mappingPath);
std::string conditionFileNameOf(std::string_view mappingPath);
// The same with the mapping's folder: the files the engine unpacks.
std::string ruleFilePathOf(std::string_view mappingPath);
std::string conditionFilePathOf(std::string_view mappingPath);

}  // namespace morv
