// A hash index over the field table of one pre-pass: the entry of a field
// name or label (compared without regard to case) in one lookup, and the key
// field names of the key table, so that scanners do not walk the tree for
// every element of every segment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/input/read_window.h"
#include "engine/run/pass_state.h"

namespace morv::input_detail {

class FieldIndex {
 public:
  FieldIndex(PassState& pass, bool byLabel) : pass_(pass) {
    const auto& entries = pass.mapping.fieldTable.entries();
    for (std::size_t i = 1; i < entries.size(); ++i) {
      const std::string& key = byLabel ? entries[i].label : entries[i].name;
      // The first entry with a key wins, as in the tree.
      entries_.emplace(upperText(key), static_cast<std::uint32_t>(i + 1));
    }
    const KeyTable& keys = pass.store.keys();
    for (const KeySlot& slot : keys.slots) {
      if (!slot.empty()) keyNames_.insert(upperText(slot.name));
    }
    if (keys.hasOtherKey()) keyNames_.insert(upperText(keys.otherKey.name));
  }

  // Writes the position into the entry of `key`; false when none carries it.
  bool locate(std::string_view key, std::int64_t position, std::int64_t length) {
    scratch_.assign(key);
    for (char& c : scratch_) c = static_cast<char>(upperAscii(static_cast<unsigned char>(c)));
    auto it = entries_.find(scratch_);
    if (it == entries_.end()) return false;
    FieldTableEntry* e = pass_.mapping.fieldTable.entry(it->second);
    if (e == nullptr) return false;
    e->inputPosition = clamp32(position);
    e->inputLength = clamp32(length);
    e->secondPosition = -1;
    e->secondLength = 0;
    return true;
  }

  // True when `name` is one of the key fields (upper-case `scratch_` form is
  // reused when it was just located).
  bool isKey(std::string_view name) {
    if (keyNames_.empty()) return false;
    return keyNames_.count(upperText(name)) != 0;
  }
  bool hasKeys() const { return !keyNames_.empty(); }
  void capture(std::string_view name, std::string_view text) {
    pass_.store.keys().capture(name, text);
  }

 private:
  static std::int32_t clamp32(std::int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
  }
  PassState& pass_;
  std::unordered_map<std::string, std::uint32_t> entries_;
  std::unordered_set<std::string> keyNames_;
  std::string scratch_;
};

}  // namespace morv::input_detail
