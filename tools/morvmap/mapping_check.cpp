// The checks of `morvmap check` and `morvmap build`.
#include "tools/morvmap/mapping_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "engine/rules/keyword_registry.h"
#include "engine/rules/keyword_table.h"
#include "mapping/layout.h"
#include "mapping/rule_list.h"
#include "mapping/save.h"
#include "mapping/settings_blocks.h"
#include "platform/path.h"

namespace morv::tools {
namespace {

// Layout and format codes outside 0 to these values are reported as errors by checkSide.
constexpr int kLastLayout = kLayoutRowByColumn;  // layouts 0 to 10
constexpr int kLastFormat = kFormatX12;          // formats 0 to 7
// Below this length an upper-case key may well be an input value ("MALE",
// "ADMITTED"); from it on it reads as a keyword.
constexpr std::size_t kKeywordLikeLength = 10;

// Ties an input set to the name used in messages and the role that marks a field as written out on
// that side.
struct Side {
  InputSet set;
  std::string_view name;  // "inbound" / "outbound"
  std::string_view role;  // the field role that writes a field out on this side
};

// The order here is the order of the per-side findings, and checkFieldsWritten quotes the role of
// the first side that writes.
constexpr std::array<Side, 2> kSides = {Side{InputSet::kPrimary, "inbound", "write_out_in"},
                                        Side{InputSet::kSecondary, "outbound", "write_out_out"}};

// Findings are appended in the order the checks run; checkMapping returns them in that order.
void error(std::vector<CheckFinding>* out, std::string text) {
  out->push_back(CheckFinding{true, std::move(text)});
}
void warning(std::vector<CheckFinding>* out, std::string text) {
  out->push_back(CheckFinding{false, std::move(text)});
}

// A field name for a message: a damaged file's control bytes become "?".
std::string shown(std::string_view name) {
  // Empty names show as "(unnamed)"; only control bytes and DEL are replaced, and bytes from 0x80
  // up are kept as they are.
  if (name.empty()) return "(unnamed)";
  std::string out(name);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  // Each byte goes through unsigned char before toupper, so bytes above 0x7F never reach toupper
  // as negative values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Levenshtein distance, cut short above `limit`.
std::size_t distance(std::string_view a, std::string_view b, std::size_t limit) {
  // Two lengths further apart than the limit cannot be within it, so the table is skipped; for
  // example "ELSEX" against "ELSE" differ by one in length, the table runs and gives 1.
  if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // A single row holds the previous row; diagonal carries the previous row's value at j-1 before
    // it is overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
      best = std::min(best, row[j]);
    }
    // Values in later rows never fall below the smallest value of this row, so once the whole row
    // is over the limit the result can only be limit + 1.
    if (best > limit) return limit + 1;
  }
  return row[b.size()];
}

// A side is in use when it is the inbound side, or when its input path is set.
bool sideInUse(const MappingFile& mapping, const Side& side) {
  // The inbound side is always checked; the outbound side only when it has an input path.
  return side.set == InputSet::kPrimary || !mapping.inputPath(side.set).empty();
}

bool sideWritesOut(const MappingFile& mapping, const FormatBlock& format, const Side& side) {
  // Writing out needs both the write_out flag and a non-empty output path.
  return format.writeOut(side.set) && !mapping.outputPath(side.set).empty();
}

// Texts a rule gives the field as they stand (no variables, no input name).
bool literalArgument(std::string_view value) {
  // The value is upper-cased first, so the markers match in any case; "abc<x>" holds "<" and
  // counts as not literal, giving no length for the cut check.
  const std::string up = upper(value);
  for (std::string_view marker : {"INPUTFILE", "DBFIELD:", "VV_", "WW_", "FF_", "<", "@#{", "QT_",
                                  "GETKEEP", "KEEPINPUTFORLATERUSE"}) {
    if (up.find(marker) != std::string::npos) return false;
  }
  return true;
}

// The length a date picture writes (DT_..=picture), or 0 when unknown.
std::size_t pictureLength(std::string_view picture) {
  // The letters are searched case-sensitively: "YYYYMMDD" gives 8, while "--" has none and gives
  // 0, which turns off the cut check.
  if (picture.empty() || picture.find_first_of("YMDhms") == std::string_view::npos) return 0;
  return picture.size();
}

// Checks one side in use: code ranges, whether write-out and output path agree, whether its inputs
// lead anywhere, and whether the field names suit the layout.
void checkSide(const MappingFile& mapping, const FormatBlock& format, const Side& side,
               std::vector<CheckFinding>* out) {
  const std::string name(side.name);
  const int layout = format.inputLayout(side.set);
  const int outputFormat = format.outputFormat(side.set);
  if (layout < 0 || layout > kLastLayout) {
    error(out, name + ": input_layout " + std::to_string(layout) +
                   " is not an input layout (0 to 10, docs/mapping.md)");
  }
  if (outputFormat < 0 || outputFormat > kLastFormat) {
    error(out, name + ": output_format " + std::to_string(outputFormat) +
                   " is not an output format (0 to 7, docs/mapping.md)");
  }
  const std::string outputPath = mapping.outputPath(side.set);
  const bool writes = sideWritesOut(mapping, format, side);
  // write_out without a path is an error because nothing can be written, while a path without
  // write_out is only a warning.
  if (format.writeOut(side.set) && outputPath.empty()) {
    error(out, name + ": write_out = yes but output_path is empty: no output can be written");
  }
  if (!format.writeOut(side.set) && !outputPath.empty()) {
    warning(out, name + ": output_path is set but write_out is off: nothing is written to " +
                     outputPath);
  }
  if (!outputPath.empty() && platform::fileNameOf(outputPath) == "*.*") {
    error(out, name + ": output_path " + outputPath +
                   " names neither the output's name nor its extension; the engine ends the run");
  }
  // A side that neither writes out, nor keeps a record store, nor copies its input file has
  // nothing to do with its inputs, so it is an error.
  if (!writes && format.noDb() && !format.copyInputFile(side.set)) {
    error(out, name + ": neither writes out (write_out = yes and output_path) nor keeps a record "
                      "store (no_db = no): its inputs would be consumed with nothing done");
  }
  if (writes) {
    const auto& fields = mapping.fields();
    const bool anyWritten = std::any_of(fields.begin(), fields.end(), [&](const FieldRecord& f) {
      return f.writeOut(side.set);
    });
    if (!anyWritten) {
      error(out, name + ": writes out, but no field has the " + std::string(side.role) +
                     " role: every output would be empty");
    }
  }
  // The field names must suit the layout: HL7 addresses for HL7 and ASTM
  // input, labels otherwise.
  const auto& fields = mapping.fields();
  // The count serves both naming warnings: all fields HL7-named on a label layout, and some not
  // HL7-named on an HL7 or ASTM layout.
  const std::size_t hl7Named =
      static_cast<std::size_t>(std::count_if(fields.begin(), fields.end(), [](const FieldRecord& f) {
        return isHl7ElementName(f.name());
      }));
  const bool hl7Layout = layout == kLayoutHl7 || layout == kLayoutAstm;
  // Only a mapping whose fields are all HL7-named warns on a label layout; a mix gives no warning
  // there.
  if (!fields.empty() && !hl7Layout && hl7Named == fields.size()) {
    warning(out, name + ": every field is named like an HL7 element (" + shown(fields.front().name()) +
                     "), but input_layout is " + std::to_string(layout) +
                     "; HL7 input is input_layout = 0, and other layouts find fields by label");
  }
  if (hl7Layout && hl7Named < fields.size()) {
    // One line, naming the first few: a foreign mapping can have thousands.
    constexpr std::size_t kNamed = 5;
    std::string names;
    std::size_t listed = 0;
    for (const FieldRecord& f : fields) {
      // After five names the loop keeps running but adds nothing; with 8 such fields the line
      // lists 5 names and ends with " and 3 more".
      if (isHl7ElementName(f.name()) || listed == kNamed) continue;
      names += (listed++ == 0 ? "" : ", ") + shown(f.name());
    }
    const std::size_t others = fields.size() - hl7Named;
    if (others > kNamed) names += " and " + std::to_string(others - kNamed) + " more";
    warning(out, name + ": " + std::to_string(others) +
                     " field(s) not named as HL7 elements (such as PID_3_1), which HL7 input never fills: " +
                     names);
  }
}

// Keys and fields: a record store finds its rows by key fields.
void checkKeys(const MappingFile& mapping, const FormatBlock& format, std::vector<CheckFinding>* out) {
  // With no record store (no_db = yes), neither the store path nor the key fields matter.
  if (format.noDb()) return;
  if (mapping.recordStorePath().empty()) {
    error(out, "the mapping keeps a record store (no_db = no) but store_path is empty: the engine "
               "refuses it; set store_path, or no_db = yes");
  }
  const auto& fields = mapping.fields();
  const bool anyKey =
      std::any_of(fields.begin(), fields.end(), [](const FieldRecord& f) { return f.isKey(); });
  if (!anyKey) {
    error(out, "the record store (no_db = no) needs at least one key field (roles = key): without "
               "one no row can be found or added");
  }
}

// The key rules of the record store act on key and index fields: on any
// other field they are silently without effect, and the update-all walk
// they were meant to start never happens.
void checkKeyRule(const MappingFile& mapping, const FieldRecord& f, std::string_view key,
                  std::string_view value, std::vector<CheckFinding>* out) {
  // The key is compared upper-cased, and rfind with position 0 tests only for a prefix.
  const std::string up = upper(key);
  const std::string field = shown(f.name());
  if (up.rfind("IFTHISKEYEMPTYUPDATEALLON", 0) == 0) {
    if (!f.isKey()) {
      error(out, "field " + field + ": " + std::string(key) +
                     " acts on key fields only, and the field has no key role");
    }
    // For these two exact keys the value must name a different key field; names are compared
    // case-insensitively, and the field itself is skipped by address.
    if (up == "IFTHISKEYEMPTYUPDATEALLONKEY" || up == "IFTHISKEYEMPTYUPDATEALLONKEYNOADD") {
      const auto& fields = mapping.fields();
      const bool named = std::any_of(fields.begin(), fields.end(), [&](const FieldRecord& other) {
        return other.isKey() && &other != &f && upper(other.name()) == upper(value);
      });
      if (!named) {
        error(out, "field " + field + ": " + std::string(key) + "=" + std::string(value) +
                       " must name another key field of the mapping");
      }
    }
  } else if (up.rfind("IFKEYEMPTYUSETHISINDEX2UPDATE", 0) == 0 && !f.isIndex()) {
    error(out, "field " + field + ": " + std::string(key) +
                   " makes the field the other key, which must be an index field (roles = index)");
  }
}

// Written fields that no side ever writes out.
void checkFieldsWritten(const MappingFile& mapping, const FormatBlock& format,
                        std::vector<CheckFinding>* out) {
  // Collects only the sides that are in use and write out, so an unused outbound side cannot count
  // as writing.
  std::vector<const Side*> writing;
  for (const Side& side : kSides) {
    if (sideInUse(mapping, side) && sideWritesOut(mapping, format, side)) writing.push_back(&side);
  }
  // With no writing side there is nothing to warn about, and with a record store every field is
  // kept in the row, so both cases return.
  if (writing.empty() || !format.noDb()) return;  // a stored field is kept in the row
  for (const FieldRecord& f : mapping.fields()) {
    const bool written = std::any_of(writing.begin(), writing.end(),
                                     [&](const Side* side) { return f.writeOut(side->set); });
    if (!written) {
      // The message quotes the role of the first writing side only, even when both sides write
      // out.
      warning(out, "field " + shown(f.name()) + " can never be written: it has no " +
                       std::string(writing.front()->role) + " role and there is no record store");
    }
  }
}

// Rule entries: unknown keywords, keywords the engine does not carry out
// yet, and texts longer than their field.
void checkRules(const MappingFile& mapping, std::string_view ruleFile, std::vector<CheckFinding>* out) {
  // Each message key joins a kind, a field and a keyword, so an entry repeated on both sides or in
  // several lists is reported once.
  std::set<std::string> reported;
  for (const FieldRecord& f : mapping.fields()) {
    // A negative or zero length becomes 0, which later turns off the cut check for the field.
    const std::size_t length = f.length() > 0 ? static_cast<std::size_t>(f.length()) : 0;
    for (const Side& side : kSides) {
      if (!sideInUse(mapping, side)) continue;
      const std::uint32_t offset = f.ruleListOffset(side.set);
      // An offset of 0 means the field has no rule list for this side.
      if (offset == 0) continue;
      const RuleList list = readRuleList(ruleFile, offset, nullptr);
      for (const RuleEntry& entry : list.entries) {
        std::string_view key = entry.key;
        // The sub-mapping prefix is removed so the keyword after it is resolved and checked.
        if (isSubMappingKey(key)) key = key.substr(kSubMappingPrefix);
        const KeywordSpec* spec = resolveKeyword(key);
        const std::string value(entry.text());
        // checkKeyRule runs once for each field and key, whichever side the entry came from.
        if (reported.insert("keyrule " + shown(f.name()) + " " + std::string(key)).second) {
          checkKeyRule(mapping, f, key, value, out);
        }
        // An index below zero means the key is not in the keyword table.
        if (keywordIndex(*spec) < 0) {
          std::string nearest;
          // Only a key that looks like a keyword is an error; any other unknown key, such as
          // "MALE", falls through and is treated as a literal text below.
          if (looksLikeKeyword(key, &nearest)) {
            if (reported.insert("unknown " + std::string(key)).second) {
              error(out, "unknown keyword " + std::string(key) + " (field " + shown(f.name()) + ")" +
                             (nearest.empty() ? std::string() : "; did you mean " + nearest + "?") +
                             " (morvmap keywords lists them)");
            }
            // A key reported as unknown skips the length check every time it appears, not only the
            // first time.
            continue;
          }
        }
        // Texts the rule sets as they stand: longer than the field, they
        // are cut when the value is written.
        std::size_t produced = 0;
        const std::string up = upper(key);
        // A DT_ key's length comes from its picture, whatever the picture contains.
        if (up.rfind("DT_", 0) == 0) {
          produced = pictureLength(value);
        } else if (keywordIndex(*spec) < 0 || up == "DONTCARE" || up.rfind("USESTANDARD_", 0) == 0 ||
                   up == "IFEMPTY" || up == "IFNOTEMPTY" || up == "ELSE" ||
                   up.rfind("IFEQUALTHEN[", 0) == 0) {
          produced = literalArgument(value) ? value.size() : 0;
        }
        // A field length of 0 turns off the check; each field and key is warned about at most
        // once.
        if (length > 0 && produced > length &&
            reported.insert("cut " + shown(f.name()) + " " + std::string(key)).second) {
          warning(out, "field " + shown(f.name()) + ": " + std::string(key) + " gives " +
                           std::to_string(produced) + " characters, cut to the field's length " +
                           std::to_string(length));
        }
      }
    }
  }
  const InputSet sets[] = {InputSet::kPrimary, InputSet::kSecondary};
  // A second pass over both input sets; keys the first pass already reported as unknown are
  // skipped, so one key is never both an error and a warning.
  for (const UnimplementedKeyword& use :
       FindUnimplementedKeywords(mapping, ruleFile, sets, keywordImplemented)) {
    std::string nearest;
    if (keywordIndex(*use.spec) < 0 && looksLikeKeyword(use.key, &nearest)) continue;  // an error above
    warning(out, UnimplementedKeywordLine(use));
  }
}

}  // namespace

