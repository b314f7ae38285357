// One field of a mapping: the 172-byte field record, kept as raw bytes so
// that bytes without a name round-trip, with named accessors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mapping/layout.h"
#include "platform/bytes.h"

namespace morv {

// Field kinds named by a bracketed word at the start of a label.
struct LabelKind {
  int code = -1;               // kind code; -1 when the label names no kind
  std::size_t wordLength = 0;  // length of the bracketed word, 0 when none
};
// Recognises the bracketed kind words (compared without regard to case, as
// prefixes, in table order).  Repeat-block markers give code 0.
LabelKind labelKind(std::string_view label);

class FieldRecord {
 public:
  static constexpr std::size_t kSize = mpr::kFieldRecordSize;
  using Bytes = std::array<std::uint8_t, kSize>;

  FieldRecord() { bytes_.fill(0); }
  explicit FieldRecord(const Bytes& bytes) : bytes_(bytes) {}
  // Copies `kSize` bytes from `p`.
  static FieldRecord fromBytes(const std::uint8_t* p);
  // A record as a new field gets it: number, name, length (30 when below 1),
  // label (the name when empty), role bit "mapped".
  static FieldRecord make(int number, std::string_view name, std::int32_t length,
                          std::string_view label);
  static FieldRecord endRecord();

  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }

  bool isEndRecord() const {
    return loadLe16(&bytes_[mpr::field::kNumber]) == mpr::kEndRecordMarker;
  }

  std::int16_t number() const { return static_cast<std::int16_t>(u16(mpr::field::kNumber)); }
  void setNumber(std::int16_t n) { setU16(mpr::field::kNumber, static_cast<std::uint16_t>(n)); }
  std::int32_t length() const { return static_cast<std::int32_t>(u32(mpr::field::kLength)); }
  void setLength(std::int32_t n) { setU32(mpr::field::kLength, static_cast<std::uint32_t>(n)); }

  std::string name() const { return text(mpr::field::kName, mpr::field::kNameWidth); }
  bool setName(std::string_view s) { return setText(mpr::field::kName, mpr::field::kNameWidth, s); }
  std::string label() const { return text(mpr::field::kLabel, mpr::field::kLabelWidth); }
  bool setLabel(std::string_view s) {
    return setText(mpr::field::kLabel, mpr::field::kLabelWidth, s);
  }
  // The label where the engine uses it: cut to the label length when that is
  // above 0.
  std::string labelForUse() const;

  std::uint8_t roles() const { return bytes_[mpr::field::kRoles]; }
  void setRoles(std::uint8_t r) { bytes_[mpr::field::kRoles] = r; }
  bool hasRole(std::uint8_t bit) const { return (roles() & bit) != 0; }
  bool isMapped() const { return hasRole(mpr::field::kRoleMapped); }
  bool isKey() const { return hasRole(mpr::field::kRoleKey); }
  bool isIndex() const { return hasRole(mpr::field::kRoleIndex); }
  bool writeOut(InputSet set) const {
    return hasRole(set == InputSet::kPrimary ? mpr::field::kRoleWriteOutPrimary
                                             : mpr::field::kRoleWriteOutSecondary);
  }

  std::uint8_t sqlTypeMode() const { return bytes_[mpr::field::kSqlTypeMode]; }
  std::int32_t workingPosition() const {
    return static_cast<std::int32_t>(u32(mpr::field::kWorkingPosition));
  }
  void setWorkingPosition(std::int32_t p) {
    setU32(mpr::field::kWorkingPosition, static_cast<std::uint32_t>(p));
  }
  // Bytes the format leaves to the programs; kept as read.
  std::uint8_t further82(std::size_t i) const { return bytes_[mpr::field::kFurther82 + (i % 3)]; }
  std::uint8_t further85() const { return bytes_[mpr::field::kFurther85]; }
  std::uint16_t further104() const { return u16(mpr::field::kFurther104); }

  std::uint8_t ruleListBits() const { return bytes_[mpr::field::kRuleListBits]; }
  void setRuleListBits(std::uint8_t b) { bytes_[mpr::field::kRuleListBits] = b; }
  bool hasRules(InputSet set) const { return flag(mpr::field::kHasRules, set); }
  bool hasConditions(InputSet set) const { return flag(mpr::field::kHasConditions, set); }

  // Offsets of the lists in the rule file and the condition file; 0 = none.
  std::uint32_t ruleListOffset(InputSet set) const {
    return u32(mpr::field::kRuleListOffset.of(set));
  }
  void setRuleListOffset(InputSet set, std::uint32_t v) {
    setU32(mpr::field::kRuleListOffset.of(set), v);
  }
  std::uint32_t conditionListOffset(InputSet set) const {
    return u32(mpr::field::kConditionListOffset.of(set));
  }
  void setConditionListOffset(InputSet set, std::uint32_t v) {
    setU32(mpr::field::kConditionListOffset.of(set), v);
  }

  std::uint8_t useOutBoundInput() const { return bytes_[mpr::field::kUseOutBoundInput]; }
  std::uint32_t conditionBits() const { return u32(mpr::field::kConditionBits); }
  std::uint32_t ruleBitsA() const { return u32(mpr::field::kRuleBitsA); }
  std::uint8_t ruleBitsB() const { return bytes_[mpr::field::kRuleBitsB]; }
  std::uint8_t ruleBitsC() const { return bytes_[mpr::field::kRuleBitsC]; }
  std::uint8_t outputNameNumber() const { return bytes_[mpr::field::kOutputNameNumber]; }
  std::uint8_t labelLength() const { return bytes_[mpr::field::kLabelLength]; }
  void setLabelLength(std::uint8_t n) { bytes_[mpr::field::kLabelLength] = n; }
  std::string sqlColumnType() const {
    return text(mpr::field::kSqlColumnType, mpr::field::kSqlColumnTypeWidth);
  }
  std::uint32_t sqlKeyGroupBits() const { return u32(mpr::field::kSqlKeyGroupBits); }

  // A per-set bit of one of the record's bit words (rule-list bits, field-rule
  // bits A, B, C: see mpr::field).
  bool flag(const SetFlag& f, InputSet set) const;
  void setFlag(const SetFlag& f, InputSet set, bool on);

  // Raw access by offset for the compiler and the text form.
  std::uint16_t u16(std::size_t off) const { return loadLe16(&bytes_[off]); }
  std::uint32_t u32(std::size_t off) const { return loadLe32(&bytes_[off]); }
  void setU16(std::size_t off, std::uint16_t v) { storeLe16(&bytes_[off], v); }
  void setU32(std::size_t off, std::uint32_t v) { storeLe32(&bytes_[off], v); }
  std::string text(std::size_t off, std::size_t width) const {
    return fixedText(&bytes_[off], width);
  }
  bool setText(std::size_t off, std::size_t width, std::string_view s) {
    return storeFixedText(&bytes_[off], width, s);
  }

 private:
  Bytes bytes_;
};

}  // namespace morv
