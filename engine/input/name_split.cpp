// Person-name split of the FULLNAMEGET... keywords.
#include <vector>

#include "engine/input/extraction.h"

namespace morv {
namespace {

// Words are runs of characters other than space and tab, so leading, trailing or repeated blanks
// never yield an empty word; "  A  B " gives "A" and "B".
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::string trimmed(std::string_view text) {
  std::string s(text);
  TrimSpace(s);
  return s;
}

}  // namespace

// The name is trimmed first; without a comma, four or more words give the second as middle and the
// last as last name, skipping those between.
std::string PersonNamePart(std::string_view name, NamePart part) {
  const std::string whole = trimmed(name);
  const std::string_view n = whole;
  const std::size_t comma = n.find(',');
  if (comma == std::string_view::npos) {
    // "FIRST MIDDLE LAST": a middle name needs three words.
    if (part == NamePart::kSuffix) return {};
    const std::vector<std::string_view> words = wordsOf(n);
    if (words.empty()) return {};
    switch (part) {
      case NamePart::kFirst:
        return std::string(words.front());
      case NamePart::kMiddle:
        return words.size() >= 3 ? std::string(words[1]) : std::string();
      case NamePart::kLast:
        return std::string(words.back());
      case NamePart::kSuffix:
        break;
    }
    return {};
  }
  // "LAST, FIRST MIDDLE, SUFFIX".
  if (part == NamePart::kLast) return trimmed(n.substr(0, comma));
  std::string_view given = n.substr(comma + 1);
  const std::size_t second = given.find(',');
  if (part == NamePart::kSuffix) {
    // Everything after the second comma, trimmed, is the suffix, later commas included; with only
    // one comma the suffix is empty.
    return second == std::string_view::npos ? std::string() : trimmed(given.substr(second + 1));
  }
  if (second != std::string_view::npos) given = given.substr(0, second);
  const std::vector<std::string_view> words = wordsOf(given);
  // The given part before any second comma supplies first and middle by position: "LEE, ANN MARIE,
  // JR" gives ANN and MARIE, while "LEE, ANN" has no middle.
  const std::size_t index = part == NamePart::kFirst ? 0 : 1;
  return index < words.size() ? std::string(words[index]) : std::string();
}

}  // namespace morv
