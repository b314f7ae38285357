// The working state of one field's rule run, the conversion-wide switches the
// rules raise, the handle through which the interpreter reaches the running
// conversion, the keyword handlers' signature and the hooks beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rules/keyword_table.h"

namespace morv {

struct FieldTableEntry;
struct MappingContext;
struct FieldRuleCall;

// Result codes of a field rule for the conversion run.
enum FieldRuleResult : int {
  kRuleGoOn = 0,
  kRuleMarkRecordDeleted = -1,        // written out often enough: the row is marked deleted
  kRuleDeleteRecordNow = -29999996,   // delete the record at once
  kRuleDeleteRecord = -29999997,      // delete the record
  kRuleStopWriteOut = -29999998,      // record not in the store: stop writing this record
  kRuleExcludeNewRecord = -29999999,  // new record excluded ("New Record, Excluded")
};

// Case conversion a field rule marks its field for.
enum class CaseMark : std::uint8_t { kNone, kUpper, kLower, kTitle };

// Switches that the rules set for the whole conversion; the run reads them
// after the field walk (or after the field, where noted) and resets them per
// conversion.
struct RuleSwitches {
  std::string outputFolder;       // FILE2DIRECTORY: folder (with separator) or "[MQ]..."
  std::string templateFolder;     // FILE2DIRECTORYTEMPLATE
  std::string contentFolder;      // FILE2DIRECTORY4CONTENT
  std::string orderEntryDbName;   // at most 8 characters
  std::string sideValue;          // at most 50 characters
  bool dropOutput = false;        // DONTWRITEOUTIFDBQUALTO / DONTWRITEOUTIFQUALTO matched
  // The IFEQUALDELETERECORD family matched: the row is to be deleted, at the
  // end of the conversion or (NOW) at once; the ONLY form also suppresses
  // every output of this input.
  enum class DeleteRequest : std::uint8_t { kNone, kAtEnd, kNow };
  DeleteRequest deleteRequest = DeleteRequest::kNone;
  bool deleteSuppressesOutput = false;
  bool sameAsBefore = false;      // SAMEASBEFOREFLAG: stored value equals the final value
  bool columnChangedAfterWriteOut = false;  // UPDATEDBVALUEAFTER4WRITEOUT wrote a column
  std::string hl7TemplateLine;    // GETHL7TEMPLATELINE
  bool repeatLineTemplates = false;         // USEREPEATLINE4TEMPLATE
  int templateIndexEntry = 0;     // chosen HL7 template index entry (1..31), 0 none

  // Expressions family.
  bool stopWalk = false;          // IFEQUALTHENSTOP / IFFILEEXISTSTOPDONTDELINPUT: no further field
  bool fileExistStop = false;     // IFFILEEXISTSTOPDONTDELINPUT took effect: the input stays
  bool keepInput = false;         // FILERENAMEIFEXIST found no file: the input stays in place
  std::int64_t rememberedWriteOffset = -1;  // CURRENTWRITEOUTOFFSET (-1: none)
  // Field references: the line templates recorded for the repeated-line
  // writers (already expanded, at most 200 characters each).
  std::string repeatNvpLineTemplate;  // OUTREPEATNVPLINES, OUTREPEATNVPLINES2
  bool repeatNvpSecondForm = false;   // OUTREPEATNVPLINES2
  std::string repeatLineTemplate;     // OUTREPEATLINES, OUTREPEATLINES2, OUTREPEATLINESGDT
  int repeatLineMode = 0;             // 1, 2 or 3 respectively; 0 none recorded
};

// Encodings: a related file that a field writes into the output in place of
// its value (the OUTPUTRELATEDINPUTFILE family).
struct RelatedFileEmbedding {
  std::string path;     // the related file
  bool base64 = true;   // Base64, else two lowercase hexadecimal digits per byte
  bool backup = false;  // copied into BACKUP/KORIMAGE of the engine folder before it goes
};

// What one field's rule run tells the run about that field.
struct FieldRuleOutcome {
  std::string outputName;          // OUTNAME...: the field's output name (at most 50)
  bool hasOutputName = false;
  CaseMark caseMark = CaseMark::kNone;
  bool changeChecked = false;      // DONTWRITEOUTIFVALUENOTCHANGE compared with the row
  bool valueChanged = true;        // ... and the value differs from the stored one
  bool updateEvenEmpty = false;    // UPDATEEVENEMPTY
  bool endedEarly = false;         // a keyword ended the list before its last entry
  // Encodings: related files written in place of the value, in rule order.
  std::vector<RelatedFileEmbedding> relatedFiles;

  // Extraction family.
  bool keepStoredColumn = false;   // WRITEOUTDONTUPDATEDB: a found row keeps this column

