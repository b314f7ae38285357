// The text helpers of the extraction keywords.
#include "engine/input/extraction.h"

#include <algorithm>

#include "platform/path.h"

namespace morv {
namespace {

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool equalAt(std::string_view text, std::size_t pos, std::string_view what) {
  // The first test keeps `text.size() - pos` from wrapping when `pos` lies past the end; at
  // exactly the end only an empty `what` compares equal.
  if (pos > text.size() || text.size() - pos < what.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i) {
    // Only ASCII letters are folded, so bytes outside 'a'..'z' must match exactly.
    if (upperAscii(text[pos + i]) != upperAscii(what[i])) return false;
  }
  return true;
}

// The numeric unit of an argument alternative at `pos`; empty matches do not
// count, so that an argument such as "kg{?" cannot make every position numeric.
std::size_t extraUnitAt(std::string_view text, std::size_t pos, std::string_view extra) {
  if (extra.empty()) return 0;
  std::size_t start = 0;
  for (;;) {
    // Alternatives are scanned left to right, so the first one that matches decides the unit
    // length even when a later, longer one would also match.
    const std::size_t sep = extra.find(kArgumentAlternativeSeparator, start);
    const std::string_view alt =
        extra.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // Unlike MatchAlternatives, an empty alternative is skipped here rather than matching with
    // length 0.
    if (!alt.empty() && equalAt(text, pos, alt)) return alt.size();
    if (sep == std::string_view::npos) return 0;
    start = sep + kArgumentAlternativeSeparator.size();
  }
}

}  // namespace

// Returns on the first matching alternative in written order; with "A{?AB" on text "AB" the length
// is 1, not 2.
bool MatchAlternatives(std::string_view text, std::size_t pos, std::string_view argument,
                       std::size_t* length) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = argument.find(kArgumentAlternativeSeparator, start);
    const std::string_view alt = argument.substr(
        start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (equalAt(text, pos, alt)) {
      if (length != nullptr) *length = alt.size();
      return true;
    }
    if (sep == std::string_view::npos) return false;
    start = sep + kArgumentAlternativeSeparator.size();
  }
}

void StripChars(std::string& text, char leading, char trailing) {
  if (trailing != '\0') {
    // The trailing run is cut before the leading run, so for "00" with both set to '0' the
    // trailing pass keeps "0" and the leading pass then erases it, leaving "".
    std::size_t end = text.size();
    while (end > 1 && text[end - 1] == trailing) --end;
    text.resize(end);
  }
  if (leading != '\0') {
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == leading) ++begin;
    text.erase(0, begin);
  }
}

void TrimSpace(std::string& text) {
  std::size_t end = text.size();
  while (end > 1 && isBlank(text[end - 1])) --end;
  text.resize(end);
  std::size_t begin = 0;
  while (begin < text.size() && isBlank(text[begin])) ++begin;
  text.erase(0, begin);
}

// Only the space character is collapsed; TABs, CRs and LFs inside the text stay as they are.
void MapSpacesToSpace(std::string& text) {
  TrimSpace(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  text.swap(out);
}

void LimitSameCharRuns(std::string& text, std::size_t most) {
  if (most < 2) return;
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `run` counts the length of the current run of one character; for "aaaab" with `most` 2 the
    // result is "aab".
    run = (i > 0 && text[i] == text[i - 1]) ? run + 1 : 1;
    if (run <= most) out.push_back(text[i]);
  }
  text.swap(out);
}

std::size_t NumericUnitAt(std::string_view text, std::size_t pos, std::string_view extra) {
  if (pos >= text.size()) return 0;
  const char c = text[pos];
  if (isDigit(c)) return 1;
  // A lone "." or "," counts as numeric only when a digit follows it, so "1.5" is three units,
  // while the trailing "." of "5." is not numeric.
  if ((c == '.' || c == ',') && pos + 1 < text.size() && isDigit(text[pos + 1])) return 1;
  return extraUnitAt(text, pos, extra);
}

