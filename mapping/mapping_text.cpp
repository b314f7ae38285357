// The text form of a mapping: dump and parse.
//
// Both directions go through one table of named settings.  The dump prints
// every setting that differs from a new mapping's default, then compares
// the header that those settings would build with the real one and prints
// every other difference as raw bytes, so that nothing without a name is
// lost.  Values the compiler derives are left out of that comparison.
#include "mapping/mapping_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "mapping/char_notation.h"
#include "platform/bytes.h"
#include "platform/path.h"

namespace morv {
namespace {

// ---------------------------------------------------------------------------
// The settings table
// ---------------------------------------------------------------------------

enum class Kind {
  // Each kind decides how readSetting prints the bytes at a setting's offset and how writeSetting
  // parses a value back into them: kText uses the setting's width, kBit its masks and wordSize,
  // and the other kinds a fixed 1-, 2- or 4-byte number.
  kText,   // fixed-width text in character notation
  kU8,     // decimal
  kBool8,  // a byte that is 0 or 1: yes / no
  kU16,
  kI32,
  // Reads as yes only when every bit of the set's mask is set. Writing yes or no changes just
  // those bits and keeps the rest of the word.
  kBit,  // a bit of a 32-bit or 8-bit word: yes / no
  // Stored as one byte. Values 0 to 3 print as dbase, mysql, oracle or mssql, and any other value
  // prints as its number.
  kStoreKind,
};

// kShared settings belong in [mapping] and use one offset for both sets. kPerSet settings appear
// under [inbound] (set 0) and [outbound] (set 1).
enum class Scope { kShared, kPerSet };

// One named value of the header. The dump and the parser both pick the offset and the mask with
// the same set number, 0 or 1, so a printed value and its parsed counterpart touch the same bytes.
struct Setting {
  std::string_view name;
  Scope scope;
  Kind kind;
  // Index 0 is the inbound set and index 1 the outbound set. Shared settings repeat the offset, so
  // either index gives the same bytes.
  std::size_t offset[2];  // absolute header offsets per set (the same when shared)
  // Only kText reads this; the numeric kinds take their size from the kind.
  std::size_t width = 0;  // text width
  // Per-set bit masks, left at zero for every kind except kBit.
  std::uint32_t mask[2] = {0, 0};
  // 1 makes kBit read and write a single byte; any other value makes it use a 32-bit word.
  std::uint8_t wordSize = 4;
};

// Turn offsets inside the format block or the global options block into absolute header offsets;
// F(x) is kFormatBlock + x.
constexpr std::size_t F(std::size_t o) { return mpr::kFormatBlock + o; }
constexpr std::size_t G(std::size_t o) { return mpr::kGlobalOptions + o; }

// These helpers fill a Setting by position: text() sets a width, while number() and numberSet()
// leave the width and the masks at zero.
Setting text(std::string_view n, std::size_t o, std::size_t w) {
  return Setting{n, Scope::kShared, Kind::kText, {o, o}, w};
}
Setting textSet(std::string_view n, SetOffset o, std::size_t base, std::size_t w) {
  return Setting{n, Scope::kPerSet, Kind::kText, {base + o.primary, base + o.secondary}, w};
}
Setting number(std::string_view n, Kind k, std::size_t o) {
  return Setting{n, Scope::kShared, k, {o, o}};
}
Setting numberSet(std::string_view n, Kind k, SetOffset o, std::size_t base) {
  return Setting{n, Scope::kPerSet, k, {base + o.primary, base + o.secondary}};
}
// Both sets share one word at base + f.offset but each has its own mask, and f.size picks the word
// width.
Setting bitSet(std::string_view n, const SetFlag& f, std::size_t base) {
  return Setting{n, Scope::kPerSet,           Kind::kBit, {base + f.offset, base + f.offset},
                 0, {f.primary, f.secondary}, f.size};
}
// The same word and mask serve both sets. The store flags pass size 1, so they are read and
// written as a single byte.
Setting bitShared(std::string_view n, std::size_t o, std::uint32_t mask, std::uint8_t size) {
  return Setting{n, Scope::kShared, Kind::kBit, {o, o}, 0, {mask, mask}, size};
}

// The one table that both directions use. It is built on the first call. Its order is the order in
// which the dump prints settings, and the parser looks a setting up by name within its scope.
const std::vector<Setting>& settingsTable() {
  namespace fm = mpr::format;
  namespace gl = mpr::global;
  static const std::vector<Setting> table = {
      // Shared by both input sets.
      text("segments", mpr::kSegmentList, mpr::kSegmentListWidth),
      text("display_layout", mpr::kDisplayLayout, mpr::kDisplayLayoutWidth),
      text("store_path", mpr::kRecordStorePath, mpr::kPathWidth),
      number("store_kind", Kind::kStoreKind, F(fm::kStoreKind)),
      number("no_db", Kind::kBool8, F(fm::kNoDb)),
      bitShared("store_password", F(fm::kStoreFlags), fm::kStorePassword, 1),
      bitShared("no_user_and_password", F(fm::kStoreFlags), fm::kStoreNoUserAndPassword, 1),
      bitShared("char_unicode", F(fm::kStoreFlags), fm::kStoreCharUnicode, 1),
      bitShared("dont_use_auto_qt_fields", F(fm::kStoreFlags), fm::kStoreDontUseAutoQtFields, 1),
      bitShared("dont_create_db", F(fm::kStoreFlags), fm::kStoreDontCreateDb, 1),
      bitShared("dont_add_record", F(fm::kStoreFlags), fm::kStoreDontAddRecord, 1),
      bitShared("no_maximize_speed", F(fm::kStoreFlags), fm::kStoreNoMaximizeSpeed, 1),
      number("store_table_missing", Kind::kBool8, G(gl::kStoreTableMissing)),
      text("sql_user", G(gl::kSqlUser), gl::kSqlCredentialWidth),
      text("sql_password_stored", G(gl::kSqlPassword), gl::kSqlCredentialWidth),
      number("sql_shift_key", Kind::kI32, G(gl::kSqlShiftKey)),
      text("sql_database", G(gl::kSqlDatabase), gl::kSqlNameWidth),
      text("sql_table", G(gl::kSqlTable), gl::kSqlNameWidth),
      number("one_page", Kind::kI32, G(gl::kOnePage)),
      number("minimum_cpu_usage", Kind::kU8, F(fm::kMinimumCpuUsage)),
      bitShared("minimum_cpu_usage_on", F(fm::kMinimumCpuUsageOn.offset),
                fm::kMinimumCpuUsageOn.mask, 4),
      bitShared("siemens_flag_directory", F(fm::kSiemensFlagDirectory.offset),
                fm::kSiemensFlagDirectory.mask, 4),
      text("xml_version", F(fm::kXmlVersion), fm::kXmlVersionWidth),
      text("xml_record_tag", F(fm::kXmlRecordTag), fm::kXmlRecordTagWidth),
      text("xml_document_tag", F(fm::kXmlDocumentTag), fm::kXmlDocumentTagWidth),
      text("replace_from", F(fm::kReplaceFrom), 1),
      text("replace_to", F(fm::kReplaceTo), 1),

      // One value per input set.
      textSet("input_path", mpr::kInputPath, 0, mpr::kPathWidth),
      textSet("output_path", mpr::kOutputPath, 0, mpr::kPathWidth),
      textSet("template_path", mpr::kTemplatePath, 0, mpr::kPathWidth),
      textSet("share_folder", mpr::kShareFolder, 0, mpr::kShortPathWidth),
      textSet("copy_input_to", mpr::kCopyInputTo, 0, mpr::kShortPathWidth),
      textSet("copy_output_to_1", mpr::kCopyOutputTo1, 0, mpr::kShortPathWidth),
      textSet("copy_output_to_2", mpr::kCopyOutputTo2, 0, mpr::kShortPathWidth),
      numberSet("input_layout", Kind::kU8, fm::kInputLayout, mpr::kFormatBlock),
      numberSet("output_format", Kind::kU8, fm::kOutputFormat, mpr::kFormatBlock),
      numberSet("write_out", Kind::kBool8, fm::kWriteOut, mpr::kFormatBlock),
      textSet("input_encoding", fm::kInputEncoding, mpr::kFormatBlock, fm::kEncodingWidth),
      textSet("input_separator", fm::kInputSeparator, mpr::kFormatBlock, fm::kSeparatorWidth),
      textSet("output_encoding", fm::kOutputEncoding, mpr::kFormatBlock, fm::kEncodingWidth),
      textSet("output_separator", fm::kOutputSeparator, mpr::kFormatBlock, fm::kSeparatorWidth),
      textSet("output_delimiters", fm::kOutputDelimiters, mpr::kFormatBlock, fm::kSeparatorWidth),
      textSet("delimited_open", fm::kUserDelimitedOpen, mpr::kFormatBlock, fm::kUserDelimiterWidth),
      textSet("delimited_separator", fm::kUserDelimitedSeparator, mpr::kFormatBlock,
              fm::kUserDelimiterWidth),
      textSet("delimited_close", fm::kUserDelimitedClose, mpr::kFormatBlock,
              fm::kUserDelimiterWidth),
      textSet("group_header", gl::kGroupHeader, mpr::kGlobalOptions, gl::kGroupTextWidth),
      textSet("group_trailer", gl::kGroupTrailer, mpr::kGlobalOptions, gl::kGroupTextWidth),
      textSet("record_separator", gl::kRecordSeparator, mpr::kGlobalOptions,
              gl::kRecordSeparatorWidth),
      numberSet("separator_length", Kind::kU16, gl::kSeparatorLength, mpr::kGlobalOptions),
      numberSet("record_bytes", Kind::kI32, gl::kRecordBytes, mpr::kGlobalOptions),
      numberSet("record_lines", Kind::kI32, gl::kRecordLines, mpr::kGlobalOptions),
      numberSet("ignore_first_lines_count", Kind::kI32, gl::kIgnoreFirstLines, mpr::kGlobalOptions),
      bitSet("split_by_bytes", gl::kSplitByBytes, mpr::kGlobalOptions),
      bitSet("split_by_lines", gl::kSplitByLines, mpr::kGlobalOptions),
      bitSet("split_by_separator", gl::kSplitBySeparator, mpr::kGlobalOptions),
      bitSet("ignore_first_header", gl::kIgnoreFirstHeader, mpr::kGlobalOptions),
      bitSet("add_first_header_to_each_record", gl::kAddFirstHeaderToEachRecord,
             mpr::kGlobalOptions),
      bitSet("include_record_separator", gl::kIncludeRecordSeparator, mpr::kGlobalOptions),
      bitSet("append_output_files", gl::kAppendOutputFiles, mpr::kGlobalOptions),
      bitSet("for_imugen", gl::kForImugen, mpr::kGlobalOptions),
      bitSet("ignore_first_lines", gl::kIgnoreFirstLinesOn, mpr::kGlobalOptions),
      bitSet("upper_case", fm::kUpperCase, mpr::kFormatBlock),
      bitSet("lower_case", fm::kLowerCase, mpr::kFormatBlock),
      bitSet("title_case", fm::kTitleCase, mpr::kFormatBlock),
      bitSet("group_output_files", fm::kGroupOutputFiles, mpr::kFormatBlock),
      bitSet("output_same_name_as_input", fm::kOutputSameNameAsInput, mpr::kFormatBlock),
      bitSet("copy_output_file", fm::kCopyOutputFile, mpr::kFormatBlock),
      bitSet("combine_first_line", fm::kCombineFirstLine, mpr::kFormatBlock),
      bitSet("delete_record_after_writing_out", fm::kDeleteRecordAfterWritingOut,
             mpr::kFormatBlock),
      bitSet("dont_store_message_queue", fm::kDontStoreMessageQueue, mpr::kFormatBlock),
      bitSet("copy_input_file", fm::kCopyInputFile, mpr::kFormatBlock),
      bitSet("if_not_found_dont_add_continue", fm::kIfNotFoundDontAddContinue, mpr::kFormatBlock),
      bitSet("mixed_input", fm::kMixedInput, mpr::kFormatBlock),
      bitSet("unicode_input", fm::kUnicodeInput, mpr::kFormatBlock),
      bitSet("generate_mappers_for_orderkor", fm::kGenerateMappersForOrderkor, mpr::kFormatBlock),
      bitSet("input_is_multiple_records", fm::kInputIsMultipleRecords, mpr::kFormatBlock),
      bitSet("delete_read_only_inputs", fm::kDeleteReadOnlyInputs, mpr::kFormatBlock),
      bitSet("output_as_date_stamp", fm::kOutputAsDateStamp, mpr::kFormatBlock),
      bitSet("xml_escape_data", fm::kXmlEscapeData, mpr::kFormatBlock),
      bitSet("xml_empty_tag_short", fm::kXmlEmptyTagShort, mpr::kFormatBlock),
      bitSet("xml_empty_tag_pair", fm::kXmlEmptyTagPair, mpr::kFormatBlock),
      bitSet("unicode_output", fm::kUnicodeOutput, mpr::kFormatBlock),
      bitSet("dont_overwrite", fm::kDontOverwrite, mpr::kFormatBlock),
      bitSet("sub_dir", fm::kSubDir, mpr::kFormatBlock),
  };
  return table;
}

// Indexed by the stored store-kind byte, so the order must match the values 0 to 3.
constexpr std::string_view kStoreKindNames[] = {"dbase", "mysql", "oracle", "mssql"};

// A role name of the field's roles line and the bit that it sets in the field's role byte.
struct RoleName {
  std::string_view name;
  std::uint8_t bit;
};
// The dump prints roles in this order; the parser accepts them in any order and any case.
constexpr RoleName kRoleNames[] = {
    {"key", mpr::field::kRoleKey},
    {"index", mpr::field::kRoleIndex},
    {"write_out_in", mpr::field::kRoleWriteOutPrimary},
    {"write_out_out", mpr::field::kRoleWriteOutSecondary},
    {"display", mpr::field::kRoleDisplay},
    {"editable", mpr::field::kRoleEditable},
};

// The order matters. Even indexes are the primary set ("in") and odd ones the secondary set
// ("out"); the first two are rule lists and the last two condition lists. Both the dump and the
// parser derive this with list % 2 and list < 2.
constexpr std::string_view kListNames[4] = {"rules in", "rules out", "conditions in",
                                            "conditions out"};

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

std::string trim(std::string_view s) {
  // Leading spaces and tabs are removed. At the end a '\r' is also removed, so a line from a CRLF
  // file trims the same way.
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Text bytes as a value of the text form: character notation, with blanks
// at either end written as C(32) so that trimming keeps them.
std::string encodeText(std::string_view bytes) {
  // trim would remove blanks at the ends of a parsed value, so each of them is written as C(32).
  // For example, a notation of "  ab " becomes C(32)C(32)abC(32).
  std::string t = toCharNotation(bytes);
  std::size_t lead = 0;
  while (lead < t.size() && t[lead] == ' ') ++lead;
  // Trailing blanks are counted only after the leading ones, so a text made only of blanks is
  // written entirely as leading C(32) items.
  std::size_t trail = 0;
  while (trail < t.size() - lead && t[t.size() - 1 - trail] == ' ') ++trail;
  std::string out;
  for (std::size_t i = 0; i < lead; ++i) out += "C(32)";
  // A ";" after a blank (or after the "= " before the value) would start
  // a comment.
  std::string middle = t.substr(lead, t.size() - lead - trail);
  for (std::size_t i = 0; i < middle.size(); ++i) {
    // "a ;b" is written as "a C(59)b", which parseLine does not take for a comment because the ';'
    // no longer follows a blank. A ';' inside a word, as in "a;b", stays as it is.
    if (middle[i] == ';' && (i == 0 || middle[i - 1] == ' ' || middle[i - 1] == '\t')) {
      out += "C(59)";
    } else {
      out.push_back(middle[i]);
    }
  }
  for (std::size_t i = 0; i < trail; ++i) out += "C(32)";
  return out;
}

// The bytes of a fixed-width text field as the text form shows them.
std::string fieldText(const std::uint8_t* p, std::size_t width) {
  std::string_view raw(reinterpret_cast<const char*>(p), width);
  if (isEmptyMarker(raw)) return "C(0)";
  return encodeText(fixedTextView(p, width));
}

// Writes two uppercase hexadecimal digits per byte, high nibble first, with no separators. For
// example, the bytes 0x0A and 0xFF give "0AFF".
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// Spaces and tabs anywhere are skipped, so "0A FF" equals "0AFF". An odd number of digits or a
// non-hex digit fails, and out may then hold the bytes decoded so far.
bool parseHex(std::string_view s, std::string* out) {
  out->clear();
  std::string digits;
  for (char c : s) {
    if (c == ' ' || c == '\t') continue;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned v = 0;
    auto r = std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16);
    if (r.ec != std::errc() || r.ptr != digits.data() + i + 2) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

// The whole text must be a decimal number, with no blanks and no '+' sign, inside [lo, hi]
// inclusive. A number too large for long long also fails. On failure out is left unchanged.
bool parseInt(std::string_view s, long long lo, long long hi, long long* out) {
  long long v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Accepts yes/true and no/false in any case, or exactly 1 and 0. Anything else is rejected so that
// the caller can report it.
bool parseBool(std::string_view s, bool* out) {
  if (platform::equalsIgnoreCase(s, "yes") || s == "1" || platform::equalsIgnoreCase(s, "true")) {
    *out = true;
    return true;
  }
  if (platform::equalsIgnoreCase(s, "no") || s == "0" || platform::equalsIgnoreCase(s, "false")) {
    *out = false;
    return true;
  }
  return false;
}

using Header = MappingFile::Header;

// Prints a value in the form that writeSetting parses. kI32 is shown signed, so a word with all 32
// bits set prints as -1.
std::string readSetting(const Header& h, const Setting& s, int set) {
  std::size_t o = s.offset[set];
  switch (s.kind) {
    case Kind::kText:
      return fieldText(&h[o], s.width);
    case Kind::kU8:
      return std::to_string(h[o]);
    case Kind::kBool8:
      return h[o] != 0 ? "yes" : "no";
    case Kind::kU16:
      return std::to_string(loadLe16(&h[o]));
    case Kind::kI32:
      return std::to_string(static_cast<std::int32_t>(loadLe32(&h[o])));
    case Kind::kBit: {
      std::uint32_t w = s.wordSize == 1 ? h[o] : loadLe32(&h[o]);
      // A mask with several bits reads as yes only if all of them are set. For example, mask 0x06
      // over the word 0x04 reads as no.
      return (w & s.mask[set]) == s.mask[set] ? "yes" : "no";
    }
    case Kind::kStoreKind:
      // Bytes of 4 and above have no name and are printed as numbers, which writeSetting also
      // accepts.
      return h[o] < 4 ? std::string(kStoreKindNames[h[o]]) : std::to_string(h[o]);
  }
  return std::string();
}

// Stores a value; returns an error message, or "" when it was stored.
// `warning` receives a note when a text had to be cut.
std::string writeSetting(Header* h, const Setting& s, int set, std::string_view value,
                         std::string* warning) {
  // Every error leaves the header unchanged. Only a text that is too long is both stored, cut
  // short, and reported through warning.
  std::size_t o = s.offset[set];
  long long v = 0;
  bool b = false;
  switch (s.kind) {
    case Kind::kText: {
      std::string bytes = resolveCharNotation(value);
      // Keeps the first width bytes. For example, a 12-byte value for an 8-byte text stores 8
      // bytes and warns "NAME cut to 8 bytes".
      if (bytes.size() > s.width) {
        *warning = std::string(s.name) + " cut to " + std::to_string(s.width) + " bytes";
        bytes.resize(s.width);
      }
      storeFixedText(&(*h)[o], s.width, bytes);
      return "";
    }
    case Kind::kU8:
      if (!parseInt(value, 0, 255, &v)) return "expects a number from 0 to 255";
      (*h)[o] = static_cast<std::uint8_t>(v);
      return "";
    case Kind::kBool8:
      if (!parseBool(value, &b)) return "expects yes or no";
      (*h)[o] = b ? 1 : 0;
      return "";
    case Kind::kU16:
      if (!parseInt(value, 0, 65535, &v)) return "expects a number from 0 to 65535";
      storeLe16(&(*h)[o], static_cast<std::uint16_t>(v));
      return "";
    case Kind::kI32:
      // The range is signed, so negative values round-trip with readSetting's signed print.
      if (!parseInt(value, INT32_MIN, INT32_MAX, &v)) return "expects a 32-bit number";
      storeLe32(&(*h)[o], static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
      return "";
    case Kind::kBit: {
      if (!parseBool(value, &b)) return "expects yes or no";
      // Read, modify, write: only this set's mask bits change, so settings that share a word, such
      // as the store flags, don't disturb each other.
      std::uint32_t w = s.wordSize == 1 ? (*h)[o] : loadLe32(&(*h)[o]);
      w = b ? (w | s.mask[set]) : (w & ~s.mask[set]);
      if (s.wordSize == 1)
        (*h)[o] = static_cast<std::uint8_t>(w);
      else
        storeLe32(&(*h)[o], w);
      return "";
    }
    case Kind::kStoreKind:
      // The names are tried first, ignoring case; any other value must be a number from 0 to 255.
      for (std::size_t i = 0; i < 4; ++i) {
        if (platform::equalsIgnoreCase(value, kStoreKindNames[i])) {
          (*h)[o] = static_cast<std::uint8_t>(i);
          return "";
        }
      }
      if (!parseInt(value, 0, 255, &v)) return "expects dbase, mysql, oracle, mssql or a number";
      (*h)[o] = static_cast<std::uint8_t>(v);
      return "";
  }
  return "";
}

// Prints the counts up to the last nonzero one, separated by commas. Zeros before that are kept
// and trailing zeros dropped: slots 3,0,5,0,... give "3,0,5". When every slot is zero the result
// is "", and the dump omits the line.
std::string readSegmentRepeats(const Header& h) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < mpr::format::kMaxSegmentRepeats; ++i) {
    if (loadLe16(&h[F(mpr::format::kSegmentRepeats) + 2 * i]) != 0) last = i + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < last; ++i) {
    if (i > 0) out += ",";
    out += std::to_string(loadLe16(&h[F(mpr::format::kSegmentRepeats) + 2 * i]));
  }
  return out;
}

// An empty value skips the loop, so the only effect is to clear every slot.
std::string writeSegmentRepeats(Header* h, std::string_view value) {
  std::size_t i = 0;
  std::size_t pos = 0;
  while (pos <= value.size() && !value.empty()) {
    std::size_t comma = value.find(',', pos);
    std::string item = trim(
        value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    long long v = 0;
    // The count limit is checked before the item is parsed, so one item too many fails even when
    // it is a valid number.
    if (i >= mpr::format::kMaxSegmentRepeats) return "has more than 65 counts";
    // An empty item, such as the one after the trailing comma of "1,", is not a number and fails.
    if (!parseInt(item, 0, 65535, &v)) return "expects numbers from 0 to 65535 separated by commas";
    storeLe16(&(*h)[F(mpr::format::kSegmentRepeats) + 2 * i++], static_cast<std::uint16_t>(v));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  // Slots after the last given count are cleared, so the header holds exactly the listed counts.
  for (; i < mpr::format::kMaxSegmentRepeats; ++i)
    storeLe16(&(*h)[F(mpr::format::kSegmentRepeats) + 2 * i], 0);
  return "";
}

// The "Replace Character" switch is set exactly when both characters are.
void deriveReplaceActive(Header* h) {
  (*h)[F(mpr::format::kReplaceActive)] =
      ((*h)[F(mpr::format::kReplaceFrom)] != 0 && (*h)[F(mpr::format::kReplaceTo)] != 0) ? 1 : 0;
}

// Bits of the header that the save derives; they are neither printed nor
// compared.
const std::array<std::uint8_t, mpr::kHeaderSize>& derivedHeaderMask() {
  // Built once. 0xFF marks a whole byte as derived, and any other value marks only some of its
  // bits. diffRuns ignores every masked bit.
  static const std::array<std::uint8_t, mpr::kHeaderSize> mask = [] {
    std::array<std::uint8_t, mpr::kHeaderSize> m{};
    auto all = [&m](std::size_t o, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) m[o + i] = 0xFF;
    };
    all(mpr::kNvpMultiObxArgument, mpr::kNvpMultiObxArgumentWidth);
    all(mpr::kHl7TemplateIndex, mpr::kHl7TemplateEntries * mpr::kHl7TemplateEntrySize);
    all(mpr::kKeyTable, mpr::kKeyTableEntries * 4);
    all(mpr::kIndexTable, mpr::kIndexTableEntries * 4);
    all(F(mpr::format::kFirstUseOutBoundInputField), 2);
    all(F(mpr::format::kFirstNvpMultiObxField), 2);
    // Only the positioning-conditions bits of both sets are masked. They are spread over their
    // word byte by byte, byte i taking bits >> (8 * i), so bits 0x0300 put 0x03 in byte 1. The |=
    // keeps any marks that are already there.
    std::uint32_t bits =
        mpr::format::kPositioningConditions.primary | mpr::format::kPositioningConditions.secondary;
    for (std::size_t i = 0; i < 4; ++i) {
      m[F(mpr::format::kPositioningConditions.offset) + i] |=
          static_cast<std::uint8_t>(bits >> (8 * i));
    }
    return m;
  }();
  return mask;
}

// Bytes of a field record that the compile or the save derives.
bool derivedFieldByte(std::size_t i) {
  namespace fld = mpr::field;
  // diffRuns uses this as its predicate for field records, so differences in these bytes never
  // reach a field's raw line.
  if (i == fld::kSqlTypeMode) return true;
  if (i >= fld::kWorkingPosition && i < fld::kWorkingPosition + 4) return true;
  if (i >= fld::kRuleListOffset.primary && i < fld::kRuleBitsA + 4) return true;  // 87..103
  if (i >= fld::kRuleBitsB && i <= fld::kRuleBitsC) return true;                  // 106..116
  // Every byte from kSqlColumnType to the end of the record counts as derived.
  if (i >= fld::kSqlColumnType) return true;                                      // 118..171
  return false;
}

// Runs of differing bytes as "offset:HEX" items.
std::vector<std::string> diffRuns(const std::uint8_t* actual, const std::uint8_t* built,
                                  std::size_t n, const std::uint8_t* mask,
                                  bool (*derived)(std::size_t), std::size_t maxRun) {
  // With a byte mask the mask decides, and derived is not consulted. Without one, derived marks
  // whole bytes. With neither, every byte is compared.
  std::vector<std::string> out;
  std::size_t i = 0;
  auto differs = [&](std::size_t k) {
    std::uint8_t m = mask != nullptr ? mask[k] : (derived != nullptr && derived(k) ? 0xFF : 0);
    // A byte differs only in bits outside its mask, but the run prints the whole actual byte.
    // Applying the run back therefore also rewrites the masked bits.
    return ((actual[k] ^ built[k]) & ~m) != 0;
  };
  while (i < n) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < n && differs(i) && i - start < maxRun) ++i;
    out.push_back(std::to_string(start) + ":" + hex(actual + start, i - start));
  }
  return out;
}

// Applies "offset:HEX" to a byte area; returns an error message or "".
std::string applyRaw(std::string_view item, std::uint8_t* area, std::size_t n) {
  // The offset is parsed as a decimal number from 0 to n, and only the bytes given are copied.
  // "10:ABCD" writes offsets 10 and 11. An offset equal to n passes only with no hex digits, and
  // then nothing is written.
  std::size_t colon = item.find(':');
  if (colon == std::string_view::npos) return "expects offset:HEX";
  long long off = 0;
  std::string bytes;
  if (!parseInt(trim(item.substr(0, colon)), 0, static_cast<long long>(n), &off) ||
      !parseHex(item.substr(colon + 1), &bytes)) {
    return "expects offset:HEX";
  }
  // With off at most n, an item of k bytes fits only when off + k <= n.
  if (static_cast<std::size_t>(off) + bytes.size() > n) return "reaches past the end of its area";
  std::memcpy(area + off, bytes.data(), bytes.size());
  return "";
}

// Lines end at '\n' and each loses one trailing '\r'. A final '\n' adds no empty line, so
// "a\r\nb\n" gives "a" and "b", and "" gives no lines. Blank lines in between are kept as empty
// views into text.
void splitLines(std::string_view text, std::vector<std::string_view>* out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out->push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
}

// kNew is created once and supplies the defaults that decide which settings are printed. Each
// value read from actual is also written into built, so the later diff sees only the bytes that no
// name reproduces.
void dumpSection(std::string* out, const Header& actual, Header* built, Scope scope, int set) {
  static const MappingFile kNew = MappingFile::makeNew();
  const Header& defaults = kNew.header();
  for (const Setting& s : settingsTable()) {
    if (s.scope != scope) continue;
    std::string v = readSetting(actual, s, set);
    std::string warning;
    // The value was read from a header, so the setting takes it; the built
    // header only feeds the raw-byte comparison of the dump.
    (void)writeSetting(built, s, set, v, &warning);
    // The comparison is on printed text, so a bit setting compares only its mask bits; other bits
    // of the word are left to the raw comparison. A skipped setting has still been written into
    // built.
    if (v == readSetting(defaults, s, set)) continue;
    *out += std::string(s.name) + " = " + v + "\n";
  }
}

}  // namespace

std::string dumpMappingText(const MappingFile& mapping, MappingDiagnostics* diag) {
  // The same dump with no rule file and no condition file.
  return dumpMappingText(mapping, {}, {}, diag);
}

// Builds a simulated header the way parseMappingText builds one: named settings first, then
// deriveReplaceActive. The bytes that still differ become [raw] lines, which the parser applies
// last. Each field is then printed and compared with a freshly made record in the same way.
std::string dumpMappingText(const MappingFile& mapping, std::string_view ruleFile,
                            std::string_view conditionFile, MappingDiagnostics* diag) {
  const Header& h = mapping.header();
  MappingFile simulated = MappingFile::makeNew();
  Header& built = simulated.header();
  std::string out = "; MORV mapping, text form\n[mapping]\n";
  dumpSection(&out, h, &built, Scope::kShared, 0);
  // The result is empty when all counts are zero, and then no line is printed.
  std::string repeats = readSegmentRepeats(h);
  if (!repeats.empty()) out += "segment_repeats = " + repeats + "\n";
  (void)writeSegmentRepeats(&built, repeats);  // read from a header just above: it fits
  out += "\n[inbound]\n";
  dumpSection(&out, h, &built, Scope::kPerSet, 0);
  out += "\n[outbound]\n";
  // The outbound set is dumped with index 1, so per-set settings read their secondary offsets and
  // masks.
  dumpSection(&out, h, &built, Scope::kPerSet, 1);
  // Runs after every named setting, as the parser's finish does, so the switch byte in built
  // matches what a parse would derive and is not reported as raw.
  deriveReplaceActive(&built);

  std::vector<std::string> raw =
      diffRuns(h.data(), built.data(), h.size(), derivedHeaderMask().data(), nullptr, 32);
  if (!raw.empty()) {
    out += "\n; header bytes without a name\n[raw]\n";
    for (const std::string& r : raw) out += r + "\n";
  }

  // Indexed by field position in the loop below.
  std::vector<FieldSources> sources = sourcesFromLists(mapping, ruleFile, conditionFile, diag);
  for (std::size_t i = 0; i < mapping.fields().size(); ++i) {
    const FieldRecord& f = mapping.fields()[i];
    std::string name = f.name();
    // sim starts as a new field with this position and name. After each named value is printed,
    // sim takes that value, so the final comparison shows only the bytes that no named line
    // covers.
    FieldRecord sim =
        FieldRecord::make(static_cast<int>(i + 1), name, mpr::field::kDefaultLength, name);
    out += "\n[field " + encodeText(name) + "]\n";
    // The number is printed only when it differs from i + 1, the number that startField assigns by
    // position.
    if (f.number() != sim.number()) out += "number = " + std::to_string(f.number()) + "\n";
    sim.setNumber(f.number());
    if (f.length() != sim.length()) out += "length = " + std::to_string(f.length()) + "\n";
    sim.setLength(f.length());
    std::string label = fieldText(&f.bytes()[mpr::field::kLabel], mpr::field::kLabelWidth);
    if (f.label() != name) out += "label = " + label + "\n";
    std::string ignored;
    // sim takes the label as decoded from the printed text, which is what a parse of that line
    // would store.
    sim.setLabel(resolveCharNotation(label));
    std::string roles;
    // Roles come out in kRoleNames order and are joined by ", ", for example "key, display".
    for (const RoleName& r : kRoleNames) {
      if (f.hasRole(r.bit)) {
        roles += (roles.empty() ? "" : ", ") + std::string(r.name);
        sim.setRoles(sim.roles() | r.bit);
      }
    }
    if (!roles.empty()) out += "roles = " + roles + "\n";
    // A zero label length is not printed.
    if (f.labelLength() != 0) out += "label_length = " + std::to_string(f.labelLength()) + "\n";
    sim.setLabelLength(f.labelLength());
    // list % 2 picks the set and list < 2 picks rules rather than conditions, as kListNames orders
    // them. Each block is a "rules in =" line followed by each source line indented by four
    // spaces, which the parser strips as the block's indentation. An empty source that is present
    // prints only the heading line.
    for (int list = 0; list < 4; ++list) {
      InputSet set = list % 2 == 0 ? InputSet::kPrimary : InputSet::kSecondary;
      const std::optional<std::string>& src =
          list < 2 ? sources[i].rulesOf(set) : sources[i].conditionsOf(set);
      if (!src.has_value()) continue;
      // sim gets the has-rules or has-conditions flag for that set, as startRuleBlock sets it, so
      // the flag is not reported as raw.
      sim.setFlag(list < 2 ? mpr::field::kHasRules : mpr::field::kHasConditions, set, true);
      out += std::string(kListNames[list]) + " =\n";
      std::vector<std::string_view> lines;
      splitLines(*src, &lines);
      for (std::string_view line : lines) out += "    " + std::string(line) + "\n";
    }
    std::vector<std::string> fraw = diffRuns(f.bytes().data(), sim.bytes().data(),
                                             FieldRecord::kSize, nullptr, derivedFieldByte, 64);
    if (!fraw.empty()) {
      out += "raw =";
      for (const std::string& r : fraw) out += " " + r;
      out += "\n";
    }
  }

  // An absent icon or an empty one writes no section.
  if (mapping.customIcon().has_value() && !mapping.customIcon()->bytes.empty()) {
    out += "\n[custom icon]\n";
    const std::string& icon = mapping.customIcon()->bytes;
    const auto* p = reinterpret_cast<const std::uint8_t*>(icon.data());
    // Writes 32 bytes per line, 64 hex digits, and the last line may be shorter. iconLine joins
    // the lines back together in order.
    for (std::size_t i = 0; i < icon.size(); i += 32) {
      out += hex(p + i, std::min<std::size_t>(32, icon.size() - i)) + "\n";
    }
  }
  return out;
}

namespace {

// The text form read line by line: the section a line belongs to, the rule
// source block being filled, and what is applied once every line is read.
class MappingTextParser {
 public:
  // h_ binds to the document's header at construction, so the document must already hold the
  // mapping that is being parsed into; parseMappingText assigns a new one first.
  MappingTextParser(MappingFile* document, std::vector<FieldSources>* sources, MappingDiagnostics* diag)
      : document_(document), sources_(sources), diag_(diag), h_(document->header()) {}

