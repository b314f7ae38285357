// The key table of the interface database: up to five key fields in
// priority order plus the optional other-key slot, with the key values of
// the current input.  The readers capture key values into it while they
// locate fields; the record store builds the composite key from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

inline constexpr int kKeySlots = 5;
inline constexpr std::size_t kMaxKeyValue = 49;
inline constexpr std::size_t kMaxKeyFieldName = 20;
inline constexpr std::size_t kMaxCompositeKey = 100;

struct KeySlot {
  int fieldIndex = -1;      // field position in the mapping from 0; -1 marks an empty slot
  std::string name;         // field name, at most 20 characters (also its index tag name)
  std::string value;        // key value of the current input, at most 49 characters
  std::int32_t width = 0;   // field length
  // Per side (0 inbound / primary, 1 outbound / secondary).
  bool takesPart[2] = {true, true};   // no DONTUSETHISKEY2UPDATE for that side
  bool runsRule[2] = {false, false};  // the field's own rule list computes the key value
  std::uint32_t ruleOffset[2] = {0, 0};
  std::uint8_t flags = 0;   // the field's flag byte as the mapping gives it

  bool empty() const { return fieldIndex < 0; }
};

struct KeyTable {
  std::array<KeySlot, kKeySlots> slots;
  KeySlot otherKey;  // fieldIndex -1 when the mapping has none

  int count() const {
    int n = 0;
    while (n < kKeySlots && !slots[n].empty()) ++n;
    return n;
  }
  bool hasOtherKey() const { return !otherKey.empty(); }
  void clearValues() {
    for (auto& s : slots) s.value.clear();
    otherKey.value.clear();
  }
  // Stores `text` (cut at the first CR and to 49 characters) as the value of
  // every slot whose field name equals `name` without regard to case.
  // Returns true when a slot took it.
  bool capture(std::string_view name, std::string_view text);
};

}  // namespace morv