std::string ExtractNumericClass(std::string_view text, NumericExtract how, std::string_view extra) {
  std::string out;
  std::size_t pos = 0;
  // The two skip modes return the rest of the text unchanged, so leading blanks are kept only for
  // the four READIN modes.
  const bool readIn = how != NumericExtract::kSkipAlpha && how != NumericExtract::kSkipNumeric;
  if (readIn) {
    // Leading blanks stay: they keep a right-aligned number in its place.
    while (pos < text.size() && text[pos] == ' ') out.push_back(text[pos++]);
  }
  while (pos < text.size()) {
    const std::size_t unit = NumericUnitAt(text, pos, extra);
    switch (how) {
      case NumericExtract::kNumericOnly:
        // For "  12kg3" with no `extra` this keeps "  123"; kUntilAlpha on the same text returns "
        // 12".
        if (unit > 0) out.append(text.substr(pos, unit));
        break;
      case NumericExtract::kAlphaOnly:
        if (unit == 0) out.push_back(text[pos]);
        break;
      case NumericExtract::kUntilAlpha:
        if (unit == 0) return out;
        out.append(text.substr(pos, unit));
        break;
      case NumericExtract::kUntilNumeric:
        if (unit > 0) return out;
        out.push_back(text[pos]);
        break;
      case NumericExtract::kSkipAlpha:
        // The text is returned from the first numeric unit on, including any non-numeric
        // characters that come after it.
        if (unit > 0) return std::string(text.substr(pos));
        break;
      case NumericExtract::kSkipNumeric:
        if (unit == 0) return std::string(text.substr(pos));
        break;
    }
    // Stepping by the unit length keeps a multi-character `extra` match, such as "kg", from being
    // examined again character by character.
    pos += unit > 0 ? unit : 1;
  }
  return out;
}

bool MatchesExactPattern(std::string_view text, std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char p = pattern[i];
    if (i >= text.size()) {
      // A text shorter than the pattern passes when every remaining pattern character is "?" or
      // "&"; "1" against "#&?" is true, and characters of the text beyond the pattern are ignored.
      if (p != '?' && p != '&') return false;
      continue;
    }
    const char c = text[i];
    switch (p) {
      case '#':
        if (!isDigit(c)) return false;
        break;
      case '&':
        if (isDigit(c)) return false;
        break;
      case '?':
        break;
      default:
        if (upperAscii(p) != upperAscii(c)) return false;
    }
  }
  return true;
}

std::string InputFileNamePiece(std::string_view inputPath, std::string_view argument,
                               std::string_view separator, bool separatorForm) {
  enum class Piece { kWhole, kBeforeFirst, kAfterLast, kBeforeLast, kAfterFirst };
  // The longer patterns first: "IN**" also ends with "N**" ... and "**IN"
  // also ends with "*IN".
  struct Pattern {
    std::string_view text;
    Piece piece;
  };
  constexpr Pattern kPatterns[] = {{"**IN", Piece::kAfterFirst},
                                   {"IN**", Piece::kBeforeLast},
                                   {"*IN", Piece::kAfterLast},
                                   {"IN*", Piece::kBeforeFirst}};
  Piece piece = Piece::kWhole;
  std::string_view lead = argument;
  // The first suffix found wins, which is why the four-character patterns come before the
  // three-character ones.
  for (const Pattern& p : kPatterns) {
    if (argument.size() >= p.text.size() &&
        platform::equalsIgnoreCase(argument.substr(argument.size() - p.text.size()), p.text)) {
      piece = p.piece;
      lead = argument.substr(0, argument.size() - p.text.size());
      break;
    }
  }
  const std::string name = platform::fileNameOf(inputPath);
  // Without a pattern the lead is prefixed to the whole file name from fileNameOf, while the piece
  // forms below work on baseNameOf.
  if (piece == Piece::kWhole) return std::string(lead) + name;

  std::string_view sep = separator;
  if (separatorForm) {
    // In the separator form the text before the pattern becomes the separator, so "-*IN" splits on
    // "-" and adds no lead.
    sep = lead;
    lead = {};
  }
  if (sep.empty()) sep = "_";
  const std::string base = platform::baseNameOf(inputPath);
  const std::string_view b = base;
  std::string_view result = b;
  const std::size_t first = b.find(sep);
  const std::size_t last = b.rfind(sep);
  // When the separator does not occur, every piece form falls back to the whole base name; for
  // base "report_2_a" with "x_IN*", the result is "x_report".
  if (first != std::string_view::npos) {
    switch (piece) {
      case Piece::kBeforeFirst:
        result = b.substr(0, first);
        break;
      case Piece::kAfterLast:
        result = b.substr(last + sep.size());
        break;
      case Piece::kBeforeLast:
        result = b.substr(0, last);
        break;
      case Piece::kAfterFirst:
        result = b.substr(first + sep.size());
        break;
      case Piece::kWhole:
        break;
    }
  }
  return std::string(lead) + std::string(result);
}

}  // namespace morv
