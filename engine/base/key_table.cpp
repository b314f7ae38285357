#include "engine/base/key_table.h"

#include "platform/path.h"

namespace morv {

namespace {

// A key value is cut where the conversion cuts the field's value (its first
// NUL: the value read for the row ends there) and at the first CR, so that
// the value sought is the value stored.
void takeValue(KeySlot& slot, std::string_view text) {
  std::size_t end = text.find_first_of(std::string_view("\r\0", 2));
  if (end != std::string_view::npos) text = text.substr(0, end);
  if (text.size() > kMaxKeyValue) text = text.substr(0, kMaxKeyValue);
  slot.value.assign(text);
}

}  // namespace

bool KeyTable::capture(std::string_view name, std::string_view text) {
  bool took = false;
  for (auto& s : slots) {
    if (s.empty()) break;
    if (platform::equalsIgnoreCase(s.name, name)) {
      takeValue(s, text);
      took = true;
    }
  }
  if (!otherKey.empty() && platform::equalsIgnoreCase(otherKey.name, name)) {
    takeValue(otherKey, text);
    took = true;
  }
  return took;
}

}  // namespace morv
