// The two settings blocks of the mapping header: the format block (500 bytes
// at header offset 3500) and the global options block (742 bytes at header
// offset 1750).  Each keeps its raw bytes, so the engine can hold a working
// copy and unknown bytes survive; accessors are named per input set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mapping/layout.h"
#include "platform/bytes.h"

namespace morv {

// A fixed-size byte block with bounded raw access shared by both blocks.
template <std::size_t N>
class SettingsBytes {
 public:
  static constexpr std::size_t kSize = N;
  using Bytes = std::array<std::uint8_t, N>;

  // Zero-fills the block, so a default-constructed one reads as all flags off, all numbers zero
  // and all texts empty.
  SettingsBytes() { bytes_.fill(0); }
  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }

  // Reads that fall outside the block return 0 and touch nothing past the array, so an offset that
  // does not fit this block reads as zero.
  std::uint8_t u8(std::size_t off) const { return off < N ? bytes_[off] : 0; }
  // Values are little-endian, and the whole value must lie inside the block: with N = 500, offset
  // 499 needs bytes 499 and 500, fails the test and reads 0.
  std::uint16_t u16(std::size_t off) const { return off + 2 <= N ? loadLe16(&bytes_[off]) : 0; }
  std::uint32_t u32(std::size_t off) const { return off + 4 <= N ? loadLe32(&bytes_[off]) : 0; }
  // Writes outside the block are dropped without any report; the same holds for setU16 and setU32.
  void setU8(std::size_t off, std::uint8_t v) {
    if (off < N) bytes_[off] = v;
  }
  void setU16(std::size_t off, std::uint16_t v) {
    if (off + 2 <= N) storeLe16(&bytes_[off], v);
  }
  void setU32(std::size_t off, std::uint32_t v) {
    if (off + 4 <= N) storeLe32(&bytes_[off], v);
  }
  // The text ends at the first NUL or at `width`, whichever comes first; a field that does not lie
  // wholly inside the block reads as an empty string.
  std::string text(std::size_t off, std::size_t width) const {
    return off + width <= N ? fixedText(&bytes_[off], width) : std::string();
  }
  // Returns false when the text was cut to the width (or does not fit at all).
  bool setText(std::size_t off, std::size_t width, std::string_view s) {
    // When the field does not lie wholly inside the block, nothing is written and false is
    // returned, the same result as a cut text.
    return off + width <= N ? storeFixedText(&bytes_[off], width, s) : false;
  }
  // Only size 1 reads a single byte; every other size reads four bytes, so a flag declared with
  // size 2 is treated as a 32-bit word.
  std::uint32_t word(std::size_t off, std::uint8_t size) const {
    return size == 1 ? u8(off) : u32(off);
  }
  void setWord(std::size_t off, std::uint8_t size, std::uint32_t v) {
    // Mirrors word(): size 1 keeps only the low byte, so 0x1FF is stored as 0xFF; other sizes
    // store four bytes.
    if (size == 1)
      setU8(off, static_cast<std::uint8_t>(v));
    else
      setU32(off, v);
  }
  bool flag(const SetFlag& f, InputSet set) const {
    // Every bit of the set's mask must be on, not just one: with mask 0x06 and word 0x04 the flag
    // reads as off.
    return (word(f.offset, f.size) & f.mask(set)) == f.mask(set);
  }
  void setFlag(const SetFlag& f, InputSet set, bool on) {
    // Read-modify-write of the whole word, so the other input set's bits and any neighbouring
    // flags in the same word keep their values.
    std::uint32_t w = word(f.offset, f.size);
    setWord(f.offset, f.size, on ? (w | f.mask(set)) : (w & ~f.mask(set)));
  }
  // A shared flag has no input set and is always a 4-byte word, and any bit of its mask counts as
  // on, unlike the per-set overload.
  bool flag(const SharedFlag& f) const { return (u32(f.offset) & f.mask) != 0; }
  void setFlag(const SharedFlag& f, bool on) {
    std::uint32_t w = u32(f.offset);
    setU32(f.offset, on ? (w | f.mask) : (w & ~f.mask));
  }

 protected:
  // Protected, so that derived blocks can index it directly for operations that span several
  // offsets, as copySecondaryToPrimary does.
  Bytes bytes_;
};

// storeKind() casts the raw byte, so a stored value above 3 yields a StoreKind with no named
// enumerator.
enum class StoreKind : std::uint8_t { kDbase = 0, kMySql = 1, kOracle = 2, kMsSql = 3 };
enum class OutputCase { kAsIs, kUpper, kLower, kTitle };

