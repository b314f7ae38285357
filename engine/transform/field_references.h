// Field-reference templates: "<LASTNAME>, <FIRSTNAME>" becomes the stored
// values of those columns of the current row (or of the variables), for
// COMBINEDFIELDS, ADDINTOP(IFNOTEMPTY), ADDINBOTTOM, the XML start texts and
// the line templates of the repeated-line writers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/rules/rule_state.h"
#include "engine/rules/rule_variables.h"

namespace morv {

class KeywordRegistry;

struct FieldReferenceMode {
  // XML start text: the template's first "<" is the element's own, and the
  // values are escaped (inside an attribute's quotes always with entities,
  // elsewhere as element text with `xmlEscapeOn`).
  bool xml = false;
  bool xmlEscapeOn = false;
  // An empty value ends the expansion (what was built before it stays).
  bool stopOnEmpty = false;
  // DONTAUTOTRIMCRLF is in force: a value's trailing CR / LF stays.
  bool keepTrailingCrLf = false;
};

// Reads the value of a name, at most `size` characters.
using FieldValueReader = std::function<std::string(std::string_view name, std::size_t size)>;

// Expands `templ` into at most `size` characters:
//   "<NAME>"        the value that `read` gives for NAME, trailing blanks,
//                   tabs, CR and LF removed; appended only when it fits whole
//   "<VV_n>"        the content of VV_n (through ExpandVariables of `vars`,
//                   which then also expands the template's other text;
//                   values read for references are never expanded)
//   "<LEN:n>", "<CT>", "<VALUE>", "<NAME>" of a line template, "<DIC_NAME>",
//   "<>" and a "<" that is never closed stay as they are.
std::string ExpandFieldReferences(std::string_view templ, std::size_t size,
                                  const FieldReferenceMode& mode, const FieldValueReader& read,
                                  const RuleVariables* vars);

// "Read field or keep value": WW_n and VV_n name the variables, GETKEEP the
// kept input, any other name the column of the current row (nothing without
// a row or such a column); at most `size` characters.
std::string ReadFieldOrKeepValue(RuleEnv& env, std::string_view name, std::size_t size);

// The expansion with the values of the running rule: plain mode, or XML mode
// with the active side's XML data escaping.
std::string ExpandFieldReferencesForRule(RuleEnv& env, std::string_view templ, std::size_t size,
                                         bool stopOnEmpty, bool xml = false);

// Makes the expansion the interpreter's (COMBINEDFIELDS, ADDINTOP,
// ADDINTOPIFNOTEMPTY, ADDINBOTTOM).
void InstallFieldReferenceExpander(RuleHooks& hooks);

// Binds OUTREPEATNVPLINES, OUTREPEATNVPLINES2, OUTREPEATLINES,
// OUTREPEATLINES2 and OUTREPEATLINESGDT: each records its expanded line
// template (200 characters) in the conversion's switches.
void RegisterFieldReferenceKeywords(KeywordRegistry& registry);

// Longest line template the repeated-line keywords record.
inline constexpr std::size_t kLineTemplateSize = 200;

}  // namespace morv
