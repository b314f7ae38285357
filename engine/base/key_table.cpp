#include "engine/base/key_table.h"

#include "platform/path.h"

namespace morv {

namespace {

void takeValue(KeySlot& slot, std::string_view text) {
  std::size_t cr = text.find('\r');
  if (cr != std::string_view::npos) text = text.substr(0, cr);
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
