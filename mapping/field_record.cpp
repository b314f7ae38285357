// Field records and the field kinds named by label words.
#include "mapping/field_record.h"

#include <cstring>

#include "platform/path.h"

namespace morv {
namespace {

// One bracketed kind word and the kind code a label starting with it gets.
struct KindWord {
  std::string_view word;
  int code;
};

// In the order they are tried; the first prefix that matches wins.
constexpr KindWord kKindWords[] = {
    {"[CathCor]", 1},
    {"[MedGraphics]", 2},
    {"[QCATH]", 3},
    {"[NVPSTATEMENTS]", 4},
    {"[QCATHLOG]", 5},
    {"[QCATHLABDATA]", 6},
    {"[QCATHVENTRI]", 7},
    {"[CATHGROUP]", 9},
    {"[QCATHPATSTAFF]", 10},
    {"[HL7TEMPLATE]", 11},
    {"[OUTHL7TEMPLATE]", 12},
    {"[OUTHL7TEMPLATE2]", 12},
    {"[OUTLINES2HL7TEMPLATE]", 13},
    {"[QUINTONSTRESSXML]", 14},
    {"[IMUGEN2OBX]", 15},
    {"[IMUGEN2OBX2]", 15},
    {"[NOVOVISIONRESULTXML]", 16},
    {"[PHILIPSXML]", 18},
    {"[RSTART1]", 0},
    {"[REND1]", 0},
    {"[ROUT1]", 0},
};

}  // namespace

// The size check keeps substr from running past a short label. For example, "[qcath] x" matches
// "[QCATH]" and gives code 3 with wordLength 7.
LabelKind labelKind(std::string_view label) {
  for (const KindWord& k : kKindWords) {
    if (label.size() >= k.word.size() &&
        platform::equalsIgnoreCase(label.substr(0, k.word.size()), k.word)) {
      return LabelKind{k.code, k.word.size()};
    }
  }
  // No prefix matched, so the result keeps its defaults: code -1 and wordLength 0.
  return LabelKind{};
}

FieldRecord FieldRecord::fromBytes(const std::uint8_t* p) {
  FieldRecord r;
  // Reads exactly kSize (172) bytes, so the caller must supply that many.
  std::memcpy(r.bytes_.data(), p, kSize);
  return r;
}

FieldRecord FieldRecord::make(int number, std::string_view name, std::int32_t length,
                              std::string_view label) {
  FieldRecord r;
  r.setNumber(static_cast<std::int16_t>(number));
  r.setName(name);
  // A length of 0 or below becomes the default of 30.
  r.setLength(length < 1 ? mpr::field::kDefaultLength : length);
  r.setLabel(label.empty() ? name : label);
  r.setRoles(mpr::field::kRoleMapped);
  r.setWorkingPosition(-1);
  return r;
}

FieldRecord FieldRecord::endRecord() {
  FieldRecord r;
  // Only the first 16-bit word is set; the other bytes stay zero, as an end record requires.
  r.setU16(mpr::field::kNumber, mpr::kEndRecordMarker);
  return r;
}

std::string FieldRecord::labelForUse() const {
  std::string l = label();
  // A label length of 0 means the whole label is used. For example, a label of "Patient name" with
  // length 7 gives "Patient".
  if (labelLength() > 0 && l.size() > labelLength()) l.resize(labelLength());
  return l;
}

bool FieldRecord::flag(const SetFlag& f, InputSet set) const {
  std::uint32_t w = f.size == 1 ? bytes_[f.offset] : u32(f.offset);
  // Every bit of the mask must be set. For the 0xC0 mask, 0x40 alone reads as false.
  return (w & f.mask(set)) == f.mask(set);
}

void FieldRecord::setFlag(const SetFlag& f, InputSet set, bool on) {
  std::uint32_t w = f.size == 1 ? bytes_[f.offset] : u32(f.offset);
  // Clearing a multi-bit mask clears all of its bits, so clearing 0xC0 also clears 0x40.
  w = on ? (w | f.mask(set)) : (w & ~f.mask(set));
  if (f.size == 1) {
    bytes_[f.offset] = static_cast<std::uint8_t>(w);
  } else {
    setU32(f.offset, w);
  }
}

}  // namespace morv
