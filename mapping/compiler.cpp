// The rule-source compiler: per-field rule and condition sources become the
// rule file and the condition file, and the values the editor derives from
// the rules are set in the field records and the format block.
#include "mapping/compiler.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "mapping/char_notation.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

using platform::startsWithIgnoreCase;

using platform::equalsIgnoreCase;

// The decimal number at the start of `s` (0 when none), capped at 255.
int leadingNumber(std::string_view s) {
  // Example: "300" reads 3, then 30, then 300, which passes 255, so the result is 255. Text
  // without a leading digit gives 0.
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 255) return 255;
  }
  return n;
}
bool hasLeadingDigit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

bool containsIgnoreCase(std::string_view s, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= s.size(); ++i) {
    if (equalsIgnoreCase(s.substr(i, word.size()), word)) return true;
  }
  return false;
}

// What the whole compile gathers across fields.
struct CompileState {
  // Field numbers here count from 1, so 0 means that no field has set this value yet.
  int firstUseOutBoundInputField = 0;
  int firstNvpMultiObxField = 0;
  bool nvpFound = false;
  std::string nvpArgument;
  // One flag per input set: whether any condition list of that set used GotoOffset or SearchFor.
  bool positioning[2] = {false, false};
};

// Per-field values gathered from the rule lists.
struct OutNames {
  // -1 means no number seen. The last OUTNAME1 number wins, but only the first OUTNAME2 number is
  // kept.
  int lastOutName1 = -1;
  int firstOutName2 = -1;
};

void applyRuleEntries(const RuleList& list, InputSet set, int fieldNumber, StoreKind storeKind,
                      FieldRecord* f, OutNames* names, CompileState* state) {
  namespace fld = mpr::field;
  for (const RuleEntry& e : list.entries) {
    const std::string& k = e.key;
    if (startsWithIgnoreCase(k, "FIELDHEADING")) f->setFlag(fld::kRuleFieldHeading, set, true);
    if (equalsIgnoreCase(k, "DONTUSETHISKEY2UPDATE") && f->isKey()) {
      f->setFlag(fld::kRuleDontUseThisKeyToUpdate, set, true);
    }
    if (equalsIgnoreCase(k, "IFTHISFIELDEMPTYDELETENOTE")) {
      f->setFlag(fld::kRuleIfThisFieldEmptyDeleteNote, set, true);
    }
    if (equalsIgnoreCase(k, "?1_KEY4PREORDERSIFCANCEL")) {
      f->setFlag(fld::kRuleKeyForPreordersIfCancel, set, true);
    }
    if (equalsIgnoreCase(k, "NVPMultiOBX")) {
      f->setFlag(fld::kRuleNvpMultiObx, set, true);
      if (state->firstNvpMultiObxField == 0) state->firstNvpMultiObxField = fieldNumber;
      state->nvpFound = true;
      // Every NVPMultiOBX entry overwrites the argument, so the last one in field and list order
      // ends up in the header.
      state->nvpArgument = e.value;
    }
    if (equalsIgnoreCase(k, "OUTNAME1") || startsWithIgnoreCase(k, "OUTNAME1[")) {
      f->setFlag(fld::kRuleOutName1, set, true);
      // The key has at least eight characters here, so rest is what follows "OUTNAME1". For
      // "OUTNAME1[3]" rest is "[3]", and the number is read after the bracket, giving 3; a bare
      // "OUTNAME1" sets the flag but gives no number.
      std::string_view rest = std::string_view(k).substr(8);
      if (!rest.empty() && hasLeadingDigit(rest.substr(1)))
        names->lastOutName1 = leadingNumber(rest.substr(1));
    }
    if (equalsIgnoreCase(k, "OUTNAME2") || startsWithIgnoreCase(k, "OUTNAME2[")) {
      f->setFlag(fld::kRuleOutName2, set, true);
      std::string_view rest = std::string_view(k).substr(8);
      if (names->firstOutName2 < 0 && !rest.empty() && hasLeadingDigit(rest.substr(1))) {
        names->firstOutName2 = leadingNumber(rest.substr(1));
      }
    }
    if (equalsIgnoreCase(k, "MAKEANOTE")) f->setFlag(fld::kRuleMakeANote, set, true);
    if (equalsIgnoreCase(k, "IFEMPTYDELETENOTE"))
      f->setFlag(fld::kRuleIfEmptyDeleteNote, set, true);
    if (f->isIndex()) {
      if (equalsIgnoreCase(k, "IFKEYEMPTYUSETHISINDEX2UPDATE")) {
        f->setFlag(fld::kRuleIfKeyEmptyUseThisIndex, set, true);
      }
      if (equalsIgnoreCase(k, "IFKEYEMPTYUSETHISINDEX2UPDATE_WRITEOUT")) {
        f->setFlag(fld::kRuleIfKeyEmptyUseThisIndexWriteOut, set, true);
      }
    }
    bool asIs = equalsIgnoreCase(k, "SQLDATATYPEASIS");
    bool plain = equalsIgnoreCase(k, "SQLDATATYPE");
    if (asIs || plain || equalsIgnoreCase(k, "SQLDATATYPECHAR")) {
      std::string_view text = e.text();
      f->setText(fld::kSqlColumnType, fld::kSqlColumnTypeWidth, text);
      // The mode starts from what the field already holds, so bits set while compiling the primary
      // rules are kept while compiling the secondary rules; resetCompiledValues clears it for each
      // compile.
      std::uint8_t mode = f->sqlTypeMode();
      if (asIs) mode |= fld::kSqlTypeAsIs;
      // Example: a plain SQLDATATYPE of "INTEGER" is marked non-character, while "VARCHAR(20)" is
      // not, because it contains CHAR.
      if (plain && !containsIgnoreCase(text, "CHAR") && !containsIgnoreCase(text, "BLOB") &&
          !containsIgnoreCase(text, "TEXT")) {
        mode |= fld::kSqlTypeNonCharacter;
      }
      f->bytes()[fld::kSqlTypeMode] = mode;
    }
    if (startsWithIgnoreCase(k, "SQLKEYGROUP_") && f->isKey() && storeKind != StoreKind::kDbase) {
      std::uint32_t bits = f->sqlKeyGroupBits();
      // From the twelfth character on: every underscore followed by a number.
      for (std::size_t i = 11; i < k.size(); ++i) {
        if (k[i] != '_' || !hasLeadingDigit(std::string_view(k).substr(i + 1))) continue;
        std::size_t j = i + 1;
        long n = 0;
        while (j < k.size() && k[j] >= '0' && k[j] <= '9' && n < 1000) n = n * 10 + (k[j++] - '0');
        if (n == 1) bits |= fld::kSqlKeyGroup1;
        if (n == 2) bits |= fld::kSqlKeyGroup2;
      }
      f->setU32(fld::kSqlKeyGroupBits, bits);
    }
  }
}