// The five HL7 encoding characters used as the default of encoding settings.
inline constexpr std::string_view kDefaultEncodingCharacters = "|^~\\&";
inline constexpr std::string_view kDefaultUserDelimiters = "\",\"";

// Input layout codes.
inline constexpr int kLayoutHl7 = 0;
// These are the byte values that inputLayout() returns and setInputLayout() stores; nothing here
// checks a stored code against them.
inline constexpr int kLayoutNameValue = 1;
inline constexpr int kLayoutTextReport = 2;
inline constexpr int kLayoutNvpMultipleObx = 3;
inline constexpr int kLayoutCathCor = 4;
inline constexpr int kLayoutXml = 5;
inline constexpr int kLayoutDicom = 6;
inline constexpr int kLayoutAstm = 7;
inline constexpr int kLayoutX12 = 8;
inline constexpr int kLayoutUserDelimited = 9;
inline constexpr int kLayoutRowByColumn = 10;

// Output format codes of the mapping.
enum OutputFormat : int {
  // outputFormat() returns a plain int read from one byte, so it compares directly with these
  // values but may hold codes that have no name here.
  kFormatHl7 = 0,
  kFormatNameValue = 1,
  kFormatUserDelimited = 2,
  kFormatXml = 3,
  kFormatFixedLength = 4,
  kFormatTemplate = 5,
  kFormatDicom = 6,
  kFormatX12 = 7,
};

// Each accessor reads its offset and width from the mpr::format layout; a per-set accessor takes
// its position from `.of(s)` for the given input set.
class FormatBlock : public SettingsBytes<mpr::format::kSize> {
 public:
  // Input side.
  std::string inputEncoding(InputSet s) const {
    // A field of full width with no terminator returns all of its width bytes; a shorter text
    // stops at its first NUL.
    return text(mpr::format::kInputEncoding.of(s), mpr::format::kEncodingWidth);
  }
  std::string inputSeparator(InputSet s) const {
    return text(mpr::format::kInputSeparator.of(s), mpr::format::kSeparatorWidth);
  }
  // The layout is read as an unsigned byte, so it lies in 0..255.
  int inputLayout(InputSet s) const { return u8(mpr::format::kInputLayout.of(s)); }
  void setInputLayout(InputSet s, int code) {
    // The code is cut to one byte before it is stored: 256 is stored as 0 and 266 as 10.
    setU8(mpr::format::kInputLayout.of(s), static_cast<std::uint8_t>(code));
  }
  // Output side.
  int outputFormat(InputSet s) const { return u8(mpr::format::kOutputFormat.of(s)); }
  void setOutputFormat(InputSet s, int code) {
    setU8(mpr::format::kOutputFormat.of(s), static_cast<std::uint8_t>(code));
  }
  std::string outputEncoding(InputSet s) const {
    return text(mpr::format::kOutputEncoding.of(s), mpr::format::kEncodingWidth);
  }
  std::string outputSeparator(InputSet s) const {
    return text(mpr::format::kOutputSeparator.of(s), mpr::format::kSeparatorWidth);
  }
  std::string outputDelimiters(InputSet s) const {
    return text(mpr::format::kOutputDelimiters.of(s), mpr::format::kSeparatorWidth);
  }
  // Any nonzero byte counts as on, not just 1.
  bool writeOut(InputSet s) const { return u8(mpr::format::kWriteOut.of(s)) != 0; }
  std::string userDelimitedOpen(InputSet s) const {
    return text(mpr::format::kUserDelimitedOpen.of(s), mpr::format::kUserDelimiterWidth);
  }
  std::string userDelimitedSeparator(InputSet s) const {
    return text(mpr::format::kUserDelimitedSeparator.of(s), mpr::format::kUserDelimiterWidth);
  }
  std::string userDelimitedClose(InputSet s) const {
    return text(mpr::format::kUserDelimitedClose.of(s), mpr::format::kUserDelimiterWidth);
  }

  // Record store.
  std::uint8_t storeFlags() const { return u8(mpr::format::kStoreFlags); }
  // True when any bit of `bit` is set in the store-flags byte; a mask of several bits needs only
  // one of them.
  bool storeFlag(std::uint8_t bit) const { return (storeFlags() & bit) != 0; }
  StoreKind storeKind() const { return static_cast<StoreKind>(u8(mpr::format::kStoreKind)); }
  // Only the exact value 1 means "No DB"; any other byte, such as 2, reads as off.
  bool noDb() const { return u8(mpr::format::kNoDb) == 1; }

  // Compiled values written when the mapping is saved.
  int firstUseOutBoundInputField() const { return u16(mpr::format::kFirstUseOutBoundInputField); }
  int firstNvpMultiObxField() const { return u16(mpr::format::kFirstNvpMultiObxField); }

