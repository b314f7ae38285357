// Windows 8.3 short names.
//
// Linux file systems keep no short names, so the alias of a long name is
// computed from the folder's contents whenever it is needed: the long names
// of the folder are taken in byte order, and each gets the first free
// "ABCDEF~n.EXT" that no other entry's name or alias already uses.  The
// alias is therefore stable while the folder's long names stay the same.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"
#include "platform/path.h"

namespace morv::platform {

using internal::upperAscii;

namespace {

// Characters allowed in an 8.3 name besides letters and digits.
bool isShortNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("\"*+,./:;<=>?[\\]|").find(c) == std::string_view::npos;
}

// The usable characters of a name part, upper-cased: blanks and dots are
// dropped, anything else an 8.3 name cannot hold becomes '_'.
std::string usableChars(std::string_view part) {
  std::string out;
  for (char c : part) {
    if (c == ' ' || c == '.') continue;
    out += isShortNameChar(c) ? upperAscii(c) : '_';
  }
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperAscii(c);
  return out;
}

struct AliasStem {
  std::string base;  // at most six characters
  std::string ext;   // at most three characters
};

AliasStem stemOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  AliasStem stem{usableChars(base), usableChars(ext)};
  if (stem.base.empty()) {
    // ".profile" and the like: the part after the dot serves as the name.
    stem.base = std::move(stem.ext);
    stem.ext.clear();
  }
  if (stem.base.empty()) stem.base = "_";
  if (stem.base.size() > 6) stem.base.resize(6);
  if (stem.ext.size() > 3) stem.ext.resize(3);
  return stem;
}

std::string aliasText(const AliasStem& stem, unsigned number) {
  std::string tail = "~" + std::to_string(number);
  std::string alias = stem.base.substr(0, std::min(stem.base.size(), 8 - tail.size())) + tail;
  if (!stem.ext.empty()) alias += "." + stem.ext;
  return alias;
}

}  // namespace

namespace internal {

std::vector<std::pair<std::string, std::string>> aliasTable(const std::vector<std::string>& names) {
  std::set<std::string> used;
  for (const std::string& name : names) {
    if (isShortName(name)) used.insert(upper(name));
  }
  std::vector<std::pair<std::string, std::string>> table;
  for (const std::string& name : names) {
    if (isShortName(name)) continue;
    AliasStem stem = stemOf(name);
    // At most 999999 aliases fit; a folder that full gets no more.
    for (unsigned n = 1; n < 1000000; ++n) {
      std::string alias = aliasText(stem, n);
      if (used.insert(alias).second) {
        table.emplace_back(name, std::move(alias));
        break;
      }
    }
  }
  return table;
}

}  // namespace internal

bool isShortName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext;
  if (dot != std::string_view::npos) {
    ext = name.substr(dot + 1);
    if (ext.empty() || ext.find('.') != std::string_view::npos) return false;
  }
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  for (char c : base) {
    if (!isShortNameChar(c)) return false;
  }
  for (char c : ext) {
    if (!isShortNameChar(c)) return false;
  }
  return true;
}

namespace internal {

std::string shortNameAmong(const std::vector<std::string>& names, std::string_view name) {
  if (isShortName(name)) return std::string(name);
  std::vector<std::string> all = names;
  auto at = std::lower_bound(all.begin(), all.end(), name);
  if (at == all.end() || *at != name) all.insert(at, std::string(name));
  for (const auto& [longName, alias] : aliasTable(all)) {
    if (longName == name) return alias;
  }
  return std::string(name);
}

std::string nameOfAlias(const std::vector<std::string>& names, std::string_view alias) {
  for (const auto& [longName, shortName] : aliasTable(names)) {
    if (equalsIgnoreCase(shortName, alias)) return longName;
  }
  return {};
}

}  // namespace internal

}  // namespace morv::platform
