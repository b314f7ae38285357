// The extraction keywords: the field-rule keywords that cut, clean and
// reshape a field's text (SKIP..., READIN..., STRIP..., MUSTBE..., name
// split, word wrap, unit conversions, input file name pieces) and the value
// translation rows ("M=Male", "F*=Female", search and replace).
//
// The text helpers are free functions over std::string so that they can be
// tested without a rule run; the keyword handlers (extraction_keywords.cpp,
// value_translation.cpp) apply them to the rule state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morv {

class KeywordRegistry;

// Separator of argument alternatives ("A{?B" matches "A" or "B").
inline constexpr std::string_view kArgumentAlternativeSeparator = "{?";

// True when one of the alternatives of `argument` (separated by "{?") equals
// the text at `pos` of `text`, compared without regard to case; the first
// such alternative's length goes to `*length`.  An empty alternative matches
// everywhere with length 0.  A position at or past the end matches only an
// empty alternative.
bool MatchAlternatives(std::string_view text, std::size_t pos, std::string_view argument,
                       std::size_t* length);

// Removes a run of `leading` from the start and a run of `trailing` from the
// end of `text`; '\0' means "none".  The trailing run never reaches the first
// character, so "0" stays "0" when trailing zeros are stripped.
void StripChars(std::string& text, char leading, char trailing);

// Removes spaces, TABs, CRs and LFs at both ends of `text`.  The trailing
// pass stops before the first character; the leading pass then removes that
// character when it is blank, so a text of blanks becomes empty.
void TrimSpace(std::string& text);

// Every run of spaces after TrimSpace becomes one space (MAPSPACES2SPACE).
void MapSpacesToSpace(std::string& text);

// Every run of one repeated character longer than `most` is cut to its first
// `most` characters (MAXSAMECHARSLEN); `most` below 2 leaves the text.
void LimitSameCharRuns(std::string& text, std::size_t most);

// Person-name parts (FULLNAMEGET...).
enum class NamePart { kLast, kFirst, kMiddle, kSuffix };
// The part of a person's name written "LAST, FIRST MIDDLE, SUFFIX" or
// "FIRST MIDDLE LAST".
std::string PersonNamePart(std::string_view name, NamePart part);

// Word wrap (MAXCHARSPERLINE[n): lines of at most `width` characters, each
// begun with `lead`, joined with CR LF; the result holds at most `limit`
// characters.  `*cut` is set when the text did not fit.  `width` below 10
// returns the text unchanged.
std::string WordWrap(std::string_view text, std::size_t width, std::string_view lead,
                     std::size_t limit, bool* cut);

// Hard wrap (MAXCHARSPERLINEFIX[n): pieces of `width` characters, each
// written as `lead`, the piece and CR LF; at most `limit` characters.
// `width` below 10 returns the text unchanged.
std::string HardWrap(std::string_view text, std::size_t width, std::string_view lead,
                     std::size_t limit, bool* cut);

// Which characters of a text count as numeric for the READINNUMERICONLY
// family: a digit, "." or "," directly followed by a digit, or a match of one
// of the alternatives of `extra` (the whole match is one numeric unit; an
// empty `extra` adds nothing).  Returns the length of the numeric unit at
// `pos`, 0 when the character there is not numeric.
std::size_t NumericUnitAt(std::string_view text, std::size_t pos, std::string_view extra);

// The numeric-class extractions; `keepLeadingSpaces` keeps the blanks
// before the first non-blank character.
enum class NumericExtract {
  kNumericOnly,    // READINNUMERICONLY
  kAlphaOnly,      // READINALPHAONLY
  kUntilAlpha,     // READINUNTILALPHA
  kUntilNumeric,   // READINUNTILNUMERIC
  kSkipAlpha,      // SKIPALPHA: from the first numeric character on
  kSkipNumeric,    // SKIPNUMERIC: from the first non-numeric character on
};
std::string ExtractNumericClass(std::string_view text, NumericExtract how, std::string_view extra);

// MUSTBEEXACTSTRING's pattern test: "#" a digit, "&" a non-digit, "?" any
// character, anything else itself without regard to case.  Only the
// pattern's positions are compared; past the end of the text only "?" and
// "&" are accepted.
bool MatchesExactPattern(std::string_view text, std::string_view pattern);

// The piece of an input file name that a GETINPUTFILENAME argument asks
// for; see docs/keywords/extraction.md.  `separatorForm` is the
// GETINPUTFILENAMESEPARATOR form, whose argument text before the pattern is
// the separator instead of a leading text.
std::string InputFileNamePiece(std::string_view inputPath, std::string_view argument,
                               std::string_view separator, bool separatorForm);

// The value of one value translation row applied to `value`, as described
// in docs/keywords/extraction.md.  `argument` is already resolved (kept
// input, VV_n, WW_n).  `*whole` is set when the row translated the value as
// a whole (equal keyword text, or a "*" prefix match).
std::string TranslateValue(std::string_view value, std::string_view keyText,
                           std::string_view argument, bool* whole);

// Binds every extraction keyword and the value translation row.
void RegisterExtractionKeywords(KeywordRegistry& registry);

}  // namespace morv
