// The keyword registry, the rules-level list of rows not carried out yet,
// and the report of unimplemented keywords a mapping uses.
#include "engine/rules/keyword_registry.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "engine/rules/mapping_context.h"
#include "engine/base/log.h"
#include "mapping/mapping_file.h"
#include "mapping/rule_list.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

// Rows that no family carries out yet, by family.  A family that binds a
// row takes it off this list (a test compares the list with the registry the
// engine fills).
constexpr std::string_view kNotImplementedYet[] = {
    // Device converters.
    "KM_BARDEPXML2HL7", "IMUGENASSHP_BAB", "FILTERMAPDIR", "FILTERMAPUNIQUE", "NOMULTIMAPS",
    "REPLACETHIS2CATHCORDIC", "ADJUSTMEDREPORTTO80CHARS", "KM_BARDEPXML2HL7LUMEDX",
    "?1_KEY4PREORDERSIFCANCEL", "?1_FIELD4LATESTORDER", "?1_IFCANCELANDNOPREV",
    "?1_IFEQUALCANCELRECORDGETPREV", "?1_IFEQUALDELETERECORDGETPREV",
    // Run control.
    "MOVEINPUTONLYIFRECORDEXISTS", "IFTHISKEYNOTEMPYMOVEINPUTTOWW_29", "QUERYACK4RX",
    "QUERYDBNOTFOUND", "STOPWRITEOUT", "REPLACEPATHFILE", "GETVALUEOFSEQUENCESEGMENT_",
    "UPDATESTATUSAFTERTX", "ACHIEVEOUTPUTDEBITCREDIT_", "INSERTFILE2OUTPUT",
    "MUSTNOTEMPTYSINCEMAKEANOTE",
    // Expressions, variables, files (IMUGENLINE2OBX belongs to the device converters).
    "IMUGENLINE2OBX",
    // HL7 input.
    "QUERRY4SENSORHL7ACK",
    // Output (templates, generated OBX segments, XML, DICOM).
    "REPLACEVALUE4THIS", "REPLACEVALUE4FILEKEEP2", "REPLACEVALUE4FILEKEEP", "REPLACEVALUE4FILE2",
    "REPLACEVALUE4FILE", "OBSERVATIONRESULTSTATUS", "USETEMPLATEFIX", "USETEMPLATE",
    "READINMULTIOBX_5GROUP", "READINMULTIOBX_5", "XMLFIELDATTRIBUTE", "OBXCOUNTER",
    "XMLTAGSTART&END", "XMLTAGEND", "XMLTAGSTART", "XMLTAG", "ENDXMLTAG", "NVPSEQUENCE2OBX",
    "?1_DICOMFORMAT", "?1_DICOMMAXBYTES2TX", "?1_DICOMPRESENTCONTEXT", "STORAGEINDIVIDUALS",
    "STORAGE",
    "VALUETYPEFORNVPSEQUENCE2OBX", "NVPSEQUENCE2OBXRESULTSTATUS", "OUTREPEATLINES4XML",
    // Extraction.
    "MOVEFILESIFSAMENAME", "PROVATIONHL72XMLDIC",
    // Record store.
    "ONEPATIENTMANYTESTSTHISDESC", "ONEPATIENTMANYTESTSTHIS", "ONEPATIENTMANYTESTSDESC",
    "ONEPATIENTMANYTESTS",
    // Dates, times, phone numbers.
};

}  // namespace

// One empty handler slot for each row of allKeywords(), in the same order, before the frame
// keywords are bound into them.
KeywordRegistry::KeywordRegistry() : rows_(allKeywords().size()) { RegisterFrameKeywords(*this); }

// A name that resolves to no row is kept in unknown_ and gives null, which makes bind and
// bindIfUnbound return false.
KeywordHandler* KeywordRegistry::slotOf(std::string_view name) {
  const KeywordSpec* spec = keywordByName(name);
  if (spec == nullptr) {
    unknown_.emplace_back(name);
    return nullptr;
  }
  return &rows_[static_cast<std::size_t>(keywordIndex(*spec))];
}

// Replaces any handler already bound to the row.
bool KeywordRegistry::bind(std::string_view name, KeywordHandler handler) {
  KeywordHandler* slot = slotOf(name);
  if (slot == nullptr) return false;
  *slot = std::move(handler);
  return true;
}

// Keeps a handler bound earlier and still returns true; false means only that the name is unknown.
bool KeywordRegistry::bindIfUnbound(std::string_view name, KeywordHandler handler) {
  KeywordHandler* slot = slotOf(name);
  if (slot == nullptr) return false;
  if (!*slot) *slot = std::move(handler);
  return true;
}

// Value translation rows share the single translation_ handler. Every other group overwrites all
// of its rows, replacing handlers bound to them earlier.
void KeywordRegistry::bindGroup(KeywordGroup group, const KeywordHandler& handler) {
  if (group == KeywordGroup::kValueTranslation) {
    translation_ = handler;
    return;
  }
  const std::span<const KeywordSpec> table = allKeywords();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].group == group) rows_[i] = handler;
  }
}

