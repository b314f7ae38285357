// Which handler carries out each row of the keyword table.
//
// The interpreter binds its own (kFrame) rows when a registry is made; every
// later family binds its rows by name from its own file
// (RegisterRecordStoreKeywords, RegisterOutputKeywords, ...), and the engine
// fills the registry of its pass at start-up.  The interpreter then calls the
// handler of an entry's resolved row without comparing any text.
//
// A row without a handler is recognised but not carried out yet.  So that
// no rule is ignored silently, such rows are reported when a mapping loads
// (ReportUnimplementedKeywords) and by morvmap (FindUnimplementedKeywords
// with keywordImplemented, the rules-level list of rows still waiting for
// their family).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rules/keyword_table.h"
#include "engine/rules/rule_state.h"
#include "mapping/layout.h"

namespace morv {

class MappingFile;
struct MappingContext;

class KeywordRegistry {
 public:
  // A registry with the interpreter's own rows bound.
  KeywordRegistry();

  // Binds `handler` to the row named exactly `name` (as the table spells
  // it).  A name that is not in the table binds nothing, is kept in
  // unknownNames() and gives false.
  bool bind(std::string_view name, KeywordHandler handler);
  // The same, but leaves a row that already has a handler as it is.
  bool bindIfUnbound(std::string_view name, KeywordHandler handler);
  // Binds `handler` to every row of `group` (kValueTranslation: the value
  // translation row).
  void bindGroup(KeywordGroup group, const KeywordHandler& handler);

  // The handler of a row, or null when it has none.  `spec` comes from the
  // table (resolveKeyword, allKeywords) or is the value translation row.
  const KeywordHandler* handlerOf(const KeywordSpec& spec) const;

  // True when the row is carried out: it has a handler, or it is a kNoOp row
  // (read elsewhere, deliberately leaves the value alone).
  bool implemented(const KeywordSpec& spec) const;

  // The names of the rows that have a handler, in table order.
  std::vector<std::string_view> boundNames() const;
  // Names given to bind() that are not in the table (a programming error).
  const std::vector<std::string>& unknownNames() const { return unknown_; }

 private:
  KeywordHandler* slotOf(std::string_view name);

  std::vector<KeywordHandler> rows_;  // by keywordIndex
  KeywordHandler translation_;
  std::vector<std::string> unknown_;
};

// Binds the interpreter's own rows (defined with the frame, field_rules.cpp).
void RegisterFrameKeywords(KeywordRegistry& registry);

// Whether the engine carries out a row, as the rules level knows it without
// the later libraries: false for the rows still waiting for their family
// and for the value translation row.  A test checks this against the
// registry the engine fills at start-up.
bool keywordImplemented(const KeywordSpec& spec);

// One keyword that a mapping's rules use but the engine does not carry out:
// the first entry using it.
struct UnimplementedKeyword {
  const KeywordSpec* spec;  // the row (the value translation row for a translation)
  std::string key;          // the entry's key as written
  std::string field;        // the field whose list holds it
};

// The keywords of the rule lists of `sets` in `mapping` (lists read from
// `ruleFile`, the rule file's bytes) that `implemented` rejects, each once,
// in the order first met.  Sub-mapping entries ("M_xx:KEY") count under the
// keyword of KEY.
std::vector<UnimplementedKeyword> FindUnimplementedKeywords(
    const MappingFile& mapping, std::string_view ruleFile, std::span<const InputSet> sets,
    const std::function<bool(const KeywordSpec&)>& implemented);

// The line that names one unimplemented keyword, e.g.
// "Keyword not implemented yet, ignored: DECODEB64 (field REPORT)".
std::string UnimplementedKeywordLine(const UnimplementedKeyword& use);

// Writes one stamped line per unimplemented keyword of the active set's
// rule lists into the engine log, judged by the context's registry.  Returns
// the number of lines; 0 without a log or when the mapping or its rule file
// cannot be read.
int ReportUnimplementedKeywords(const MappingContext& ctx);

}  // namespace morv