  std::uint16_t segmentRepeat(std::size_t segment) const {
    // A segment at or past kMaxSegmentRepeats reads as 0; each entry is 2 bytes, so segment 3 is
    // read at kSegmentRepeats + 6.
    return segment < mpr::format::kMaxSegmentRepeats
               ? u16(mpr::format::kSegmentRepeats + 2 * segment)
               : 0;
  }
  // The raw byte value, kept apart from minimumCpuUsageOn(), which is a shared flag with no input
  // set.
  int minimumCpuUsage() const { return u8(mpr::format::kMinimumCpuUsage); }

  // Whole raw flag words; the named per-set accessors below test single masks within them.
  std::uint32_t optionFlagsA() const { return u32(mpr::format::kOptionFlagsA); }
  std::uint32_t optionFlagsB() const { return u32(mpr::format::kOptionFlagsB); }
  std::uint32_t optionFlagsC() const { return u32(mpr::format::kOptionFlagsC); }

  // Option flags A.
  OutputCase outputCase(InputSet s) const;
  bool groupOutputFiles(InputSet s) const { return flag(mpr::format::kGroupOutputFiles, s); }
  bool outputSameNameAsInput(InputSet s) const {
    return flag(mpr::format::kOutputSameNameAsInput, s);
  }
  bool copyOutputFile(InputSet s) const { return flag(mpr::format::kCopyOutputFile, s); }
  bool combineFirstLine(InputSet s) const { return flag(mpr::format::kCombineFirstLine, s); }
  bool deleteRecordAfterWritingOut(InputSet s) const {
    return flag(mpr::format::kDeleteRecordAfterWritingOut, s);
  }
  // A shared flag, so the same bit answers for both input sets.
  bool siemensFlagDirectory() const { return flag(mpr::format::kSiemensFlagDirectory); }
  bool positioningConditions(InputSet s) const {
    return flag(mpr::format::kPositioningConditions, s);
  }
  // Option flags B.
  bool dontStoreMessageQueue(InputSet s) const {
    return flag(mpr::format::kDontStoreMessageQueue, s);
  }
  bool copyInputFile(InputSet s) const { return flag(mpr::format::kCopyInputFile, s); }
  bool ifNotFoundDontAddContinue(InputSet s) const {
    return flag(mpr::format::kIfNotFoundDontAddContinue, s);
  }
  bool mixedInput(InputSet s) const { return flag(mpr::format::kMixedInput, s); }
  bool unicodeInput(InputSet s) const { return flag(mpr::format::kUnicodeInput, s); }
  bool generateMappersForOrderkor(InputSet s) const {
    return flag(mpr::format::kGenerateMappersForOrderkor, s);
  }
  bool inputIsMultipleRecords(InputSet s) const {
    return flag(mpr::format::kInputIsMultipleRecords, s);
  }
  bool deleteReadOnlyInputs(InputSet s) const {
    return flag(mpr::format::kDeleteReadOnlyInputs, s);
  }
  bool outputAsDateStamp(InputSet s) const { return flag(mpr::format::kOutputAsDateStamp, s); }
  bool xmlEscapeData(InputSet s) const { return flag(mpr::format::kXmlEscapeData, s); }
  bool xmlEmptyTagShort(InputSet s) const { return flag(mpr::format::kXmlEmptyTagShort, s); }
  bool xmlEmptyTagPair(InputSet s) const { return flag(mpr::format::kXmlEmptyTagPair, s); }
  bool unicodeOutput(InputSet s) const { return flag(mpr::format::kUnicodeOutput, s); }
  // Option flags C.
  bool dontOverwrite(InputSet s) const { return flag(mpr::format::kDontOverwrite, s); }
  bool subDir(InputSet s) const { return flag(mpr::format::kSubDir, s); }
  bool minimumCpuUsageOn() const { return flag(mpr::format::kMinimumCpuUsageOn); }

  // XML output.
  std::string xmlVersion() const {
    return text(mpr::format::kXmlVersion, mpr::format::kXmlVersionWidth);
  }
  std::string xmlRecordTag() const {
    return text(mpr::format::kXmlRecordTag, mpr::format::kXmlRecordTagWidth);
  }
  std::string xmlDocumentTag() const {
    return text(mpr::format::kXmlDocumentTag, mpr::format::kXmlDocumentTagWidth);
  }