  // Every line is parsed, even after an error, so all problems are reported in one pass. Line
  // numbers start at 1. finish then applies what waits for the end.
  bool parse(std::string_view text) {
    std::vector<std::string_view> lines;
    splitLines(text, &lines);
    for (std::size_t n = 0; n < lines.size(); ++n) parseLine(n + 1, lines[n]);
    finish();
    return ok_;
  }

 private:
  // kNone holds before the first section header and after an unknown one; while it holds, settings
  // are errors.
  enum class Section { kNone, kMapping, kInbound, kOutbound, kRaw, kField, kIcon };

  // An error makes parse return false; a warning only adds a note.
  void error(std::size_t line, const std::string& message) {
    noteDiagnostic(diag_, "line " + std::to_string(line) + ": " + message);
    ok_ = false;
  }

  void warning(std::size_t line, const std::string& message) {
    noteDiagnostic(diag_, "warning: line " + std::to_string(line) + ": " + message);
  }

  void parseLine(std::size_t lineNo, std::string_view line);
  void takeBlockLine(std::string_view line);
  void sectionHeader(std::size_t lineNo, const std::string& t);
  void startField(std::size_t lineNo, const std::string& name);
  void iconLine(std::size_t lineNo, const std::string& t);
  void rawLine(std::size_t lineNo, std::string t);
  void fieldSetting(std::size_t lineNo, const std::string& key, const std::string& value);
  bool startRuleBlock(const std::string& key, const std::string& value);
  void fieldRoles(std::size_t lineNo, FieldRecord& f, const std::string& value);
  void fieldRawItems(std::size_t lineNo, const FieldRecord& f, const std::string& value);
  void headerSetting(std::size_t lineNo, const std::string& key, const std::string& value);
  void finishField();
  void finish();

