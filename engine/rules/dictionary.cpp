// Dictionary trees: building from the text, the walk, and the per-pass cache.
#include "engine/rules/dictionary.h"

#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

using platform::startsWithIgnoreCase;

constexpr std::size_t kMaxLine = 312;       // longest dictionary line that is read
constexpr std::size_t kMaxKey = 49;         // key field of 50 bytes with its terminator
constexpr std::size_t kMaxValue = 259;      // value field of 260 bytes
constexpr int kMaxDuplicateNumber = 300;    // "%s_%d" numbers tried for a repeated key
constexpr std::string_view kHeaderKey = "NNHL7_##_##";
constexpr std::string_view kHeaderValue = "Field Description";

bool isComment(std::string_view line) {
  return line.empty() || line.front() == ';' || startsWithIgnoreCase(line, "REM ");
}

// A node matches when its key equals the value, or, for a key holding "*",
// when the value begins with the key's text before its first "*".
bool nodeMatches(const DictionaryNode& node, std::string_view value) {
  const std::size_t star = node.key.find('*');
  if (star == std::string::npos) return platform::equalsIgnoreCase(node.key, value);
  return startsWithIgnoreCase(value, std::string_view(node.key).substr(0, star));
}

}  // namespace

void DictionaryTree::build(std::string_view text) {
  nodes_.clear();
  nodes_.push_back(DictionaryNode{0, 0, std::string(kHeaderKey), std::string(kHeaderValue)});
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // A line longer than the line buffer is cut; its rest is not a line of its own.
    if (line.size() > kMaxLine) line = line.substr(0, kMaxLine);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (isComment(line)) continue;
    const std::size_t eq = line.rfind('=');
    std::string_view key = eq == std::string_view::npos ? line : line.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
    insert(std::string(key.substr(0, kMaxKey)), std::string(value.substr(0, kMaxValue)));
  }
}

bool DictionaryTree::containsExact(std::string_view key) const {
  std::uint32_t e = 1;
  while (e != 0 && e <= nodes_.size()) {
    const DictionaryNode& node = nodes_[e - 1];
    const int cmp = platform::compareIgnoreCase(key, node.key);
    if (cmp == 0) return true;
    e = cmp < 0 ? node.left : node.right;
  }
  return false;
}

void DictionaryTree::insert(std::string key, std::string value) {
  if (containsExact(key)) {
    // A repeated key is kept under the first free "%s_%d" name.  The stem is
    // shortened when needed so that the number survives the key width.
    bool placed = false;
    for (int n = 1; n <= kMaxDuplicateNumber && !placed; ++n) {
      const std::string suffix = "_" + std::to_string(n);
      std::string candidate = key.substr(0, kMaxKey - suffix.size()) + suffix;
      if (!containsExact(candidate)) {
        key = std::move(candidate);
        placed = true;
      }
    }
    if (!placed) return;
  }
  const std::uint32_t number = static_cast<std::uint32_t>(nodes_.size() + 1);
  std::uint32_t e = 1;
  for (;;) {
    DictionaryNode& node = nodes_[e - 1];
    std::uint32_t& child =
        platform::compareIgnoreCase(key, node.key) < 0 ? node.left : node.right;
    if (child == 0) {
      child = number;
      break;
    }
    e = child;
  }
  nodes_.push_back(DictionaryNode{0, 0, std::move(key), std::move(value)});
}

bool DictionaryTree::find(std::string_view value, std::string* result) const {
  std::uint32_t e = nodes_.empty() ? 0 : 1;
  while (e != 0 && e <= nodes_.size()) {
    const DictionaryNode& node = nodes_[e - 1];
    if (nodeMatches(node, value)) {
      *result = node.value;
      return true;
    }
    e = platform::compareIgnoreCase(value, node.key) < 0 ? node.left : node.right;
  }
  return false;
}

const DictionaryTree* DictionaryCache::tree(std::string_view path) {
  std::time_t when = 0;
  if (!platform::lastWriteTime(path, &when).isOk()) {
    auto it = slots_.find(path);
    if (it != slots_.end()) slots_.erase(it);
    return nullptr;
  }
  auto it = slots_.find(path);
  if (it != slots_.end() && it->second.lastWrite == when) return &it->second.tree;
  std::string text;
  if (!platform::readWholeFile(path, &text).isOk()) return nullptr;
  Slot& slot = slots_[std::string(path)];
  slot.lastWrite = when;
  slot.tree.build(text);
  ++builds_;
  return &slot.tree;
}

int LookUpDictionary(DictionaryCache& cache, std::string_view value, std::string_view path,
                     bool folderMode, std::string* result) {
  const DictionaryTree* tree = cache.tree(path);
  if (tree == nullptr) return 0;
  std::string found;
  if (!tree->find(value, &found) && !tree->find("ELSE", &found)) return 0;
  if (folderMode && !found.empty() && !startsWithIgnoreCase(found, "[MQ]")) {
    // Best effort: a folder that cannot be made shows up when the output is moved there.
    (void)platform::createFolders(found);
  }
  *result = std::move(found);
  return 1;
}

}  // namespace morv
