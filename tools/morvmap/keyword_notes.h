// The reader's side of the keyword table: for every row of the engine's
// keyword table its argument form and a one-line meaning, and the table as
// `morvmap keywords` prints it (plain, or as the Markdown section of
// docs/mapping.md).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/rules/keyword_table.h"

namespace morv::tools {

struct KeywordNote {
  std::string_view name;      // exactly as the keyword table spells it
  std::string_view argument;  // the form of the entry's value ("—" when none)
  std::string_view meaning;   // one line
};

std::span<const KeywordNote> allKeywordNotes();
// The note of the row named exactly `name`, or null.
const KeywordNote* keywordNoteOf(std::string_view name);

// The family of a group as the documentation names it ("extraction", ...);
// also the name of its page docs/keywords/<family>.md.
std::string_view keywordFamilyName(KeywordGroup group);

// "whole" or "prefix N".
std::string matchRuleText(const KeywordSpec& spec);

// Every row of the keyword table: name, match rule, argument form, family,
// meaning, implemented or not.  `markdown` gives the table of
// docs/mapping.md.
std::string keywordTableText(bool markdown);

}  // namespace morv::tools
