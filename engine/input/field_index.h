// A hash index over the field table of one pre-pass: the entry of a field
// name or label (compared without regard to case) in one lookup, and the key
// field names of the key table, so that scanners do not walk the tree for
// every element of every segment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/key_table.h"
#include "engine/base/log.h"
#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "engine/input/read_window.h"
#include "engine/rules/mapping_context.h"

namespace morv::input_detail {

class FieldIndex {
 public:
  FieldIndex(const ReaderContext& ctx, bool byLabel) : ctx_(ctx) {
    const auto& entries = ctx.mapping.fieldTable.entries();
    for (std::size_t i = 1; i < entries.size(); ++i) {
      const std::string& key = byLabel ? entries[i].label : entries[i].name;
      // The first entry with a key wins, as in the tree.
      entries_.emplace(upperText(key), static_cast<std::uint32_t>(i + 1));
    }
    const KeyTable& keys = ctx.keys;
    for (const KeySlot& slot : keys.slots) {
      if (!slot.empty()) keyNames_.insert(upperText(slot.name));
    }
    if (keys.hasOtherKey()) keyNames_.insert(upperText(keys.otherKey.name));
    for (const auto& [key, number] : entries_) sorted_.push_back(key);
    for (const auto& key : keyNames_) sorted_.push_back(key);
    std::sort(sorted_.begin(), sorted_.end());
  }

  // True when some field or key name begins with `prefix` (without regard
  // to case): a scanner may pass over every element under a prefix that
  // nothing asks for.
  bool anyStartsWith(std::string_view prefix) const {
    const std::string upper = upperText(prefix);
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), upper);
    return it != sorted_.end() && it->compare(0, upper.size(), upper) == 0;
  }

  // The field numbers that names beginning with `prefix` (without regard to
  // case) can ask for: the number right after the prefix.  `*any` is set
  // when some such name has no number there or one beyond `wanted`'s size,
  // so that no field may be passed over.
  void fieldsUnder(std::string_view prefix, std::vector<bool>* wanted, bool* any) const {
    std::fill(wanted->begin(), wanted->end(), false);
    *any = false;
    const std::string upper = upperText(prefix);
    for (auto it = std::lower_bound(sorted_.begin(), sorted_.end(), upper);
         it != sorted_.end() && it->compare(0, upper.size(), upper) == 0; ++it) {
      std::size_t number = 0;
      std::size_t i = upper.size();
      for (; i < it->size() && (*it)[i] >= '0' && (*it)[i] <= '9' && number < wanted->size(); ++i) {
        number = number * 10 + static_cast<std::size_t>((*it)[i] - '0');
      }
      if (i == upper.size() || number >= wanted->size()) {
        *any = true;
        return;
      }
      (*wanted)[number] = true;
    }
  }

  // Writes the position into the entry of `key`; false when none carries it.
  // Afterwards keyed() tells whether `key` is also a key field.
  bool locate(std::string_view key, std::int64_t position, std::int64_t length) {
    scratch_.assign(key);
    for (char& c : scratch_) c = static_cast<char>(upperAscii(static_cast<unsigned char>(c)));
    keyed_ = !keyNames_.empty() && keyNames_.count(scratch_) != 0;
    auto it = entries_.find(scratch_);
    if (it == entries_.end()) return false;
    FieldTableEntry* e = ctx_.mapping.fieldTable.entry(it->second);
    if (e == nullptr) return false;
    e->inputPosition = clamp32(position);
    e->inputLength = clamp32(length);
    e->secondPosition = -1;
    e->secondLength = 0;
    return true;
  }

  // Whether the name last given to locate() is a key field.
  bool keyed() const { return keyed_; }
  // True when `name` is one of the key fields.
  bool isKey(std::string_view name) const {
    if (keyNames_.empty()) return false;
    return keyNames_.count(upperText(name)) != 0;
  }
  bool hasKeys() const { return !keyNames_.empty(); }
  void capture(std::string_view name, std::string_view text) {
    ctx_.keys.capture(name, text);
  }

 private:
  static std::int32_t clamp32(std::int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
  }
  ReaderContext ctx_;
  std::unordered_map<std::string, std::uint32_t> entries_;
  std::unordered_set<std::string> keyNames_;
  std::vector<std::string> sorted_;  // every field and key name, upper case
  std::string scratch_;
  bool keyed_ = false;
};

}  // namespace morv::input_detail
