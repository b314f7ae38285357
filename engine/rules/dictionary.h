// Dictionaries of the field rules: plain-text files of "key=value" lines that
// translate a field value (USEDICTIONARY) or choose an output folder
// (FILE2DIRECTORY family).
//
// Each dictionary is turned into a binary search tree with the exact shape of
// the on-disk lookup tree the engine has always kept beside the dictionary
// (insertion in file order, duplicate keys renamed "%s_%d", "*" entries matched
// as prefixes where the walk meets them), but the tree is held in memory and
// rebuilt only when the dictionary's last-write time changes.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

struct DictionaryNode {
  std::uint32_t left = 0;   // node number of the lower subtree, 0 if none
  std::uint32_t right = 0;  // node number of the higher subtree, 0 if none
  std::string key;          // at most 49 characters
  std::string value;        // at most 259 characters
};

// One dictionary's tree.  Node 1 is a fixed header node (never matched by a
// real value); nodes are numbered from 1 as in the file form.
class DictionaryTree {
 public:
  // Builds the tree from the dictionary's text.
  void build(std::string_view text);

  // The value of the first node on the walk that matches `value`, or false.
  bool find(std::string_view value, std::string* result) const;

  std::size_t size() const { return nodes_.size(); }
  const std::vector<DictionaryNode>& nodes() const { return nodes_; }

 private:
  bool containsExact(std::string_view key) const;
  void insert(std::string key, std::string value);

  std::vector<DictionaryNode> nodes_;  // nodes_[0] is node 1
};

// Dictionary trees of one pass, keyed by the dictionary path as the rule gave
// it, each remembered with the dictionary's last-write time.
class DictionaryCache {
 public:
  // The tree of `path`, rebuilt when missing or when the file's last-write
  // time differs from the one it was built from.  Null when the dictionary
  // cannot be read.
  const DictionaryTree* tree(std::string_view path);

  // How many times a tree was (re)built; lets tests see that an unchanged
  // dictionary is not read again.
  int buildCount() const { return builds_; }

 private:
  struct Slot {
    std::time_t lastWrite = 0;
    DictionaryTree tree;
  };
  std::map<std::string, Slot, std::less<>> slots_;
  int builds_ = 0;
};

// Looks `value` up in the dictionary at `path` (a cache of the current pass).
// When no entry matches, the key "ELSE" is looked up the same way.  On a match
// `*result` gets the entry's value and the result is 1; otherwise `*result` is
// left alone and the result is 0 (also when the dictionary cannot be read).
// In folder mode a found result that does not begin "[MQ]" names a folder, and
// every missing level of it is created.
int LookUpDictionary(DictionaryCache& cache, std::string_view value, std::string_view path,
                     bool folderMode, std::string* result);

}  // namespace morv