// Accepts names of 5 to 20 characters: "PID_3_1" passes with two number parts, "PID_3_1_2_4" fails
// with four, and "PID_3_" fails on its empty last part.
bool isHl7ElementName(std::string_view name) {
  // Segment name (three characters, a letter first), its suffix ("_" or a
  // base-36 digit), the field number, then up to two "_number" parts.
  if (name.size() < 5 || name.size() > 20) return false;
  auto alnum = [](char c) { return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)); };
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  if (!std::isupper(static_cast<unsigned char>(name[0])) || !alnum(name[1]) || !alnum(name[2])) return false;
  if (name[3] != '_' && !alnum(name[3])) return false;
  std::size_t i = 4;
  int parts = 0;
  for (;;) {
    const std::size_t start = i;
    while (i < name.size() && digit(name[i])) ++i;
    // A doubled or trailing underscore leaves a number part empty, which fails the name.
    if (i == start) return false;
    ++parts;
    if (i == name.size()) return parts <= 3;
    if (name[i] != '_') return false;
    ++i;
  }
}

// A key counts when a table name of six or more characters lies within distance 2 of it,
// upper-cased; best starts at 3, so only strictly closer names replace the first match, and ties
// keep the earlier table entry.
bool looksLikeKeyword(std::string_view key, std::string* nearest) {
  nearest->clear();
  const std::string up = upper(key);
  std::size_t best = 3;
  for (const KeywordSpec& spec : allKeywords()) {
    if (spec.name.size() < 6) continue;
    const std::size_t d = distance(up, upper(spec.name), 2);
    if (d < best) {
      best = d;
      *nearest = std::string(spec.name);
    }
  }
  if (!nearest->empty()) return true;
  // Without a near name, only keys of ten or more characters made only of upper-case letters,
  // digits and underscores count, so "ADMITTED" (8) does not; case is tested on the key as
  // written.
  if (key.size() < kKeywordLikeLength) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
           c == '_';
  });
}