// Rows without a table index find a handler only through translation_ for value translation. An
// empty std::function counts as no handler, so callers get null rather than an empty function.
const KeywordHandler* KeywordRegistry::handlerOf(const KeywordSpec& spec) const {
  const int index = keywordIndex(spec);
  const KeywordHandler* handler =
      index >= 0 ? &rows_[static_cast<std::size_t>(index)]
                 : (spec.group == KeywordGroup::kValueTranslation ? &translation_ : nullptr);
  return handler != nullptr && *handler ? handler : nullptr;
}

bool KeywordRegistry::implemented(const KeywordSpec& spec) const {
  // kNoOp rows count as implemented even though no handler is bound.
  return spec.group == KeywordGroup::kNoOp || handlerOf(spec) != nullptr;
}

// Names come in allKeywords() order, for rows with a non-empty handler.
std::vector<std::string_view> KeywordRegistry::boundNames() const {
  std::vector<std::string_view> names;
  const std::span<const KeywordSpec> table = allKeywords();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (rows_[i]) names.push_back(table[i].name);
  }
  return names;
}

// Unlike the registry's implemented(), this does not depend on what was bound: a row with a table
// index is implemented unless its exact name, compared with case, is in kNotImplementedYet.
bool keywordImplemented(const KeywordSpec& spec) {
  // Value translation rows are carried out by the extraction family.
  if (keywordIndex(spec) < 0) return spec.group == KeywordGroup::kValueTranslation;
  return std::find(std::begin(kNotImplementedYet), std::end(kNotImplementedYet), spec.name) ==
         std::end(kNotImplementedYet);
}

// `ruleFile` holds the rule file's contents, and an offset of 0 means the field has no list for
// that set. The sub-mapping prefix is stripped before resolving, but the reported key keeps it.
// Each unimplemented row is reported once, at its first use in field order and then set order.
std::vector<UnimplementedKeyword> FindUnimplementedKeywords(
    const MappingFile& mapping, std::string_view ruleFile, std::span<const InputSet> sets,
    const std::function<bool(const KeywordSpec&)>& implemented) {
  std::vector<UnimplementedKeyword> found;
  std::unordered_set<const KeywordSpec*> seen;
  for (const FieldRecord& field : mapping.fields()) {
    for (const InputSet set : sets) {
      const std::uint32_t offset = field.ruleListOffset(set);
      if (offset == 0) continue;
      const RuleList list = readRuleList(ruleFile, offset, nullptr);
      for (const RuleEntry& entry : list.entries) {
        const std::string_view key = entry.key;
        const KeywordSpec* spec = resolveKeyword(isSubMappingKey(key) ? key.substr(kSubMappingPrefix) : key);
        if (seen.count(spec) != 0 || implemented(*spec)) continue;
        seen.insert(spec);
        found.push_back(UnimplementedKeyword{spec, entry.key, field.name()});
      }
    }
  }
  return found;
}

// Example: spec XMLTAG used as key "M_01:XMLTAG" in field OBX5 gives "Keyword not implemented yet,
// ignored: XMLTAG (key M_01:XMLTAG, field OBX5)"; the key part is left out when it equals the name
// ignoring case.
std::string UnimplementedKeywordLine(const UnimplementedKeyword& use) {
  std::string line;
  if (keywordIndex(*use.spec) < 0) {
    line = "Value translation not implemented yet, ignored: " + use.key + " (field " + use.field;
  } else {
    line = "Keyword not implemented yet, ignored: " + std::string(use.spec->name) + " (";
    if (!platform::equalsIgnoreCase(use.key, use.spec->name)) line += "key " + use.key + ", ";
    line += "field " + use.field;
  }
  return line + ")";
}

// Returns 0 also when there is no log, the mapping cannot be loaded or the rule file cannot be
// read, so 0 does not mean the mapping is fully covered.
int ReportUnimplementedKeywords(const MappingContext& ctx) {
  if (ctx.log == nullptr) return 0;
  MappingFile mapping;
  if (!MappingFile::load(ctx.mappingPath, &mapping, nullptr)) return 0;
  std::string ruleFile;
  if (!platform::readWholeFile(ctx.rulePath(), &ruleFile).isOk()) return 0;
  // Only the active input set is scanned, and the context's own registry decides what counts as
  // implemented.
  const InputSet sets[] = {ctx.activeSet()};
  const std::vector<UnimplementedKeyword> found = FindUnimplementedKeywords(
      mapping, ruleFile, sets,
      [&ctx](const KeywordSpec& spec) { return ctx.keywords.implemented(spec); });
  // A log line that cannot be written is passed over, like every log line.
  for (const UnimplementedKeyword& use : found) ctx.log->stamped(UnimplementedKeywordLine(use));
  return static_cast<int>(found.size());
}

}  // namespace morv