void applyConditionEntries(const RuleList& list, InputSet set, int fieldNumber, FieldRecord* f,
                           CompileState* state) {
  namespace fld = mpr::field;
  static constexpr struct {
    std::string_view name;
    std::uint32_t bit;
  } kNames[] = {{"NotEmpty", fld::kCondNotEmpty},
                {"Empty", fld::kCondEmpty},
                {"GreaterThan", fld::kCondGreaterThan},
                {"LessThan", fld::kCondLessThan},
                {"EqualTo", fld::kCondEqualTo},
                {"GreaterOrEqualTo", fld::kCondGreaterOrEqualTo},
                {"LessThanOrEqualTo", fld::kCondLessThanOrEqualTo}};
  // Secondary-set conditions use the same names, shifted into the upper bit range by
  // kCondSecondaryShift.
  int shift = set == InputSet::kPrimary ? 0 : fld::kCondSecondaryShift;
  std::uint32_t bits = f->conditionBits();
  for (const RuleEntry& e : list.entries) {
    std::string_view name = e.key;
    bool segment = false;
    // At most one prefix is removed: "OR_", a three-character bracket tag such as "[1]", or
    // "SEG_". Only "SEG_" also sets the segment bit.
    if (startsWithIgnoreCase(name, "OR_")) {
      name.remove_prefix(3);
    } else if (name.size() >= 3 && name[0] == '[' && name[2] == ']') {
      name.remove_prefix(3);
    } else if (startsWithIgnoreCase(name, "SEG_")) {
      name.remove_prefix(4);
      segment = true;
    }
    for (const auto& n : kNames) {
      if (equalsIgnoreCase(name, n.name)) bits |= n.bit << shift;
    }
    if (segment) bits |= fld::kCondSegment << shift;
    // These two checks, and the one for UseOutBoundInput, compare the unstripped key, so a
    // prefixed form such as "OR_GotoOffset" does not count.
    if (equalsIgnoreCase(e.key, "GotoOffset") || equalsIgnoreCase(e.key, "SearchFor")) {
      state->positioning[static_cast<int>(set)] = true;
    }
    if (equalsIgnoreCase(e.key, "UseOutBoundInput")) {
      // The field keeps the number from the entry's text, capped at 255. The format block records
      // only the first field that had such an entry.
      f->bytes()[fld::kUseOutBoundInput] = static_cast<std::uint8_t>(leadingNumber(e.text()));
      if (state->firstUseOutBoundInputField == 0) state->firstUseOutBoundInputField = fieldNumber;
    }
  }
  f->setU32(fld::kConditionBits, bits);
}

