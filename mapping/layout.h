// Byte layout of the mapping file (.MPR) and of the rule and condition files
// that travel inside it.  Every offset and width of these formats is named
// here and nowhere else; the classes of field_record.h, settings_blocks.h,
// rule_list.h and mapping_file.h read and write through these names.
//
// All integers are little-endian.  Texts are NUL-padded fixed-width byte
// strings; a text that fills its field has no terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morv {

// Each mapping holds every input-related setting twice.  The editor calls
// the primary set "IN BOUND" and the secondary set "OUT BOUND".
enum class InputSet { kPrimary = 0, kSecondary = 1 };

// A setting that has one bit per input set inside a 32-bit (or 8-bit) word
// at `offset` of its block.
struct SetFlag {
  std::uint16_t offset;
  std::uint32_t primary;
  std::uint32_t secondary;
  std::uint8_t size = 4;  // width of the bit word: 4 or 1 bytes
  constexpr std::uint32_t mask(InputSet set) const {
    return set == InputSet::kPrimary ? primary : secondary;
  }
};

// A setting with one bit shared by both input sets.
struct SharedFlag {
  std::uint16_t offset;
  std::uint32_t mask;
};

// A setting stored at one offset per input set.
struct SetOffset {
  std::uint16_t primary;
  std::uint16_t secondary;
  constexpr std::uint16_t of(InputSet set) const {
    return set == InputSet::kPrimary ? primary : secondary;
  }
};

