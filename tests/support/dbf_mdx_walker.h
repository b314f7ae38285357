// Reads the tags of a dBASE IV index file straight from its bytes, without
// the engine's index code, so that tests can check what other programs
// would find in the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morv::test {

struct WalkedEntry {
  std::string key;
  std::uint32_t recno = 0;
};

struct WalkedTag {
  std::string name;
  std::string expression;
  std::string filter;
  bool descending = false;
  char keyType = 0;
  int keyLength = 0;
  int maxKeys = 0;
  int depth = 0;                     // levels, leaves included
  std::vector<WalkedEntry> entries;  // in tree order
  std::string problem;               // empty when the tree looked sound
};

// Walks every tag of the index file at `path`.  Structural problems (bad
// page numbers, overfull nodes, leaves at different depths, interior keys
// that do not bound their subtree, a non-zero pointer after a leaf's last
// entry) are described in WalkedTag::problem.  An unreadable file gives an
// empty list.
std::vector<WalkedTag> walkMdx(const std::string& path);

}  // namespace morv::test