void resetCompiledValues(FieldRecord* f) {
  namespace fld = mpr::field;
  auto& b = f->bytes();
  b[fld::kSqlTypeMode] = 0;
  for (InputSet s : {InputSet::kPrimary, InputSet::kSecondary}) {
    // List offsets go back to 0, meaning no list, so a list that is skipped or fails to append
    // below leaves no stale offset behind.
    f->setRuleListOffset(s, 0);
    f->setConditionListOffset(s, 0);
  }
  b[fld::kUseOutBoundInput] = 0;
  f->setU32(fld::kConditionBits, fld::kConditionBitsBase);
  // Bits A and the output name number are cleared too, so that a rule
  // removed from a source does not leave its bit behind.
  f->setU32(fld::kRuleBitsA, 0);
  b[fld::kRuleBitsB] = 0;
  b[fld::kOutputNameNumber] = 0;
  b[fld::kRuleBitsC] = 0;
  f->setText(fld::kSqlColumnType, fld::kSqlColumnTypeWidth, "");
  f->setU32(fld::kSqlKeyGroupBits, 0);
}

// Appends a list to a rule or condition file; returns its offset, or 0 when
// the file would outgrow the 32-bit offsets.
std::uint32_t appendList(std::string* file, const RuleList& list, std::string_view fileName,
                         MappingDiagnostics* diag) {
  std::string block = encodeRuleList(list);
  // The limit is the largest signed 32-bit value, so every offset fits the stored 32-bit field.
  // When the limit would be passed, the list is left out, a diagnostic is noted and 0 is returned.
  if (file->size() + block.size() > std::numeric_limits<std::int32_t>::max()) {
    noteDiagnostic(diag, "Can not write to file\n" + std::string(fileName));
    return 0;
  }
  std::uint32_t offset = static_cast<std::uint32_t>(file->size());
  file->append(block);
  return offset;
}

bool usableSourceName(std::string_view name) {
  // A name that is empty, "." or "..", or that holds a separator or ":", could point outside the
  // source folder, so it names no source file.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (platform::isSeparator(c) || c == ':') return false;
  }
  return true;
}

}  // namespace

