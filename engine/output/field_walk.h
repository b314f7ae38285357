// The field walk of a conversion: the mapping's fields in order, each one
// through its value from the input, its field rule, cutting and trimming,
// its condition, the per-field writers and the row; with the repeat groups
// and the line loops of the template sections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/output/convert_internal.h"
#include "engine/output/field_writers.h"
#include "engine/output/output_state.h"
#include "engine/rules/condition_list.h"
#include "engine/rules/field_rules.h"

namespace morv::output_internal {

struct WalkResult {
  bool failed = false;    // a condition failed or a new record was excluded
  char action = 0;        // the failed condition's action letter
  bool excluded = false;
  bool statusHold = false;
  bool statusDelete = false;
  int holdCount = -1;     // a rule-given count for HOLDFLAG
  bool dropOutput = false;
};

// The field list of the mapping in mapping order, with each field's output
// name (formats 1 and 3), read once per mapping file version.
const std::vector<WalkField>* walkFields(const ConversionContext& conv);

class FieldWalk {
 public:
  FieldWalk(const ConversionContext& conv, ConversionRun& run, platform::File& input, std::string_view inputPath,
            std::int64_t inputSize, bool storeRows);

  WalkResult run(const std::vector<WalkField>& fields);
  const WriterSettings& settings() const { return settings_; }

 private:
  // Fields of the table in mapping order: the entry that carries the input position.
  const FieldTableEntry& positioned(const WalkField& f);
  // The field's label is in the table by label under an earlier field.
  bool repeatsEarlierLabel(const WalkField& f) const;
  // One field; false ends the walk.
  bool field(const WalkField& f);
  // The steps of one field.
  bool growValueBuffer(const WalkField& f);
  std::string rawValue(const WalkField& f, const FieldTableEntry& entry);
  bool applyRules(const WalkField& f, std::uint32_t ruleOffset, std::string* value, FieldRuleOutcome* outcome);
  int cutAndTrim(const WalkField& f, const FieldRuleOutcome& outcome, std::string* value);
  bool checkCondition(const WalkField& f, const std::string& value, bool* dropSegment);
  void writeOut(const WalkField& f, const FieldRuleOutcome& outcome, std::uint32_t headingList,
                const std::string& value, int countWidth, bool dropSegment);
  bool nextLine();

  ConversionContext conv_;
  ReaderContext reader_;
  StoredFieldReader storedField_;
  MappingContext& ctx_;
  ConversionRun& run_;
  platform::File& input_;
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

// The XML prolog and record start, and the record end.
void writeXmlStart(OutputFile& out, const FormatBlock& fb);
void writeXmlEnd(OutputFile& out, const FormatBlock& fb, const WriterSettings& st, OutputPosition& pos);

// Writes the output's size into the reserved count field: "%012d", or its
// last n digits when the field is narrower.
void fillCountField(OutputFile& out, std::int64_t offset, int width);

}  // namespace morv::output_internal