  MappingFile* document_;
  std::vector<FieldSources>* sources_;
  MappingDiagnostics* diag_;
  // Every header write, named or raw, goes through this reference.
  Header& h_;
  Section section_ = Section::kNone;
  bool ok_ = true;
  // The hex bytes of every icon line, joined in order. They are stored only at finish.
  std::string icon_;
  // Each item was already checked, and written once, when its line was read. finish applies it
  // again so that it overrides named settings that come after it.
  std::vector<std::string> rawItems_;  // applied after the named settings
  std::vector<std::string> fieldRaw_;  // applied when the field ends
  // An open block of rule source lines.
  std::optional<std::string>* block_ = nullptr;
  // The leading blanks of the block's first indented line, which are stripped from each line of
  // the block.
  std::string blockIndent_;
  // False until the first indented line of the block sets blockIndent_.
  bool blockStarted_ = false;
};

void MappingTextParser::parseLine(std::size_t lineNo, std::string_view line) {
  // Indentation is checked before trimming, and only an indented line continues an open block.
  const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
  if (block_ != nullptr && indented) {
    takeBlockLine(line);
    return;
  }
  // Any other line closes the block, a blank one included. A blank line after "rules in ="
  // therefore ends that block, so blank source lines must be indented, as the dump writes them.
  block_ = nullptr;
  std::string t = trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#') return;
  // A ";" after a blank starts a comment that runs to the end of the line.
  for (std::size_t i = 1; i < t.size(); ++i) {
    // A trailing comment is cut off: "x = a ; note" becomes "x = a", while "a;b" keeps its ';'.
    if (t[i] == ';' && (t[i - 1] == ' ' || t[i - 1] == '\t')) {
      t = trim(std::string_view(t).substr(0, i));
      break;
    }
  }

  if (t.front() == '[') {
    sectionHeader(lineNo, t);
    return;
  }
  // Icon lines hold only hex, so no '=' is looked for.
  if (section_ == Section::kIcon) {
    iconLine(lineNo, t);
    return;
  }
  const std::size_t eq = t.find('=');
  // Raw lines are handled before a '=' is required, because rawLine accepts both "offset:HEX" and
  // "offset = HEX".
  if (section_ == Section::kRaw) {
    rawLine(lineNo, t);
    return;
  }
  if (eq == std::string::npos) {
    error(lineNo, "expected \"name = value\"");
    return;
  }
  // Only the first '=' splits the line, so the value may contain more of them.
  const std::string key = trim(std::string_view(t).substr(0, eq));
  const std::string value = trim(std::string_view(t).substr(eq + 1));
  // Lines of a [field] section go to the last field started; every other section goes to
  // headerSetting, which rejects settings outside a section.
  if (section_ == Section::kField) {
    fieldSetting(lineNo, key, value);
  } else {
    headerSetting(lineNo, key, value);
  }
}

// An indented line of an open rule source block.
void MappingTextParser::takeBlockLine(std::string_view line) {
  // The first indented line fixes the block's indentation.
  if (!blockStarted_) {
    std::size_t k = 0;
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
    blockIndent_ = std::string(line.substr(0, k));
    blockStarted_ = true;
  }
  std::string_view body = line;
  // A line that starts with that indentation loses exactly it and keeps any deeper indentation:
  // with "    " fixed, "      x" becomes "  x". A line with other leading blanks loses all of
  // them. Each line is stored followed by "\r\n".
  if (body.substr(0, blockIndent_.size()) == blockIndent_) {
    body.remove_prefix(blockIndent_.size());
  } else {
    while (!body.empty() && (body[0] == ' ' || body[0] == '\t')) body.remove_prefix(1);
  }
  **block_ += std::string(body) + "\r\n";
}

void MappingTextParser::sectionHeader(std::size_t lineNo, const std::string& t) {
  // t has already been trimmed and stripped of any trailing comment, so "[mapping] ; x" is
  // accepted.
  if (t.back() != ']') {
    error(lineNo, "section header without \"]\"");
    return;
  }
  std::string name = trim(std::string_view(t).substr(1, t.size() - 2));
  // Every section header first applies the pending raw items of the field that is ending. When no
  // such items are pending, nothing changes.
  finishField();
  // Section names are compared ignoring case.
  if (platform::equalsIgnoreCase(name, "mapping")) {
    section_ = Section::kMapping;
  } else if (platform::equalsIgnoreCase(name, "inbound")) {
    section_ = Section::kInbound;
  } else if (platform::equalsIgnoreCase(name, "outbound")) {
    section_ = Section::kOutbound;
  } else if (platform::equalsIgnoreCase(name, "raw")) {
    section_ = Section::kRaw;
  } else if (platform::equalsIgnoreCase(name, "custom icon")) {
    section_ = Section::kIcon;
  } else if (platform::equalsIgnoreCase(name, "field") ||
             (name.size() > 6 && platform::equalsIgnoreCase(name.substr(0, 6), "field "))) {
    // "[field]" or "[field NAME]", in any case. The whole name is passed on, and startField drops
    // the word "field".
    startField(lineNo, name);
  } else {
    error(lineNo, "unknown section [" + name + "]");
    // Settings stay errors until the next valid section header.
    section_ = Section::kNone;
  }
}

// "[field]" alone is a field without a name.
void MappingTextParser::startField(std::size_t lineNo, const std::string& name) {
  section_ = Section::kField;
  // substr(5) drops "field". The rest is trimmed and decoded from character notation, so names
  // written with encodeText by the dump read back.
  std::string fieldName = resolveCharNotation(trim(std::string_view(name).substr(5)));
  // The name is passed whole to FieldRecord::make; the warning only reports that it is longer than
  // kNameWidth.
  if (fieldName.size() > mpr::field::kNameWidth) {
    warning(lineNo, "field name cut to " + std::to_string(mpr::field::kNameWidth) + " bytes");
  }
  // Fields are numbered from 1 in the order of their sections, which matches the dump's default of
  // i + 1; a "number" line can override this.
  int number = static_cast<int>(document_->fields().size() + 1);
  FieldRecord f = FieldRecord::make(number, fieldName, mpr::field::kDefaultLength, "");
  if (fieldName.empty()) f.setLabel("");
  document_->fields().push_back(f);
  // Each field gets an empty FieldSources at the same index, so sources_->back() always belongs to
  // the current field.
  sources_->emplace_back();
}

void MappingTextParser::iconLine(std::size_t lineNo, const std::string& t) {
  std::string bytes;
  // Lines are joined in order; finish stores the icon only when some bytes were collected.
  if (!parseHex(t, &bytes)) error(lineNo, "custom icon lines hold hexadecimal bytes");
  icon_ += bytes;
}

void MappingTextParser::rawLine(std::size_t lineNo, std::string t) {
  const std::size_t eq = t.find('=');
  // The first '=' becomes ':', so "12 = AB" and "12:AB" mean the same. applyRaw already writes the
  // bytes into h_ here; named settings that follow may overwrite them, and finish applies the kept
  // item again.
  if (eq != std::string::npos) t[eq] = ':';
  std::string e = applyRaw(t, h_.data(), h_.size());
  if (!e.empty())
    error(lineNo, "raw header bytes " + e);
  else
    rawItems_.push_back(t);
}

void MappingTextParser::fieldSetting(std::size_t lineNo, const std::string& key, const std::string& value) {
  // A field always exists here, because the kField section is only entered through startField,
  // which appends one.
  FieldRecord& f = document_->fields().back();
  long long v = 0;
  // The list keys are tried first and match in any case. The other keys below must match exactly.
  if (startRuleBlock(key, value)) return;
  if (key == "number") {
    // The field number is a signed 16-bit value.
    if (!parseInt(value, INT16_MIN, INT16_MAX, &v))
      error(lineNo, "number expects a 16-bit number");
    else
      f.setNumber(static_cast<std::int16_t>(v));
  } else if (key == "length") {
    if (!parseInt(value, INT32_MIN, INT32_MAX, &v))
      error(lineNo, "length expects a number");
    else
      f.setLength(static_cast<std::int32_t>(v));
  } else if (key == "label") {
    std::string bytes = resolveCharNotation(value);
    // setLabel returns false when it had to cut the label to kLabelWidth; this is only a warning.
    if (!f.setLabel(bytes)) {
      warning(lineNo, "label cut to " + std::to_string(mpr::field::kLabelWidth) + " bytes");
    }
  } else if (key == "label_length") {
    if (!parseInt(value, 0, 255, &v))
      error(lineNo, "label_length expects 0 to 255");
    else
      f.setLabelLength(static_cast<std::uint8_t>(v));
  } else if (key == "roles") {
    fieldRoles(lineNo, f, value);
  } else if (key == "raw") {
    fieldRawItems(lineNo, f, value);
  } else {
    error(lineNo, "unknown field setting \"" + key + "\"");
  }
}

// "rules in", "rules out", "conditions in", "conditions out": the value and
// the indented lines below it are the field's rule source.
bool MappingTextParser::startRuleBlock(const std::string& key, const std::string& value) {
  FieldRecord& f = document_->fields().back();
  FieldSources& src = sources_->back();
  bool matchedList = false;
  for (int list = 0; list < 4; ++list) {
    if (!platform::equalsIgnoreCase(key, kListNames[list])) continue;
    matchedList = true;
    InputSet set = list % 2 == 0 ? InputSet::kPrimary : InputSet::kSecondary;
    // list % 2 picks the set and list < 2 picks rules rather than conditions, matching the dump.
    std::optional<std::string>& target = list < 2 ? src.rulesOf(set) : src.conditionsOf(set);
    f.setFlag(list < 2 ? mpr::field::kHasRules : mpr::field::kHasConditions, set, true);
    // The value after '=' becomes the first source line. An empty value still makes the list
    // present, as an empty source, so a lone "rules in =" round-trips. A repeated key replaces the
    // earlier source of that list.
    target = value.empty() ? std::string() : value + "\r\n";
    block_ = &target;
    // The indentation is learned again from the next indented line.
    blockStarted_ = false;
  }
  return matchedList;
}

void MappingTextParser::fieldRoles(std::size_t lineNo, FieldRecord& f, const std::string& value) {
  // kRoleMapped is always included, and this line replaces any earlier roles. Items split at
  // commas or spaces, so "key, index" and "key index" are equal. An unknown item is an error, but
  // the known items are still set.
  std::uint8_t roles = mpr::field::kRoleMapped;
  std::size_t pos = 0;
  while (pos < value.size()) {
    std::size_t comma = value.find_first_of(", ", pos);
    std::string item = trim(std::string_view(value).substr(
        pos, comma == std::string::npos ? std::string::npos : comma - pos));
    pos = comma == std::string::npos ? value.size() : comma + 1;
    if (item.empty()) continue;
    bool known = false;
    for (const RoleName& r : kRoleNames) {
      if (platform::equalsIgnoreCase(item, r.name)) {
        roles |= r.bit;
        known = true;
      }
    }
    if (!known) error(lineNo, "unknown role \"" + item + "\"");
  }
  f.setRoles(roles);
}

// Raw field bytes are checked on a copy now and applied when the field ends.
void MappingTextParser::fieldRawItems(std::size_t lineNo, const FieldRecord& f, const std::string& value) {
  // Items are separated by spaces, so the hex of one item cannot contain blanks. Valid items are
  // applied at finishField, after every named setting of the field, whatever order its lines have.
  std::size_t pos = 0;
  while (pos < value.size()) {
    std::size_t sp = value.find(' ', pos);
    std::string item = trim(std::string_view(value).substr(
        pos, sp == std::string::npos ? std::string::npos : sp - pos));
    pos = sp == std::string::npos ? value.size() : sp + 1;
    if (item.empty()) continue;
    // Checking on a copy means a bad item never changes the record.
    FieldRecord probe = f;
    std::string e = applyRaw(item, probe.bytes().data(), FieldRecord::kSize);
    if (!e.empty())
      error(lineNo, "raw field bytes " + e);
    else
      fieldRaw_.push_back(item);
  }
}

// A named setting of [mapping], [inbound] or [outbound].
void MappingTextParser::headerSetting(std::size_t lineNo, const std::string& key, const std::string& value) {
  // [mapping] maps to shared scope with set 0, [inbound] to per-set with set 0, and [outbound] to
  // per-set with set 1.
  Scope scope = section_ == Section::kMapping ? Scope::kShared : Scope::kPerSet;
  int set = section_ == Section::kOutbound ? 1 : 0;
  if (section_ == Section::kNone) {
    error(lineNo, "setting outside a section");
    return;
  }
  // segment_repeats is not in the table and is accepted only in [mapping].
  if (section_ == Section::kMapping && key == "segment_repeats") {
    std::string e = writeSegmentRepeats(&h_, value);
    if (!e.empty()) error(lineNo, "segment_repeats " + e);
    return;
  }
  const Setting* found = nullptr;
  for (const Setting& s : settingsTable()) {
    // Names match exactly, including case, and the last table entry with this name and scope wins.
    if (s.scope == scope && s.name == key) found = &s;
  }
  if (found == nullptr) {
    error(lineNo, "unknown setting \"" + key + "\" in this section");
    return;
  }
  std::string warningText;
  std::string e = writeSetting(&h_, *found, set, value, &warningText);
  // An error and a cut warning never come together, because only kText warns and it never fails.
  // Either one is reported against the line.
  if (!e.empty()) error(lineNo, key + " " + e);
  if (!warningText.empty()) warning(lineNo, warningText);
}

void MappingTextParser::finishField() {
  // Raw items always apply to the last field started.
  if (document_->fields().empty()) return;
  FieldRecord& f = document_->fields().back();
  // Each item was tried on a record of the same size when its line was read.
  for (const std::string& item : fieldRaw_)
    (void)applyRaw(item, f.bytes().data(), FieldRecord::kSize);
  fieldRaw_.clear();
}

void MappingTextParser::finish() {
  // Order: the pending field raw items first, then the replace switch derived from the final from
  // and to bytes, then the header raw items. Raw bytes can therefore override even the derived
  // switch.
  finishField();
  deriveReplaceActive(&h_);
  // Raw bytes win over named settings: they hold what the names cannot say.
  // Each item was tried on this header when its line was read.
  for (const std::string& item : rawItems_) (void)applyRaw(item, h_.data(), h_.size());
  // An icon is set only when some icon bytes were read.
  if (!icon_.empty()) document_->setCustomIcon(Companion{mpr::companion::kIconFileName, icon_});
}

}  // namespace

// The document is reset to a new mapping and the sources are cleared before parsing, so settings
// that are never mentioned keep a new mapping's defaults, the same defaults against which the dump
// decides what to print. On failure the document keeps whatever was parsed.
bool parseMappingText(std::string_view text, MappingFile* document,
                      std::vector<FieldSources>* sources, MappingDiagnostics* diag) {
  *document = MappingFile::makeNew();
  sources->clear();
  MappingTextParser parser(document, sources, diag);
  return parser.parse(text);
}

// Writes outPath only when the whole text parsed without error, and saves with requireKeyField
// turned off.
bool buildMappingFromText(std::string_view text, std::string_view outPath,
                          MappingDiagnostics* diag) {
  MappingFile document;
  std::vector<FieldSources> sources;
  if (!parseMappingText(text, &document, &sources, diag)) return false;
  SaveOptions options;
  options.requireKeyField = false;
  return saveMapping(document, sources, outPath, options, diag);
}

}  // namespace morv