void compileRuleSources(MappingFile* mapping, const std::vector<FieldSources>& sources,
                        std::string_view ruleFileName, std::string_view conditionFileName,
                        MappingDiagnostics* diag) {
  // Both files begin with a preamble of zero bytes, so each appended list lands at an offset of at
  // least the preamble length, and 0 stays free to mean no list.
  std::string ruleFile(mpr::rules::kFilePreamble, '\0');
  std::string conditionFile(mpr::rules::kFilePreamble, '\0');
  // The format block is edited as a copy and written back at the end with setFormatBlock.
  FormatBlock format = mapping->formatBlock();
  StoreKind storeKind = format.storeKind();
  CompileState state;
  static const FieldSources kNoSources;

  std::vector<FieldRecord>& fields = mapping->fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    FieldRecord& f = fields[i];
    int number = static_cast<int>(i + 1);
    // Fields beyond the given sources use empty sources, so they end up with no lists.
    const FieldSources& src = i < sources.size() ? sources[i] : kNoSources;
    resetCompiledValues(&f);
    OutNames names;
    // The lists run in the order primary rules, secondary rules, primary conditions, secondary
    // conditions; this matches the index order of kRuleSourceExtensions used when reading and
    // writing the source files.
    for (int list = 0; list < 4; ++list) {
      bool isRules = list < 2;
      InputSet set = (list % 2 == 0) ? InputSet::kPrimary : InputSet::kSecondary;
      bool announced = isRules ? f.hasRules(set) : f.hasConditions(set);
      const std::optional<std::string>& text = isRules ? src.rulesOf(set) : src.conditionsOf(set);
      // A source of one byte is neither compiled nor removed.
      if (!announced || !text.has_value() || text->size() < 2) continue;
      std::string_view body(*text);
      if (body.size() > mpr::rules::kMaxSourceBytes)
        body = body.substr(0, mpr::rules::kMaxSourceBytes);
      RuleList compiled = compileRuleSource(body);
      if (isRules) {
        std::uint32_t off = appendList(&ruleFile, compiled, ruleFileName, diag);
        if (off == 0) continue;
        f.setRuleListOffset(set, off);
        applyRuleEntries(compiled, set, number, storeKind, &f, &names, &state);
      } else {
        std::uint32_t off = appendList(&conditionFile, compiled, conditionFileName, diag);
        if (off == 0) continue;
        f.setConditionListOffset(set, off);
        applyConditionEntries(compiled, set, number, &f, &state);
      }
    }
    // Example: OUTNAME1[4] in the primary rules and OUTNAME1[7] in the secondary rules give 7.
    // With no OUTNAME1 number, the first OUTNAME2 number is used, and otherwise 0.
    int outName = names.lastOutName1 >= 0 ? names.lastOutName1
                                          : (names.firstOutName2 >= 0 ? names.firstOutName2 : 0);
    f.bytes()[mpr::field::kOutputNameNumber] = static_cast<std::uint8_t>(outName);
  }

  // The first NVPMultiOBX field and its argument are stored only when either input set uses the
  // multiple-OBX layout; otherwise both are written as zero.
  bool multiObxLayout =
      format.inputLayout(InputSet::kPrimary) == kLayoutNvpMultipleObx ||
      format.inputLayout(InputSet::kSecondary) == kLayoutNvpMultipleObx;
  format.setU16(mpr::format::kFirstUseOutBoundInputField,
                static_cast<std::uint16_t>(state.firstUseOutBoundInputField));
  format.setU16(mpr::format::kFirstNvpMultiObxField,
                static_cast<std::uint16_t>(multiObxLayout ? state.firstNvpMultiObxField : 0));
  for (InputSet s : {InputSet::kPrimary, InputSet::kSecondary}) {
    format.setFlag(mpr::format::kPositioningConditions, s, state.positioning[static_cast<int>(s)]);
  }
  mapping->setFormatBlock(format);
  // The argument slot holds the stored value bytes (the empty marker
  // included); 100 bytes, zero unless a multiple-OBX layout is used.
  auto& header = mapping->header();
  for (std::size_t i = 0; i < mpr::kNvpMultiObxArgumentWidth; ++i) {
    // The argument is cut to kNvpMultiObxArgumentWidth bytes, and the rest of the slot is filled
    // with zeros.
    header[mpr::kNvpMultiObxArgument + i] =
        (multiObxLayout && state.nvpFound && i < state.nvpArgument.size())
            ? static_cast<std::uint8_t>(state.nvpArgument[i])
            : 0;
  }
  mapping->setRuleFile(Companion{std::string(ruleFileName), std::move(ruleFile)});
  mapping->setConditionFile(Companion{std::string(conditionFileName), std::move(conditionFile)});
}

std::string ruleSourceFolderOf(std::string_view mappingPath) {
  // The sources live in a folder beside the mapping, named from its base name followed by "!".
  return platform::folderOf(mappingPath) + platform::baseNameOf(mappingPath) + "!";
}

std::vector<FieldSources> readRuleSources(std::string_view mappingPath, const MappingFile& mapping,
                                          MappingDiagnostics* diag) {
  std::vector<FieldSources> out(mapping.fields().size());
  std::string folder = ruleSourceFolderOf(mappingPath);
  for (std::size_t i = 0; i < mapping.fields().size(); ++i) {
    std::string name = mapping.fields()[i].name();
    // Such a field keeps empty sources, so a compile gives it no lists.
    if (!usableSourceName(name)) {
      noteDiagnostic(diag, "field " + std::to_string(i + 1) + ": name \"" + name +
                               "\" cannot name a rule source file; its sources are not read");
      continue;
    }
    for (int list = 0; list < 4; ++list) {
      std::string path =
          platform::joinPath(folder, name + "." + std::string(kRuleSourceExtensions[list]));
      if (!platform::fileExists(path)) continue;
      std::int64_t size = 0;
      if (!platform::fileSize(path, &size)) continue;
      if (size == 0) {
        (void)platform::deleteFile(path);  // an empty source is removed, as the editor does
        continue;
      }
      std::string text;
      platform::Status st = platform::readWholeFile(path, &text);
      // A source that cannot be read is reported and left out, and the remaining lists are still
      // read.
      if (!st) {
        noteDiagnostic(diag, "cannot read rule source " + path + ": " + st.toString());
        continue;
      }
      if (text.size() > mpr::rules::kMaxSourceBytes) text.resize(mpr::rules::kMaxSourceBytes);
      InputSet set = (list % 2 == 0) ? InputSet::kPrimary : InputSet::kSecondary;
      if (list < 2) {
        out[i].rulesOf(set) = std::move(text);
      } else {
        out[i].conditionsOf(set) = std::move(text);
      }
    }
  }
  return out;
}