namespace mpr {

// ---------------------------------------------------------------------------
// Whole file
//
//   OFFSET            SIZE    MEANING
//   0                 10000   header: 40 slots of 250 bytes
//   10000             172*n   field records in mapping order
//   10000+172*n       172     end record (first 16-bit word 0xFFFF, rest 0)
//   after end record  var.    companion blocks: condition file, rule file, icon
//   size-240          240     companion trailer
// ---------------------------------------------------------------------------
inline constexpr std::size_t kHeaderSize = 10000;
inline constexpr std::size_t kSlotSize = 250;
inline constexpr std::size_t kFieldRecordSize = 172;
inline constexpr std::size_t kFirstFieldOffset = kHeaderSize;
inline constexpr std::uint16_t kEndRecordMarker = 0xFFFF;

// Absolute file offset of field number n (counted from 1) and back.
constexpr std::uint32_t fieldRecordOffset(int number) {
  return static_cast<std::uint32_t>(kFirstFieldOffset + kFieldRecordSize * (number - 1));
}

// ---------------------------------------------------------------------------
// Header slots (offsets from the start of the file)
// ---------------------------------------------------------------------------
inline constexpr SetOffset kInputPath{0, 500};     // 250, "[MQ]" = message queue
inline constexpr SetOffset kOutputPath{250, 750};  // 250
inline constexpr std::size_t kPathWidth = 250;
inline constexpr std::size_t kNvpMultiObxArgument = 1000;  // 100
inline constexpr std::size_t kNvpMultiObxArgumentWidth = 100;
inline constexpr std::size_t kHl7TemplateIndex = 1500;  // 31 entries of 8 bytes
inline constexpr std::size_t kHl7TemplateEntries = 31;
inline constexpr std::size_t kHl7TemplateEntrySize = 8;  // u32 record offset + 4 name chars
inline constexpr std::size_t kHl7TemplatePrefixWidth = 4;
inline constexpr std::size_t kGlobalOptions = 1750;    // 742
inline constexpr SetOffset kTemplatePath{2750, 3000};  // 250
inline constexpr std::size_t kSegmentList = 3250;      // 250
inline constexpr std::size_t kSegmentListWidth = 250;
inline constexpr std::size_t kFormatBlock = 3500;    // 500
inline constexpr std::size_t kDisplayLayout = 4000;  // 250
inline constexpr std::size_t kDisplayLayoutWidth = 250;
inline constexpr std::size_t kRecordStorePath = 4250;  // 250
inline constexpr std::size_t kKeyTable = 4500;         // 15 x u32
inline constexpr std::size_t kKeyTableEntries = 15;
inline constexpr std::size_t kMaxKeyFields = 5;         // entries 0 to 4
inline constexpr std::size_t kOtherKeyEntry = 5;        // IFKEYEMPTYUSETHISINDEX2UPDATE field
inline constexpr SetOffset kShareFolder{4750, 4875};    // 125, order-entry share folder
inline constexpr SetOffset kCopyInputTo{5000, 5125};    // 125
inline constexpr SetOffset kCopyOutputTo1{5250, 5500};  // 125
inline constexpr SetOffset kCopyOutputTo2{5375, 5625};  // 125
inline constexpr std::size_t kShortPathWidth = 125;
inline constexpr std::size_t kEditorDialogArea = 4750;  // 4750..5749 written by dialogs
inline constexpr std::size_t kEditorDialogAreaSize = 1000;
inline constexpr std::size_t kIndexTable = 5750;  // 50 x u32
inline constexpr std::size_t kIndexTableEntries = 50;

// ---------------------------------------------------------------------------
// Global options block (742 bytes at header offset 1750); offsets in block.
// ---------------------------------------------------------------------------
namespace global {
inline constexpr std::size_t kSize = 742;
inline constexpr SetOffset kGroupHeader{0, 100};    // 50
inline constexpr SetOffset kGroupTrailer{50, 150};  // 50
inline constexpr std::size_t kGroupTextWidth = 50;
inline constexpr std::size_t kStoreTableMissing = 248;  // u8: 1 = table absent at last save
inline constexpr SetOffset kRecordSeparator{320, 360};  // 40
inline constexpr std::size_t kRecordSeparatorWidth = 40;
inline constexpr SetOffset kSeparatorLength{400, 402};   // u16
inline constexpr SetOffset kRecordBytes{404, 412};       // i32 "# Of Bytes"
inline constexpr SetOffset kRecordLines{408, 416};       // i32 "# Of Line(s)"
inline constexpr std::size_t kMultiRecordFlags = 420;    // u32
inline constexpr SetOffset kIgnoreFirstLines{424, 428};  // i32
inline constexpr std::size_t kSqlUser = 432;             // 30
inline constexpr std::size_t kSqlPassword = 462;         // 30, stored shifted
inline constexpr std::size_t kSqlCredentialWidth = 30;
inline constexpr std::size_t kSqlShiftKey = 492;  // i32
inline constexpr std::size_t kSqlDatabase = 496;  // 75
inline constexpr std::size_t kSqlTable = 571;     // 75
inline constexpr std::size_t kSqlNameWidth = 75;
inline constexpr std::size_t kOnePage = 650;  // i32

// Multi-record flags (u32 at 420).
inline constexpr SetFlag kSplitByBytes{kMultiRecordFlags, 0x1, 0x10000};
inline constexpr SetFlag kSplitByLines{kMultiRecordFlags, 0x2, 0x20000};
inline constexpr SetFlag kSplitBySeparator{kMultiRecordFlags, 0x4, 0x40000};
inline constexpr SetFlag kIgnoreFirstHeader{kMultiRecordFlags, 0x8, 0x80000};
inline constexpr SetFlag kAddFirstHeaderToEachRecord{kMultiRecordFlags, 0x10, 0x100000};
inline constexpr SetFlag kIncludeRecordSeparator{kMultiRecordFlags, 0x20, 0x200000};
inline constexpr SetFlag kAppendOutputFiles{kMultiRecordFlags, 0x40, 0x400000};
inline constexpr SetFlag kForImugen{kMultiRecordFlags, 0x80, 0x800000};
inline constexpr SetFlag kIgnoreFirstLinesOn{kMultiRecordFlags, 0x100, 0x1000000};
}  // namespace global

// ---------------------------------------------------------------------------
// Format block (500 bytes at header offset 3500); offsets in block.
// ---------------------------------------------------------------------------
namespace format {
inline constexpr std::size_t kSize = 500;
inline constexpr SetOffset kInputEncoding{0, 47};    // 10
inline constexpr SetOffset kOutputEncoding{31, 63};  // 10
inline constexpr std::size_t kEncodingWidth = 10;
inline constexpr SetOffset kWriteOut{11, 88};          // u8 0/1
inline constexpr std::size_t kStoreFlags = 13;         // u8
inline constexpr std::size_t kStoreKind = 14;          // u8 0 DBF, 1 MySQL, 2 Oracle, 3 MS SQL
inline constexpr std::size_t kNoDb = 15;               // u8 1 = no record store
inline constexpr SetOffset kInputSeparator{16, 57};    // 6
inline constexpr SetOffset kInputLayout{22, 86};       // u8
inline constexpr SetOffset kOutputDelimiters{23, 79};  // 6, "User Delimited"
inline constexpr std::size_t kFirstUseOutBoundInputField = 29;  // u16, field number or 0
inline constexpr SetOffset kOutputSeparator{41, 73};            // 6
inline constexpr std::size_t kSeparatorWidth = 6;
inline constexpr SetOffset kOutputFormat{85, 87};           // u8
inline constexpr std::size_t kFirstNvpMultiObxField = 106;  // u16, field number or 0
inline constexpr std::size_t kSegmentRepeats = 116;         // u16 per segment
inline constexpr std::size_t kMaxSegmentRepeats = 65;       // 116..245
inline constexpr std::size_t kMinimumCpuUsage = 246;        // u8, 6..60
inline constexpr std::size_t kOptionFlagsC = 252;           // u32
inline constexpr std::size_t kOptionFlagsA = 256;           // u32
inline constexpr std::size_t kXmlVersion = 260;             // 28
inline constexpr std::size_t kXmlVersionWidth = 28;
inline constexpr std::size_t kXmlRecordTag = 288;  // 140
inline constexpr std::size_t kXmlRecordTagWidth = 140;
inline constexpr std::size_t kXmlDocumentTag = 428;  // 20
inline constexpr std::size_t kXmlDocumentTagWidth = 20;
inline constexpr std::size_t kOptionFlagsB = 448;         // u32
inline constexpr SetOffset kUserDelimitedOpen{452, 470};  // 6 each
inline constexpr SetOffset kUserDelimitedSeparator{458, 476};
inline constexpr SetOffset kUserDelimitedClose{464, 482};
inline constexpr std::size_t kUserDelimiterWidth = 6;
inline constexpr std::size_t kReplaceFrom = 488;    // u8
inline constexpr std::size_t kReplaceTo = 489;      // u8
inline constexpr std::size_t kReplaceActive = 490;  // u8 1 when both set

// Store flags (u8 at 13).
inline constexpr std::uint8_t kStorePassword = 0x1;
inline constexpr std::uint8_t kStoreNoUserAndPassword = 0x2;
inline constexpr std::uint8_t kStoreCharUnicode = 0x4;
inline constexpr std::uint8_t kStoreDontUseAutoQtFields = 0x8;
inline constexpr std::uint8_t kStoreDontCreateDb = 0x10;
inline constexpr std::uint8_t kStoreDontAddRecord = 0x20;
inline constexpr std::uint8_t kStoreNoMaximizeSpeed = 0x40;

// Option flags A (u32 at 256).
inline constexpr SetFlag kUpperCase{kOptionFlagsA, 0x10, 0x100000};
inline constexpr SetFlag kLowerCase{kOptionFlagsA, 0x20, 0x200000};
inline constexpr SetFlag kTitleCase{kOptionFlagsA, 0x40, 0x400000};
inline constexpr SetFlag kGroupOutputFiles{kOptionFlagsA, 0x100, 0x1000000};
inline constexpr SetFlag kOutputSameNameAsInput{kOptionFlagsA, 0x200, 0x2000000};
inline constexpr SetFlag kCopyOutputFile{kOptionFlagsA, 0x400, 0x4000000};
inline constexpr SetFlag kCombineFirstLine{kOptionFlagsA, 0x4000, 0x40000000};
inline constexpr SetFlag kDeleteRecordAfterWritingOut{kOptionFlagsA, 0x8000, 0x80000000};
inline constexpr SharedFlag kSiemensFlagDirectory{kOptionFlagsA, 0x8};
// Set when saving: a condition list uses GotoOffset or SearchFor.
inline constexpr SetFlag kPositioningConditions{kOptionFlagsA, 0x2, 0x20000};

// Option flags B (u32 at 448).
inline constexpr SetFlag kDontStoreMessageQueue{kOptionFlagsB, 0x2, 0x200000};
inline constexpr SetFlag kCopyInputFile{kOptionFlagsB, 0x4, 0x400000};
inline constexpr SetFlag kIfNotFoundDontAddContinue{kOptionFlagsB, 0x8, 0x800000};
inline constexpr SetFlag kMixedInput{kOptionFlagsB, 0x10, 0x1000000};
inline constexpr SetFlag kUnicodeInput{kOptionFlagsB, 0x20, 0x2000000};
inline constexpr SetFlag kGenerateMappersForOrderkor{kOptionFlagsB, 0x40, 0x4000000};
inline constexpr SetFlag kInputIsMultipleRecords{kOptionFlagsB, 0x80, 0x8000000};
inline constexpr SetFlag kDeleteReadOnlyInputs{kOptionFlagsB, 0x100, 0x10000000};
inline constexpr SetFlag kOutputAsDateStamp{kOptionFlagsB, 0x200, 0x20000000};
inline constexpr SetFlag kXmlEscapeData{kOptionFlagsB, 0x400, 0x40000000};
inline constexpr SetFlag kXmlEmptyTagShort{kOptionFlagsB, 0x800, 0x80000000};
inline constexpr SetFlag kXmlEmptyTagPair{kOptionFlagsB, 0x1000, 0x10000};
inline constexpr SetFlag kUnicodeOutput{kOptionFlagsB, 0x4000, 0x40000};

// Option flags C (u32 at 252).
inline constexpr SetFlag kDontOverwrite{kOptionFlagsC, 0x4, 0x8};
inline constexpr SetFlag kSubDir{kOptionFlagsC, 0x20, 0x40};
inline constexpr SharedFlag kMinimumCpuUsageOn{kOptionFlagsC, 0x10};
}  // namespace format

// ---------------------------------------------------------------------------
// Field record (172 bytes)
// ---------------------------------------------------------------------------
namespace field {
inline constexpr std::size_t kNumber = 0;  // i16; 0xFFFF marks the end record
inline constexpr std::size_t kLength = 2;  // i32
inline constexpr std::size_t kName = 6;    // 20
inline constexpr std::size_t kNameWidth = 20;
inline constexpr std::size_t kLabel = 26;  // 50
inline constexpr std::size_t kLabelWidth = 50;
inline constexpr std::size_t kSqlTypeMode = 76;            // u8
inline constexpr std::size_t kRoles = 77;                  // u8
inline constexpr std::size_t kWorkingPosition = 78;        // i32, -1 in a saved file
inline constexpr std::size_t kFurther82 = 82;              // 3 bytes kept as read
inline constexpr std::size_t kFurther85 = 85;              // 1 byte kept as read
inline constexpr std::size_t kRuleListBits = 86;           // u8
inline constexpr SetOffset kRuleListOffset{87, 107};       // u32 into the rule file
inline constexpr SetOffset kConditionListOffset{91, 111};  // u32 into the condition file
inline constexpr std::size_t kUseOutBoundInput = 95;       // u8
inline constexpr std::size_t kConditionBits = 96;          // u32
inline constexpr std::size_t kRuleBitsA = 100;             // u32
inline constexpr std::size_t kFurther104 = 104;            // 2 bytes kept as read
inline constexpr std::size_t kRuleBitsB = 106;             // u8
inline constexpr std::size_t kOutputNameNumber = 115;      // u8
inline constexpr std::size_t kRuleBitsC = 116;             // u8
inline constexpr std::size_t kLabelLength = 117;           // u8
inline constexpr std::size_t kSqlColumnType = 118;         // 50
inline constexpr std::size_t kSqlColumnTypeWidth = 50;
inline constexpr std::size_t kSqlKeyGroupBits = 168;  // u32

inline constexpr std::int32_t kDefaultLength = 30;
inline constexpr std::uint32_t kConditionBitsBase = 0x40000000;

// Role bits (u8 at 77).
inline constexpr std::uint8_t kRoleMapped = 0x80;
inline constexpr std::uint8_t kRoleWriteOutPrimary = 0x40;
inline constexpr std::uint8_t kRoleEditable = 0x20;
inline constexpr std::uint8_t kRoleKey = 0x10;
inline constexpr std::uint8_t kRoleIndex = 0x08;
inline constexpr std::uint8_t kRoleDisplay = 0x04;
inline constexpr std::uint8_t kRoleWriteOutSecondary = 0x02;

// Rule-list bits (u8 at 86).
inline constexpr SetFlag kHasRules{kRuleListBits, 0x80, 0x08, 1};
inline constexpr SetFlag kHasConditions{kRuleListBits, 0x40, 0x04, 1};

// SQL data type mode (u8 at 76).
inline constexpr std::uint8_t kSqlTypeNonCharacter = 0x1;  // SQLDATATYPE without CHAR/BLOB/TEXT
inline constexpr std::uint8_t kSqlTypeAsIs = 0x2;          // SQLDATATYPEASIS given

// Field-rule bits A (u32 at 100).
inline constexpr SetFlag kRuleFieldHeading{kRuleBitsA, 0x1, 0x10000};
inline constexpr SetFlag kRuleDontUseThisKeyToUpdate{kRuleBitsA, 0x2, 0x20000};
inline constexpr SetFlag kRuleIfThisFieldEmptyDeleteNote{kRuleBitsA, 0x4, 0x40000};
inline constexpr SetFlag kRuleKeyForPreordersIfCancel{kRuleBitsA, 0x8, 0x80000};
// Field-rule bits B (u8 at 106).
inline constexpr SetFlag kRuleNvpMultiObx{kRuleBitsB, 0x1, 0x2, 1};
inline constexpr SetFlag kRuleOutName1{kRuleBitsB, 0x10, 0x20, 1};
inline constexpr SetFlag kRuleOutName2{kRuleBitsB, 0x40, 0x80, 1};
// Field-rule bits C (u8 at 116).
inline constexpr SetFlag kRuleMakeANote{kRuleBitsC, 0x10, 0x1, 1};
inline constexpr SetFlag kRuleIfEmptyDeleteNote{kRuleBitsC, 0x20, 0x2, 1};
inline constexpr SetFlag kRuleIfKeyEmptyUseThisIndex{kRuleBitsC, 0x40, 0x4, 1};
inline constexpr SetFlag kRuleIfKeyEmptyUseThisIndexWriteOut{kRuleBitsC, 0xC0, 0xC, 1};

// Condition bits (u32 at 96): primary list bits; the secondary list uses the
// same bits shifted 16 places left.
inline constexpr std::uint32_t kCondNotEmpty = 0x1;
inline constexpr std::uint32_t kCondEmpty = 0x2;
inline constexpr std::uint32_t kCondGreaterThan = 0x4;
inline constexpr std::uint32_t kCondLessThan = 0x8;
inline constexpr std::uint32_t kCondEqualTo = 0x10;
inline constexpr std::uint32_t kCondGreaterOrEqualTo = 0x20;
inline constexpr std::uint32_t kCondLessThanOrEqualTo = 0x40;
inline constexpr std::uint32_t kCondSegment = 0x8000;
inline constexpr int kCondSecondaryShift = 16;

// SQL key group bits (u32 at 168).
inline constexpr std::uint32_t kSqlKeyGroup1 = 0x1;
inline constexpr std::uint32_t kSqlKeyGroup2 = 0x2;
}  // namespace field

// ---------------------------------------------------------------------------
// Rule list: u32 byte length L, then L/140 entries of a 40-byte key and a
// 100-byte value.  At most 85 entries; an entry with an empty key ends the
// list.  The rule file and the condition file begin with 250 zero bytes and
// hold lists back to back, so a valid list offset is at least 250.
// ---------------------------------------------------------------------------
namespace rules {
inline constexpr std::size_t kLengthSize = 4;
inline constexpr std::size_t kEntrySize = 140;
inline constexpr std::size_t kKeyWidth = 40;
inline constexpr std::size_t kValueWidth = 100;
inline constexpr std::size_t kMaxEntries = 85;
inline constexpr std::size_t kKeyWithValueMax = 39;
inline constexpr std::size_t kValueMax = 99;
inline constexpr std::size_t kFilePreamble = 250;
inline constexpr std::size_t kMaxSourceBytes = 30000;
}  // namespace rules

// ---------------------------------------------------------------------------
// Companion blocks and trailer.
//
//   block:   OFFSET 0 i32 size S; 4 name (20, NUL-padded); 24 the S bytes
//   trailer: last 240 bytes, 0xFF-filled; pairs of i32 (block offset, size)
//            at 0 condition file, 8 rule file, 16 custom icon.  The file has
//            a trailer only when the words at 232 and 236 are both 0xFFFFFFFF.
// ---------------------------------------------------------------------------
namespace companion {
inline constexpr std::size_t kBlockHeaderSize = 24;
inline constexpr std::size_t kNameOffset = 4;
inline constexpr std::size_t kNameWidth = 20;
inline constexpr std::size_t kTrailerSize = 240;
inline constexpr std::size_t kConditionPair = 0;
inline constexpr std::size_t kRulePair = 8;
inline constexpr std::size_t kIconPair = 16;
inline constexpr std::size_t kSignatureA = 232;
inline constexpr std::size_t kSignatureB = 236;
inline constexpr char kIconFileName[] = "CUSTICON.TTT";
}  // namespace companion

}  // namespace mpr
}  // namespace morv
