// Multiple-index files (.mdx): the tags of an index file and the B-tree of
// each tag.  Keys are kept in tag order (byte order for text keys, value
// order for numeric and date keys, reversed for descending tags); equal keys
// follow each other in the order they were added.
//
// The tree follows the dBASE IV layout: 1024-byte nodes, leaves holding
// (record number, key), interior nodes holding (child page, largest key of
// that child's subtree) plus one more child pointer after the last entry.
// Leaves are filled up to the tag's maximum key count, interior nodes up to
// one less, which every known reader accepts.  Pages are never reused; a
// rebuild writes the tree afresh.
//
// Tree operations assume the caller holds the file's lock (lock()): shared
// for reading, exclusive for changes.  Every operation re-reads the header
// blocks it relies on, so changes made by another program under the lock
// are seen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/dbf/dbf_expr.h"
#include "engine/store/dbf/dbf_status.h"
#include "engine/store/dbf/dbf_table.h"
#include "platform/file.h"

namespace morv::dbf {

// What a new tag is made of.
struct IndexTagSpec {
  std::string name;        // 1 to 10 characters, stored upper-case
  std::string expression;  // key expression (see dbf_expr.h)
  std::string filter;      // FOR condition; empty for none
  bool unique = false;     // only the first record of each key is indexed
  bool descending = false;
};

struct MdxEntry {
  std::string key;
  std::uint32_t recno = 0;
};

// One tag of an open index file.
struct MdxTag {
  std::string name;
  std::string expression;
  std::string filterText;
  KeyExpr key;
  FilterExpr filter;
  std::uint32_t headerPage = 0;
  bool descending = false;
  bool unique = false;
  int keyLength = 0;
  int group = 0;
  int maxKeys = 0;
};

// A node as decoded from its block.
struct MdxNode {
  std::uint32_t page = 0;
  bool leaf = true;
  std::vector<std::string> keys;
  // Leaves: one record number per key.  Interior nodes: keys.size() + 1
  // child pages, the last being the pointer after the last entry.
  std::vector<std::uint32_t> pointers;
};

// A position in a tag: the path of nodes from the root to a leaf entry.
struct MdxCursor {
  int tag = -1;
  bool valid = false;  // positioned on an entry
  std::vector<MdxNode> nodes;
  std::vector<int> positions;
  std::string key;     // entry under the cursor
  std::uint32_t recno = 0;
  // Tag state when the path was built; a change means the path may be stale.
  std::uint32_t root = 0;
  std::uint32_t pages = 0;
  std::uint8_t counter = 0;
};

class MdxFile {
 public:
  MdxFile() = default;
  MdxFile(MdxFile&&) = default;
  MdxFile& operator=(MdxFile&&) = default;

  // Creates (or overwrites) an index file with one empty tag for `table`.
  // Fails with kUnsupported when the key or filter expression is not one
  // this engine evaluates, kInvalid for a bad tag name.  The caller then
  // fills the tag (build()).
  static DbfStatus create(std::string_view path, const DbfTable& table, const IndexTagSpec& spec,
                          MdxFile* out);
  // Opens an index file and reads its tags.  A file that is not an index
  // file, is cut short, or whose tags are inconsistent is kCorrupt; a tag
  // whose expression this engine cannot evaluate is kUnsupported.
  static DbfStatus open(std::string_view path, const DbfTable& table, MdxFile* out);

  void close();
  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return path_; }
  int tagCount() const { return static_cast<int>(tags_.size()); }
  const MdxTag& tag(int t) const { return tags_[std::size_t(t)]; }
  int findTag(std::string_view name) const;

  // The file's update lock (shared for reading, exclusive for changes).
  DbfStatus lock(bool exclusive);
  DbfStatus unlock();

  // The "update in progress" mark of the file header.
  DbfStatus readUpdateMark(bool* marked);
  DbfStatus setUpdateMark(bool marked);

  // Key of `record` for tag `t`; false when the tag's filter leaves the
  // record out.
  bool keyOf(int t, const std::vector<DbfField>& fields, std::string_view record,
             std::string* key) const;
  // Compares two keys of tag `t` in tag order (<0, 0, >0).
  int compare(int t, std::string_view a, std::string_view b) const;

  // Adds (key, recno).  A unique tag that already holds the key is left as it is.
  DbfStatus insert(int t, std::string_view key, std::uint32_t recno);
  // Removes (key, recno).  kNotFound when the tag has no such entry.
  DbfStatus remove(int t, std::string_view key, std::uint32_t recno);
  // Replaces the tag's tree by one holding `entries` (any order; they are
  // sorted here, equal keys by record number).
  DbfStatus build(int t, std::vector<MdxEntry> entries);
  // Every entry of the tag in tree order, checking the tree on the way
  // (pages inside the file, no cycles, leaves at one depth, keys in order,
  // interior keys bounding their subtrees).  kCorrupt with a reason when a
  // check fails.
  DbfStatus walk(int t, std::vector<MdxEntry>* out);

  // Positions on the first entry whose key begins with `text` (text keys;
  // numeric and date tags compare whole values).  `*found` tells whether such
  // an entry exists; otherwise the cursor is on the next entry in tag order,
  // or not valid at the end of the tag.
  DbfStatus seek(int t, std::string_view text, MdxCursor* c, bool* found);
  DbfStatus first(int t, MdxCursor* c);
  DbfStatus last(int t, MdxCursor* c);
  // Moves one entry on; kEof / kBof at the ends (the cursor then is not valid).
  DbfStatus next(MdxCursor* c);
  DbfStatus prev(MdxCursor* c);
  // Positions exactly on (key, recno); kNotFound when the tag has no such entry.
  DbfStatus locate(int t, std::string_view key, std::uint32_t recno, MdxCursor* c);

  DbfStatus sync();

 private:
  struct TagState;
  DbfStatus loadHeader();
  DbfStatus loadTag(int t, TagState* st, bool needRoot = true);
  DbfStatus storeTag(int t, TagState* st);
  DbfStatus readNode(int t, std::uint32_t page, MdxNode* node);
  DbfStatus writeNode(int t, const MdxNode& node);
  std::uint32_t allocate(TagState* st);
  DbfStatus descendFirst(int t, const TagState& st, std::string_view text, bool prefix,
                         MdxCursor* c);
  DbfStatus insertInto(int t, TagState* st, std::vector<MdxNode>* path, std::vector<int>* slots,
                       MdxNode leaf);
  DbfStatus removeEmpty(int t, TagState* st, std::vector<MdxNode>* path,
                        std::vector<int>* slots);
  DbfStatus edge(int t, bool leftmost, MdxCursor* c);
  DbfStatus settleForward(MdxCursor* c);
  DbfStatus settleBackward(MdxCursor* c);
  DbfStatus refresh(MdxCursor* c, bool* exact);
  void setCursorEntry(MdxCursor* c);
  int comparePrefix(int t, std::string_view key, std::string_view text) const;
  DbfStatus updateLeafBounds(int t, TagState* st);
  DbfStatus walkNode(int t, std::uint32_t page, int depth, int* leafDepth,
                     std::vector<bool>* visited, std::vector<MdxEntry>* out,
                     const std::string* bound);

  platform::File file_;
  std::string path_;
  std::vector<MdxTag> tags_;
  std::uint32_t pageCount_ = 0;  // file header: pages in use (next page to allocate)
  std::uint32_t filePages_ = 0;  // whole pages present in the file
};

}  // namespace morv::dbf