std::vector<FieldSources> sourcesFromLists(const MappingFile& mapping, std::string_view ruleFile,
                                           std::string_view conditionFile,
                                           MappingDiagnostics* diag) {
  // Lists stored with the mapping come first; the separately passed file contents are used only
  // when the mapping holds none.
  std::string_view rules =
      mapping.ruleFile() ? std::string_view(mapping.ruleFile()->bytes) : ruleFile;
  std::string_view conds =
      mapping.conditionFile() ? std::string_view(mapping.conditionFile()->bytes) : conditionFile;
  std::vector<FieldSources> out(mapping.fields().size());
  for (std::size_t i = 0; i < mapping.fields().size(); ++i) {
    const FieldRecord& f = mapping.fields()[i];
    for (InputSet s : {InputSet::kPrimary, InputSet::kSecondary}) {
      // Offset 0 marks a missing list, so only the lists that exist become sources.
      if (std::uint32_t off = f.ruleListOffset(s); off != 0) {
        out[i].rulesOf(s) = ruleListToSource(readRuleList(rules, off, diag));
      }
      if (std::uint32_t off = f.conditionListOffset(s); off != 0) {
        out[i].conditionsOf(s) = ruleListToSource(readRuleList(conds, off, diag));
      }
    }
  }
  return out;
}

bool restoreRuleSources(std::string_view mappingPath, MappingDiagnostics* diag) {
  MappingFile mapping;
  if (!MappingFile::load(mappingPath, &mapping, diag)) return false;
  std::string ruleFile, conditionFile;
  if (!mapping.hadTrailer()) {
    // An older mapping: its lists are in the files beside it.  A missing
    // file means no lists; one that cannot be read would make every field
    // look rule-less and overwrite its sources with empty ones, so nothing
    // is written then.
    for (const auto& [path, bytes] : {std::pair{ruleFilePathOf(mappingPath), &ruleFile},
                                      std::pair{conditionFilePathOf(mappingPath), &conditionFile}}) {
      const platform::Status st = platform::readWholeFile(path, bytes);
      // A file that is not found simply means there are no lists; any other read error stops the
      // restore before anything is written.
      if (!st && st.code() != platform::StatusCode::kNotFound) {
        noteDiagnostic(diag, "cannot read " + path + ": " + st.toString());
        return false;
      }
    }
  }
  std::vector<FieldSources> sources = sourcesFromLists(mapping, ruleFile, conditionFile, diag);
  std::string folder = ruleSourceFolderOf(mappingPath);
  // A file in the folder's place that cannot go makes the folder fail, noted below.
  if (platform::fileExists(folder)) (void)platform::deleteFile(folder);
  if (platform::Status st = platform::createFolders(folder); !st) {
    noteDiagnostic(diag, "cannot create " + folder + ": " + st.toString());
    // A folder that cannot be made is only noted; the mapping itself has loaded, so the call still
    // returns true.
    return true;
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string name = mapping.fields()[i].name();
    if (!usableSourceName(name)) continue;
    for (int list = 0; list < 4; ++list) {
      InputSet set = (list % 2 == 0) ? InputSet::kPrimary : InputSet::kSecondary;
      const std::optional<std::string>& text =
          list < 2 ? sources[i].rulesOf(set) : sources[i].conditionsOf(set);
      // Only lists that exist are written. Source files already in the folder for other lists are
      // neither removed nor emptied.
      if (!text.has_value()) continue;
      std::string path =
          platform::joinPath(folder, name + "." + std::string(kRuleSourceExtensions[list]));
      if (platform::Status st = platform::writeWholeFile(path, *text); !st) {
        // A failed write is noted, and the remaining sources are still written.
        noteDiagnostic(diag, "cannot write rule source " + path + ": " + st.toString());
      }
    }
  }
  return true;
}

}  // namespace morv