// Runs the whole-mapping checks first, then each side in use, the keys, the written fields and the
// rule entries, returning errors and warnings together in that order.
std::vector<CheckFinding> checkMapping(const MappingFile& mapping, std::string_view ruleFile) {
  std::vector<CheckFinding> out;
  const FormatBlock format = mapping.formatBlock();
  if (mapping.fields().empty()) {
    error(&out, "the mapping has no fields; the engine refuses it (\"Please Check:\")");
  }
  // The limit is inclusive: a count equal to kMaxFields is already an error.
  if (mapping.fields().size() >= static_cast<std::size_t>(kMaxFields)) {
    error(&out, "the mapping has " + std::to_string(mapping.fields().size()) +
                    " fields; the engine refuses 5000 or more (\"Max Columns:\")");
  }
  // A missing end record is only a warning, since the fields read so far are still checked.
  if (!mapping.hadEndRecord()) {
    warning(&out, "the mapping has no end record after its fields: it may be cut short");
  }
  for (const Side& side : kSides) {
    if (sideInUse(mapping, side)) checkSide(mapping, format, side, &out);
  }
  checkKeys(mapping, format, &out);
  checkFieldsWritten(mapping, format, &out);
  checkRules(mapping, ruleFile, &out);
  return out;
}

}  // namespace morv::tools