  // "Replace Character In The Input File".
  std::uint8_t replaceFrom() const { return u8(mpr::format::kReplaceFrom); }
  std::uint8_t replaceTo() const { return u8(mpr::format::kReplaceTo); }
  // Active only when the byte is exactly 1; replaceFrom and replaceTo are read whatever this byte
  // holds.
  bool replaceActive() const { return u8(mpr::format::kReplaceActive) == 1; }

  // Makes the secondary input set the working one: copies its input and
  // output settings (encoding characters, "Write Out", separators, layout,
  // user delimiters, output format) into the primary positions, and sets the
  // primary "Group Output Files" bit when the secondary one is set.
  void copySecondaryToPrimary();
};

// The same bounded raw access as FormatBlock, with offsets and widths taken from the mpr::global
// layout.
class GlobalOptions : public SettingsBytes<mpr::global::kSize> {
 public:
  std::string groupHeader(InputSet s) const {
    return text(mpr::global::kGroupHeader.of(s), mpr::global::kGroupTextWidth);
  }
  std::string groupTrailer(InputSet s) const {
    return text(mpr::global::kGroupTrailer.of(s), mpr::global::kGroupTextWidth);
  }
  // Only the exact value 1 reports the store table as missing.
  bool storeTableMissing() const { return u8(mpr::global::kStoreTableMissing) == 1; }
  std::string recordSeparator(InputSet s) const {
    return text(mpr::global::kRecordSeparator.of(s), mpr::global::kRecordSeparatorWidth);
  }
  // A 16-bit count read apart from the separator text, so it can differ from the length of
  // recordSeparator(s).
  int separatorLength(InputSet s) const { return u16(mpr::global::kSeparatorLength.of(s)); }
  std::int32_t recordBytes(InputSet s) const {
    // The unsigned word is reinterpreted as signed, so a stored 0xFFFFFFFF reads as -1;
    // recordLines, ignoreFirstLinesCount and onePage read the same way.
    return static_cast<std::int32_t>(u32(mpr::global::kRecordBytes.of(s)));
  }
  std::int32_t recordLines(InputSet s) const {
    return static_cast<std::int32_t>(u32(mpr::global::kRecordLines.of(s)));
  }
  std::int32_t ignoreFirstLinesCount(InputSet s) const {
    return static_cast<std::int32_t>(u32(mpr::global::kIgnoreFirstLines.of(s)));
  }
  std::uint32_t multiRecordFlags() const { return u32(mpr::global::kMultiRecordFlags); }
  bool splitByBytes(InputSet s) const { return flag(mpr::global::kSplitByBytes, s); }
  bool splitByLines(InputSet s) const { return flag(mpr::global::kSplitByLines, s); }
  bool splitBySeparator(InputSet s) const { return flag(mpr::global::kSplitBySeparator, s); }
  bool ignoreFirstHeader(InputSet s) const { return flag(mpr::global::kIgnoreFirstHeader, s); }
  bool addFirstHeaderToEachRecord(InputSet s) const {
    return flag(mpr::global::kAddFirstHeaderToEachRecord, s);
  }
  bool includeRecordSeparator(InputSet s) const {
    return flag(mpr::global::kIncludeRecordSeparator, s);
  }
  bool appendOutputFiles(InputSet s) const { return flag(mpr::global::kAppendOutputFiles, s); }
  bool forImugen(InputSet s) const { return flag(mpr::global::kForImugen, s); }
  // Tests the on/off bit for the set; the number of lines itself comes from
  // ignoreFirstLinesCount().
  bool ignoreFirstLines(InputSet s) const { return flag(mpr::global::kIgnoreFirstLinesOn, s); }
  std::string sqlUser() const {
    return text(mpr::global::kSqlUser, mpr::global::kSqlCredentialWidth);
  }
  // The stored (shifted) password bytes and the shift key.
  std::string sqlPasswordStored() const {
    // The stored form ends at its first zero byte within the credential width, so sqlPassword()
    // shifts back only the bytes before it.
    return text(mpr::global::kSqlPassword, mpr::global::kSqlCredentialWidth);
  }
  std::int32_t sqlShiftKey() const {
    // Read as signed, so the key may be negative; sqlPassword() folds it into the range 0..55.
    return static_cast<std::int32_t>(u32(mpr::global::kSqlShiftKey));
  }
  // The password with the shift removed (every byte minus shift key mod 56).
  std::string sqlPassword() const;
  std::string sqlDatabase() const {
    return text(mpr::global::kSqlDatabase, mpr::global::kSqlNameWidth);
  }
  std::string sqlTable() const { return text(mpr::global::kSqlTable, mpr::global::kSqlNameWidth); }
  std::int32_t onePage() const { return static_cast<std::int32_t>(u32(mpr::global::kOnePage)); }
};

}  // namespace morv
