// Independent reader of dBASE IV index files for tests; see dbf_mdx_walker.h.
#include "tests/support/dbf_mdx_walker.h"

#include <fstream>
#include <iterator>

namespace morv::test {

namespace {

// Reads a little-endian value; a field past the end of the buffer gives all ones, which node()
// then rejects as a page beyond the file.
std::uint32_t u32(const std::string& b, std::size_t at) {
  if (at + 4 > b.size()) return 0xFFFFFFFF;
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
  if (at + 2 > b.size()) return 0xFFFF;
  return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}
// Takes at most `max` bytes and cuts them at the first NUL.
std::string cstr(const std::string& b, std::size_t at, std::size_t max) {
  std::string s = b.substr(at, max);
  return s.substr(0, s.find('\0'));
}

// group is the byte size of one node entry, a 4-byte pointer followed by the key; leafDepth is the
// depth of the first leaf reached, -1 until then.
struct Walker {
  const std::string& file;
  WalkedTag& tag;
  int group = 0;
  int leafDepth = -1;

  // Key order of the tag: bytes for text keys (reversed when descending).
  bool after(const std::string& a, const std::string& b) const {
    if (tag.keyType != 'C') return false;  // numeric/date order is not checked here
    return tag.descending ? a < b : a > b;
  }

  // Only the first problem found is kept.
  void fail(const std::string& why, std::uint32_t page) {
    if (tag.problem.empty()) tag.problem = why + " at page " + std::to_string(page);
  }

  // Walks the node at `page`; `bound` is the parent's key for it (or null).
  void node(std::uint32_t page, int depth, const std::string* bound) {
    // A node starts at a 512-byte page but spans 1024 bytes. Pages below 4 are refused, and depth
    // is capped at 30 so that a cycle of page pointers cannot recurse forever.
    std::size_t at = std::size_t(page) * 512;
    if (depth > 30 || page < 4 || at + 1024 > file.size()) return fail("bad page", page);
    // Node layout: the key count at offset 0, entries from offset 8, then one more 4-byte value
    // after the last entry, which is zero in a leaf and the rightmost child page otherwise.
    std::uint32_t n = u32(file, at);
    // With group 16, 63 keys need 8 + 1008 + 4 = 1020 bytes and fit, while 64 keys need 1036 and
    // are refused.
    if (8 + std::size_t(n) * std::size_t(group) + 4 > 1024) return fail("overfull node", page);
    std::uint32_t extra = u32(file, at + 8 + n * group);
    bool leaf = extra == 0;
    if (int(n) > tag.maxKeys) fail("more keys than the maximum", page);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::size_t e = at + 8 + std::size_t(i) * std::size_t(group);
      std::string key = file.substr(e + 4, std::size_t(tag.keyLength));
      if (bound && after(key, *bound)) fail("key beyond its bound", page);
      // In a leaf the pointer is the record number; in an interior node it is the child page.
      std::uint32_t ptr = u32(file, e);
      if (leaf) {
        tag.entries.push_back(WalkedEntry{key, ptr});
      } else {
        // The interior key becomes the bound of its child, so no key below it may sort after it.
        node(ptr, depth + 1, &key);
      }
    }
    if (leaf) {
      if (leafDepth < 0) leafDepth = depth;
      if (leafDepth != depth) fail("leaves at different depths", page);
    } else {
      // An interior node with n keys has n + 1 children, the last one being `extra`.
      if (int(n) > tag.maxKeys - 1) fail("interior node fuller than max-1", page);
      // The rightmost child has no key of its own and inherits this node's bound.
      node(extra, depth + 1, bound);
    }
  }
};

}  // namespace

std::vector<WalkedTag> walkMdx(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<WalkedTag> tags;
  // Needs at least 2048 bytes and a first byte of 2; otherwise no tags are returned.
  if (file.size() < 2048 || file[0] != 2) return tags;
  int count = u16(file, 28);
  // The tag table starts at byte 544 with 32-byte entries: the header page number at offset 0, the
  // name of up to 11 bytes at offset 4. At most 47 entries are read, whatever the count at byte 28
  // says.
  for (int i = 0; i < count && i < 47; ++i) {
    std::size_t entry = 544 + std::size_t(i) * 32;
    WalkedTag tag;
    tag.name = cstr(file, entry + 4, 11);
    std::size_t header = std::size_t(u32(file, entry)) * 512;
    if (header + 1024 > file.size()) {
      tag.problem = "tag header outside the file";
      tags.push_back(tag);
      continue;
    }
    // Header fields: flag bit 0x08 at +8 marks descending order, the key type sits at +9, key
    // length at +12, maximum keys at +14, entry size at +18, expression at +24; a non-zero byte at
    // +245 means a filter expression at +762.
    tag.descending = (std::uint8_t(file[header + 8]) & 0x08) != 0;
    tag.keyType = file[header + 9];
    tag.keyLength = u16(file, header + 12);
    tag.maxKeys = u16(file, header + 14);
    tag.expression = cstr(file, header + 24, 220);
    if (file[header + 245] != 0) tag.filter = cstr(file, header + 762, 220);
    Walker w{file, tag, u16(file, header + 18)};
    w.node(u32(file, header), 0, nullptr);
    // When no leaf was reached, leafDepth stays -1 and the depth is reported as 0.
    tag.depth = w.leafDepth + 1;
    // Checks the order of neighbouring entries across all leaves; the first pair out of order is
    // reported, with page 0.
    for (std::size_t k = 1; k < tag.entries.size(); ++k) {
      if (w.after(tag.entries[k - 1].key, tag.entries[k].key)) {
        w.fail("keys out of order", 0);
        break;
      }
    }
    tags.push_back(tag);
  }
  return tags;
}

}  // namespace morv::test