  // Expressions family: GETOUTPUTFILELENGTH made the value a placeholder of
  // zeros that the run fills with the output's size.
  bool reservesOutputLength = false;
};

// The running conversion as the interpreter sees it.  The conversion run
// derives from this; keyword handlers receive the same object
// and may cast it to the run's own type.  Every default answers as a
// conversion without record store and without output.
class ConversionHandle {
 public:
  virtual ~ConversionHandle() = default;

  // The current record exists in the record store (a found row).
  virtual bool recordFound() const { return false; }
  // The field's stored value in the current row, as stored.
  virtual std::string storedValue(const FieldTableEntry& field) const { return {}; }
  // The current row's column called `name` (found without regard to case),
  // at most `size` characters; empty without a row or such a column.
  virtual std::string storedValueByName(std::string_view name, std::size_t size) const { return {}; }
  // Writes `value` into the field's column of the current row.
  virtual void writeColumn(const FieldTableEntry& field, std::string_view value) {}
  // The conversion has an output file.
  virtual bool hasOutput() const { return false; }
  // The output file's path under its final name (in-progress marks put back).
  virtual std::string outputFinalPath() const { return {}; }

  // Expressions family.  The output's current write offset (-1 without an
  // output), and a cut of the output back to an earlier offset (false when
  // there is no output or the offset lies outside it).
  virtual std::int64_t outputWriteOffset() const { return -1; }
  virtual bool cutOutputTo(std::int64_t offset) { return false; }

  RuleSwitches switches;
};

// State of one field's rule run.
struct FieldRuleState {
  std::string text;        // the field text
  std::string pending;     // the pending result; replaces the text at the end when not empty
  std::size_t cursor = 0;  // index into the text; extraction keywords reset it
  std::string savedCopy;   // first 50 characters of the text, refreshed by some keywords
  std::size_t capacity = 0;         // most bytes the field text may hold
  std::size_t pendingCapacity = 0;  // field length plus 300
  std::int32_t fieldLength = 0;

  // Conditional keywords.
  bool fired = false;      // a condition keyword took effect (ELSE acts only when clear)
  bool assigned = false;   // IFEMPTY / IFNOTEMPTY assigned the value

  // Flow.
  bool endList = false;    // stop applying entries after this one
  int result = kRuleGoOn;  // the last result code set

  // Texts applied after the list (already expanded).
  std::string addInTop, addInBottom;
  bool hasAddInTop = false, hasAddInBottom = false;
  bool sameAsBeforeFlag = false, appendIfNotSameAsBefore = false;

  // Switch that takes the final value after the list.
  enum class FinalSwitch : std::uint8_t {
    kNone, kOutputFolder, kTemplateFolder, kContentFolder, kOrderEntryDbName, kSideValue
  };
  FinalSwitch finalSwitch = FinalSwitch::kNone;
  std::string xmlTag;      // XMLTAGFORTHISFIELD: wrap the final value in this tag

  FieldRuleOutcome outcome;

  // The value most keywords work on: the pending result when it holds text,
  // else the field text.
  std::string& working() { return pending.empty() ? text : pending; }
  const std::string& working() const { return pending.empty() ? text : pending; }
  // Sets the field text, cut to the capacity.
  void setText(std::string_view v);
};

// One entry being applied.
struct RuleStep {
  std::string_view key;
  std::string_view value;
  const KeywordSpec* spec;  // never null
  int index;                // position in the list, from 0
};

// What a keyword handler may reach: the pass, the call, the conversion.
struct RuleEnv {
  MappingContext& mapping;
  const FieldRuleCall& call;
  ConversionHandle& conversion;
};

// The implementation of one keyword (see KeywordRegistry): it receives every
// entry resolved to its row and acts on the state.
using KeywordHandler = std::function<void(const RuleStep&, FieldRuleState&, RuleEnv&)>;

// Expansion of "<FIELD>" references in a template (COMBINEDFIELDS, ADDINTOP,
// ADDINBOTTOM).  Without one, a template stands for itself.
using FieldReferenceExpander = std::function<std::string(
    std::string_view templ, std::size_t size, bool stopOnEmpty, RuleEnv& env)>;

// Points where the later libraries reach into the interpreter and the rule
// lookup beside the keyword handlers.
struct RuleHooks {
  FieldReferenceExpander expandFieldReferences;
  // The cath-lab group handling of a heading-2 value, and the cath-lab
  // dictionary character of REPLACETHIS2CATHCORDIC.
  std::function<void(std::string_view value)> cathGroupValue;
  std::function<void(char c)> cathDictionary;
};

}  // namespace morv
