// Index files and their B-trees; see dbf_index.h.
#include "engine/store/dbf/dbf_index.h"

#include <algorithm>
#include <cstring>

#include "engine/store/dbf/dbf_format.h"
#include "platform/clock.h"
#include "platform/path.h"

namespace morv::dbf {

namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

// Deepest tree accepted; with at least two children per interior node a
// deeper tree would need more pages than a 32-bit page number can address.
constexpr int kMaxDepth = 40;

// Raises only the ASCII letters a-z; every other byte, including letters of the table's code page
// above 0x7F, comes back unchanged.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Writes the three-byte date used throughout the index file: year since 1900 (std::tm counts years
// that way already), month 1-12 (tm_mon is 0-based, hence the +1) and day of month.
void putDate(std::uint8_t* p) {
  std::tm now = platform::localTime(platform::calendarSeconds());
  p[0] = static_cast<std::uint8_t>(now.tm_year);
  p[1] = static_cast<std::uint8_t>(now.tm_mon + 1);
  p[2] = static_cast<std::uint8_t>(now.tm_mday);
}

// Reads a NUL-padded name or expression: the text ends at the first zero byte, or takes all `size`
// bytes when none is present, so a full 11-byte field with no terminator still yields its 11
// characters.
std::string cString(const std::uint8_t* p, std::size_t size) {
  std::size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Accepts 1 to 10 letters, digits or underscores in either case; the 10-character limit leaves
// room for the terminating NUL in the 11-byte name slot of a tag table entry.
bool validTagName(std::string_view name) {
  if (name.empty() || name.size() > mdx::kMaxTagName) return false;
  for (char c : name) {
    char u = upperAscii(c);
    if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')) return false;
  }
  return true;
}

// Entry size is the key plus its 4-byte record or page pointer, rounded up to a multiple of 4: a
// 10-byte key gives (10+4+3)&~3 = 16, a 12-byte numeric key 16, an 8-byte date key 12.
int groupFor(int keyLength) { return (keyLength + 4 + 3) & ~3; }

}  // namespace

// Per-operation copy of one tag's on-disk state, read again by loadTag at the start of each
// operation and written back by storeTag; root and counter are also copied into cursors so that
// refresh can tell whether the tree changed under them.
struct MdxFile::TagState {
  std::vector<std::uint8_t> header;  // the tag-header block
  std::uint32_t root = 0;
  std::uint8_t counter = 0;
};

// ---------------------------------------------------------------------------
// Creating and opening

DbfStatus MdxFile::create(std::string_view path, const DbfTable& table, const IndexTagSpec& spec,
                          MdxFile* out) {
  // `out` is closed before any check, so every failure leaves it closed; the whole new file is
  // built in memory and written with one call only after both expressions have parsed.
  out->close();
  if (!validTagName(spec.name)) return DbfStatus(DbfCode::kInvalid, "bad tag name: " + spec.name);
  if (spec.expression.size() >= mdx::kTagExpressionSize ||
      spec.filter.size() >= mdx::kTagFilterSize) {
    return DbfStatus(DbfCode::kInvalid, "expression too long for tag " + spec.name);
  }
  MdxTag tag;
  DbfStatus s = parseKeyExpr(spec.expression, table.fields(), &tag.key);
  if (!s) return s;
  s = FilterExpr::parse(spec.filter, table.fields(), &tag.filter);
  if (!s) return s;
  for (char c : spec.name) tag.name.push_back(upperAscii(c));
  tag.expression = spec.expression;
  tag.filterText = tag.filter.empty() ? std::string() : spec.filter;
  // The only tag's header block occupies pages 4-5, directly after the four header pages.
  tag.headerPage = mdx::kHeaderPages;
  tag.descending = spec.descending;
  tag.unique = spec.unique;
  tag.keyLength = tag.key.length;
  tag.group = groupFor(tag.keyLength);
  // Leaves keep up to maxKeys entries; with group 16 this is (1024-12)/16 = 63, and 8 + 63*16 =
  // 1016 bytes still leaves the trailing zero word that marks a leaf.
  tag.maxKeys = static_cast<int>((mdx::kBlockSize - mdx::kNodeOverhead) / std::size_t(tag.group));

  // Layout of a new file: pages 0-3 header and tag table, 4-5 tag header, 6-7 an empty root leaf,
  // so pages = 8. The all-zero root block reads as a leaf with no keys because both its count and
  // its trailing pointer are 0.
  const std::uint32_t rootPage = mdx::kHeaderPages + mdx::kPagesPerBlock;
  const std::uint32_t pages = rootPage + mdx::kPagesPerBlock;
  std::vector<std::uint8_t> bytes(std::size_t(pages) * mdx::kPageSize, 0);
  std::uint8_t* h = bytes.data();
  h[mdx::kVersion] = mdx::kVersionByte;
  putDate(h + mdx::kCreated);
  std::string base = table.baseName();
  // The table name is cut to 15 bytes so the 16-byte field keeps a terminating zero.
  for (std::size_t i = 0; i < base.size() && i < mdx::kTableNameSize - 1; ++i) {
    h[mdx::kTableName + i] = static_cast<std::uint8_t>(upperAscii(base[i]));
  }
  storeLe16(h + mdx::kBlockPages, mdx::kPagesPerBlock);
  storeLe16(h + mdx::kBlockBytes, mdx::kBlockSize);
  h[mdx::kProduction] = 0;
  h[mdx::kTagSlots] = 0x30;
  h[mdx::kTagEntryLength] = 0x20;
  storeLe16(h + mdx::kTagsInUse, 1);
  h[mdx::kLanguage] = table.languageId();
  storeLe32(h + mdx::kPageCount, pages);
  putDate(h + mdx::kUpdated);
  h[mdx::kPseudoEntryByte] = 0x01;

  std::uint8_t* e = h + mdx::kTagTable;
  storeLe32(e + mdx::kEntryHeaderPage, tag.headerPage);
  std::memcpy(e + mdx::kEntryName, tag.name.data(), tag.name.size());
  e[mdx::kEntryKeyFormat] = 0x10;
  e[mdx::kEntryReserved] = 0x02;
  e[mdx::kEntryKeyType] = static_cast<std::uint8_t>(tag.key.type);

  // The tag header lives inside the same buffer, at page headerPage (byte 4*512 = 2048).
  std::uint8_t* t = h + std::size_t(tag.headerPage) * mdx::kPageSize;
  storeLe32(t + mdx::kTagRoot, rootPage);
  storeLe32(t + mdx::kTagFilePages, pages);
  t[mdx::kTagFlags] = static_cast<std::uint8_t>(
      mdx::kFlagBase | (tag.descending ? mdx::kFlagDescending : 0) |
      (tag.unique ? mdx::kFlagUnique : 0));
  t[mdx::kTagKeyType] = static_cast<std::uint8_t>(tag.key.type);
  storeLe16(t + mdx::kTagKeyLength, static_cast<std::uint16_t>(tag.keyLength));
  storeLe16(t + mdx::kTagMaxKeys, static_cast<std::uint16_t>(tag.maxKeys));
  storeLe16(t + 16, tag.key.type == 'D' ? 1 : 0);  // secondary key type: 1 for dates
  storeLe16(t + mdx::kTagGroup, static_cast<std::uint16_t>(tag.group));
  t[mdx::kTagCounter] = 1;
  t[mdx::kTagUnique] = tag.unique ? 0x01 : 0;
  std::memcpy(t + mdx::kTagExpression, tag.expression.data(), tag.expression.size());
  t[mdx::kTagHasFilter] = tag.filter.empty() ? 0 : 1;
  t[mdx::kTagHasKeys] = 0;
  // With a single leaf the first and last leaf are both the root; insertInto and remove recompute
  // these once the tree grows or shrinks.
  storeLe32(t + mdx::kTagFirstLeaf, rootPage);
  storeLe32(t + mdx::kTagLastLeaf, rootPage);
  putDate(t + mdx::kTagDate);
  t[mdx::kTagSingleField] = 0x01;
  // filterText is empty when the filter parsed as empty (for example an all-blank text), so
  // nothing is copied and the has-filter byte stays 0; both texts were checked shorter than their
  // 220-byte slots, leaving a NUL.
  std::memcpy(t + mdx::kTagFilter, tag.filterText.data(), tag.filterText.size());

  std::string full(path);
  // A path with no extension gets ".mdx"; a path carrying another extension is used as given.
  if (platform::extensionOf(full).empty()) full += ".mdx";
  MdxFile f;
  // kCreateAlways replaces any existing file of that name.
  platform::Status ps = File::open(full, Access::kReadWrite, Share::kReadWrite,
                                   Disposition::kCreateAlways, &f.file_);
  if (!ps) return DbfStatus::fromPlatform(ps);
  ps = f.file_.writeAt(0, bytes.data(), bytes.size());
  if (!ps) return DbfStatus::fromPlatform(ps);
  f.path_ = full;
  // pageCount_ and filePages_ both start at 8 because the whole file was just written.
  f.tags_.push_back(std::move(tag));
  f.pageCount_ = pages;
  f.filePages_ = pages;
  *out = std::move(f);
  return DbfStatus::ok();
}

DbfStatus MdxFile::open(std::string_view path, const DbfTable& table, MdxFile* out) {
  out->close();
  std::string full(path);
  if (platform::extensionOf(full).empty()) full += ".mdx";
  MdxFile f;
  // A read-only table opens its index read-only, so any later write on it fails in the platform
  // layer.
  platform::Status ps = File::open(full, table.readOnly() ? Access::kRead : Access::kReadWrite,
                                   Share::kReadWrite, Disposition::kOpenExisting, &f.file_);
  if (!ps) return DbfStatus::fromPlatform(ps);
  f.path_ = full;
  auto corrupt = [&](const std::string& why) {
    return DbfStatus(DbfCode::kCorrupt, why + ": " + f.file_.nativePath());
  };
  // loadHeader runs first: it checks version and block size and sets filePages_, which the
  // tag-entry checks below rely on.
  DbfStatus s = f.loadHeader();
  if (!s) return s;
  std::vector<std::uint8_t> head(mdx::kHeaderBytes);
  std::size_t done = 0;
  ps = f.file_.readAt(0, head.data(), head.size(), &done);
  if (!ps) return DbfStatus::fromPlatform(ps);
  if (done != head.size()) return corrupt("index file too short");
  std::size_t tagsInUse = loadLe16(&head[mdx::kTagsInUse]);
  // Zero tags or more than the 47 entries of the tag table is taken as damage rather than an empty
  // index.
  if (tagsInUse == 0 || tagsInUse > mdx::kMaxTags) return corrupt("bad tag count");
  for (std::size_t i = 0; i < tagsInUse; ++i) {
    const std::uint8_t* e = &head[mdx::kTagTable + i * mdx::kTagEntrySize];
    MdxTag tag;
    tag.headerPage = loadLe32(e + mdx::kEntryHeaderPage);
    tag.name = cString(e + mdx::kEntryName, mdx::kEntryNameSize);
    for (char& c : tag.name) c = upperAscii(c);
    // A tag header must start after the four header pages and its whole 2-page block must lie
    // within the file as measured by loadHeader.
    if (tag.headerPage < mdx::kHeaderPages ||
        std::uint64_t(tag.headerPage) + mdx::kPagesPerBlock > f.filePages_ || tag.name.empty()) {
      return corrupt("bad tag entry");
    }
    std::vector<std::uint8_t> t(mdx::kBlockSize);
    ps = f.file_.readAt(std::int64_t(tag.headerPage) * mdx::kPageSize, t.data(), t.size(), &done);
    if (!ps) return DbfStatus::fromPlatform(ps);
    if (done != t.size()) return corrupt("tag header cut short");
    tag.descending = (t[mdx::kTagFlags] & mdx::kFlagDescending) != 0;
    // Either the unique bit of the flags byte or the separate unique byte is enough to treat the
    // tag as unique.
    tag.unique = (t[mdx::kTagFlags] & mdx::kFlagUnique) != 0 || t[mdx::kTagUnique] != 0;
    tag.keyLength = loadLe16(&t[mdx::kTagKeyLength]);
    tag.group = loadLe16(&t[mdx::kTagGroup]);
    tag.maxKeys = loadLe16(&t[mdx::kTagMaxKeys]);
    char type = char(t[mdx::kTagKeyType]);
    // The layout bounds are checked before any node is read because readNode and writeNode compute
    // offsets from group and keyLength: each entry must hold the key plus a 4-byte pointer, and a
    // node must hold at least 2 keys.
    if (tag.keyLength < 1 || tag.keyLength > int(mdx::kMaxKeyLength) ||
        tag.group < tag.keyLength + 4 || tag.group > int(mdx::kBlockSize - mdx::kNodeOverhead) ||
        tag.maxKeys < 2 ||
        tag.maxKeys > int((mdx::kBlockSize - mdx::kNodeEntries) / std::size_t(tag.group))) {
      return corrupt("bad key layout in tag " + tag.name);
    }
    tag.expression = cString(&t[mdx::kTagExpression], mdx::kTagExpressionSize);
    s = parseKeyExpr(tag.expression, table.fields(), &tag.key);
    if (!s) return s;
    // The stored key type and length must agree with what the expression yields for the current
    // table columns; otherwise keys built now would not compare with keys already in the tree, so
    // the tag is refused.
    if (tag.key.type != type || tag.key.length != tag.keyLength) {
      return DbfStatus(DbfCode::kUnsupported,
                       "tag " + tag.name + " does not match its key expression: " + full);
    }
    // The filter text is read and parsed only when the has-filter byte is set; otherwise the tag's
    // FilterExpr stays default and keyOf relies on it matching every record.
    if (t[mdx::kTagHasFilter] != 0) {
      tag.filterText = cString(&t[mdx::kTagFilter], mdx::kTagFilterSize);
      s = FilterExpr::parse(tag.filterText, table.fields(), &tag.filter);
      if (!s) return s;
    }
    f.tags_.push_back(std::move(tag));
  }
  *out = std::move(f);
  return DbfStatus::ok();
}

void MdxFile::close() {
  if (file_.isOpen()) (void)file_.close();  // every write went out at once
  tags_.clear();
}

// Tag names are compared without regard to case; -1 means no tag of that name.
int MdxFile::findTag(std::string_view name) const {
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    if (platform::equalsIgnoreCase(tags_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

DbfStatus MdxFile::lock(bool exclusive) {
  // Locks one byte at the fixed offset far beyond the data, shared or exclusive as asked, so the
  // lock never blocks plain reads of index pages.
  return DbfStatus::fromPlatform(file_.lockRange(mdx::kLock, 1, exclusive, true));
}
DbfStatus MdxFile::unlock() { return DbfStatus::fromPlatform(file_.unlockRange(mdx::kLock, 1)); }

DbfStatus MdxFile::readUpdateMark(bool* marked) {
  std::uint8_t b = 0;
  std::size_t done = 0;
  platform::Status ps = file_.readAt(mdx::kUpdateMark, &b, 1, &done);
  if (!ps) return DbfStatus::fromPlatform(ps);
  *marked = done == 1 && b != 0;
  return DbfStatus::ok();
}

DbfStatus MdxFile::setUpdateMark(bool marked) {
  std::uint8_t b = marked ? 1 : 0;
  // The mark goes straight to disk as one byte; callers order it around the table and key writes
  // so that a set mark found on open means an update did not finish.
  return DbfStatus::fromPlatform(file_.writeAt(mdx::kUpdateMark, &b, 1));
}

DbfStatus MdxFile::sync() {
  if (!file_.isOpen()) return DbfStatus::ok();
  return DbfStatus::fromPlatform(file_.sync());
}

// ---------------------------------------------------------------------------
// Keys

bool MdxFile::keyOf(int t, const std::vector<DbfField>& fields, std::string_view record,
                    std::string* key) const {
  const MdxTag& tag = tags_[std::size_t(t)];
  // A record the tag's filter rejects has no key in this tag; the caller then neither inserts nor
  // removes an entry for it.
  if (!tag.filter.matches(fields, record)) return false;
  buildKey(tag.key, fields, record, key);
  return true;
}

int MdxFile::compare(int t, std::string_view a, std::string_view b) const {
  const MdxTag& tag = tags_[std::size_t(t)];
  int r = 0;
  // Numeric keys are compared by decoded value, not by their bytes.
  if (tag.key.type == 'N') {
    r = compareNumericKeys(a, b);
  } else if (tag.key.type == 'D') {
    // Date keys hold a little-endian IEEE double; the bytes are reassembled in that order whatever
    // the host order, so two keys compare by Julian day.
    auto value = [](std::string_view k) {
      std::uint64_t bits = 0;
      for (std::size_t i = 0; i < 8 && i < k.size(); ++i) {
        bits |= std::uint64_t(static_cast<std::uint8_t>(k[i])) << (8 * i);
      }
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    };
    double x = value(a), y = value(b);
    r = x < y ? -1 : x > y ? 1 : 0;
  } else {
    r = a.compare(b);  // char_traits<char> compares as unsigned char
    r = r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  // A descending tag negates the result, so the tree, cursors and build all keep ascending order
  // of this comparison and still see a descending tag in its own order.
  return tag.descending ? -r : r;
}

int MdxFile::comparePrefix(int t, std::string_view key, std::string_view text) const {
  // Only text keys match by prefix: the key is cut to the text's length, so a search text "SMI"
  // equals the key "SMITH     ". A text longer than the key compares against the whole key.
  if (tags_[std::size_t(t)].key.type != 'C') return compare(t, key, text);
  return compare(t, key.substr(0, text.size()), text);
}

// ---------------------------------------------------------------------------
// Pages

DbfStatus MdxFile::loadHeader() {
  // 48 bytes cover every header field through the update mark, which is all this check needs.
  std::uint8_t h[48];
  std::size_t done = 0;
  platform::Status ps = file_.readAt(0, h, sizeof h, &done);
  if (!ps) return DbfStatus::fromPlatform(ps);
  if (done != sizeof h) return DbfStatus(DbfCode::kCorrupt, "index file too short: " + path_);
  if (h[mdx::kVersion] != mdx::kVersionByte) {
    return DbfStatus(DbfCode::kCorrupt, "not a dBASE IV index file: " + path_);
  }
  if (loadLe16(h + mdx::kBlockPages) != mdx::kPagesPerBlock ||
      loadLe16(h + mdx::kBlockBytes) != mdx::kBlockSize) {
    return DbfStatus(DbfCode::kUnsupported, "index block size not supported: " + path_);
  }
  std::int64_t size = 0;
  ps = file_.size(&size);
  if (!ps) return DbfStatus::fromPlatform(ps);
  // File size in whole pages, capped at the largest 32-bit page number; readNode and loadTag
  // refuse any block that does not lie within this count.
  filePages_ = static_cast<std::uint32_t>(std::min<std::int64_t>(size / mdx::kPageSize, 0xFFFFFFFF));
  pageCount_ = loadLe32(h + mdx::kPageCount);
  // The stored page count must at least cover header, one tag header and one root (8 pages) and
  // may not run more than 0x10000 pages past the real end. It is then raised to the file's size
  // rounded up to an even page: a file of 9 pages gives 10, so a new block never overlaps bytes
  // already present.
  if (pageCount_ < mdx::kHeaderPages + 2 * mdx::kPagesPerBlock || pageCount_ > filePages_ + 0x10000) {
    return DbfStatus(DbfCode::kCorrupt, "bad page count in index file: " + path_);
  }
  // New pages always go past the last one present, whatever the header says.
  pageCount_ = std::max(pageCount_, filePages_ + (filePages_ & 1));
  return DbfStatus::ok();
}

// Reloads the file header first, so pageCount_ and filePages_ reflect writes by any other opener;
// needRoot is false only for build, which replaces the tree and must work even when the old root
// is out of range.
DbfStatus MdxFile::loadTag(int t, TagState* st, bool needRoot) {
  DbfStatus s = loadHeader();
  if (!s) return s;
  const MdxTag& tag = tags_[std::size_t(t)];
  st->header.assign(mdx::kBlockSize, 0);
  std::size_t done = 0;
  platform::Status ps = file_.readAt(std::int64_t(tag.headerPage) * mdx::kPageSize,
                                     st->header.data(), st->header.size(), &done);
  if (!ps) return DbfStatus::fromPlatform(ps);
  if (done != st->header.size()) return DbfStatus(DbfCode::kCorrupt, "tag header cut: " + path_);
  st->root = loadLe32(&st->header[mdx::kTagRoot]);
  st->counter = st->header[mdx::kTagCounter];
  if (needRoot && (st->root < mdx::kHeaderPages ||
                   std::uint64_t(st->root) + mdx::kPagesPerBlock > filePages_)) {
    return DbfStatus(DbfCode::kCorrupt, "bad root page in tag " + tag.name + ": " + path_);
  }
  return DbfStatus::ok();
}

DbfStatus MdxFile::storeTag(int t, TagState* st) {
  const MdxTag& tag = tags_[std::size_t(t)];
  // The change counter is one byte and wraps from 255 to 0; together with root and page count it
  // is what cursors compare in refresh.
  st->counter = static_cast<std::uint8_t>(st->counter + 1);
  // The tag header is written before the file's page count, so a header block never claims fewer
  // pages than the ones its tree may reference.
  storeLe32(&st->header[mdx::kTagRoot], st->root);
  storeLe32(&st->header[mdx::kTagFilePages], pageCount_);
  st->header[mdx::kTagCounter] = st->counter;
  platform::Status ps = file_.writeAt(std::int64_t(tag.headerPage) * mdx::kPageSize,
                                      st->header.data(), st->header.size());
  if (!ps) return DbfStatus::fromPlatform(ps);
  // The same small buffer carries first the 4-byte page count, then the 3-byte update date.
  std::uint8_t h[16];
  storeLe32(h, pageCount_);
  ps = file_.writeAt(mdx::kPageCount, h, 4);
  if (!ps) return DbfStatus::fromPlatform(ps);
  putDate(h);
  return DbfStatus::fromPlatform(file_.writeAt(mdx::kUpdated, h, 3));
}

// Fills `node` from one block: keys in order, and pointers holding record numbers in a leaf or
// child pages in an interior node, which has one pointer more than keys.
DbfStatus MdxFile::readNode(int t, std::uint32_t page, MdxNode* node) {
  const MdxTag& tag = tags_[std::size_t(t)];
  auto corrupt = [&](const char* why) {
    return DbfStatus(DbfCode::kCorrupt, std::string(why) + " (page " + std::to_string(page) +
                                            ", tag " + tag.name + "): " + path_);
  };
  if (page < mdx::kHeaderPages || std::uint64_t(page) + mdx::kPagesPerBlock > filePages_) {
    return corrupt("index page outside the file");
  }
  std::uint8_t block[mdx::kBlockSize];
  std::size_t done = 0;
  platform::Status ps =
      file_.readAt(std::int64_t(page) * mdx::kPageSize, block, sizeof block, &done);
  if (!ps) return DbfStatus::fromPlatform(ps);
  if (done != sizeof block) return corrupt("index page cut short");
  const std::size_t group = std::size_t(tag.group);
  std::uint32_t n = loadLe32(block + mdx::kNodeCount);
  // A count that could not fit its entries into the block is refused before any entry is read.
  if (n > (mdx::kBlockSize - mdx::kNodeEntries) / group) return corrupt("too many keys in node");
  std::size_t extraAt = mdx::kNodeEntries + n * group;
  node->page = page;
  // A node is a leaf when the word after its last entry is 0 (or would lie beyond the block);
  // writeNode keeps that word 0 in leaves and a child page in interior nodes.
  node->leaf = extraAt + 4 > mdx::kBlockSize || loadLe32(block + extraAt) == 0;
  node->keys.resize(n);
  node->pointers.resize(node->leaf ? n : n + 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* e = block + mdx::kNodeEntries + i * group;
    node->pointers[i] = loadLe32(e);
    node->keys[i].assign(reinterpret_cast<const char*>(e + 4), std::size_t(tag.keyLength));
    // Pointers are never 0: record numbers start at 1 and pages at 4, and 0 is what marks the end
    // of a leaf.
    if (node->pointers[i] == 0) return corrupt("zero pointer in node");
  }
  if (!node->leaf) node->pointers[n] = loadLe32(block + extraAt);
  return DbfStatus::ok();
}

// Writes the whole block; an interior node needs 4 bytes more than a leaf with the same key count
// for its extra child pointer.
DbfStatus MdxFile::writeNode(int t, const MdxNode& node) {
  const MdxTag& tag = tags_[std::size_t(t)];
  const std::size_t group = std::size_t(tag.group);
  std::size_t n = node.keys.size();
  std::size_t need = mdx::kNodeEntries + n * group + (node.leaf ? 0 : 4);
  if (need > mdx::kBlockSize) {
    return DbfStatus(DbfCode::kInvalid, "index node overflow in " + path_);
  }
  // The block starts zeroed, so unused space, the leaf's trailing word and any bytes after a short
  // key are all 0.
  std::uint8_t block[mdx::kBlockSize] = {};
  storeLe32(block + mdx::kNodeCount, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* e = block + mdx::kNodeEntries + i * group;
    storeLe32(e, node.pointers[i]);
    std::memcpy(e + 4, node.keys[i].data(), std::min(node.keys[i].size(), std::size_t(tag.keyLength)));
  }
  if (!node.leaf) storeLe32(block + mdx::kNodeEntries + n * group, node.pointers[n]);
  return DbfStatus::fromPlatform(
      file_.writeAt(std::int64_t(node.page) * mdx::kPageSize, block, sizeof block));
}

// Hands out the next 2-page block at the end of the file. pageCount_ is shared by every tag, and
// filePages_ is raised with it so readNode accepts the page once it has been written.
std::uint32_t MdxFile::allocate(TagState* st) {
  (void)st;  // pages come from the file's one counter, whatever the tag
  std::uint32_t page = pageCount_;
  pageCount_ += mdx::kPagesPerBlock;
  filePages_ = std::max(filePages_, pageCount_);
  return page;
}

// Walks the left-most and right-most child pointers from the root down to the leaves and stores
// those leaf pages in the tag header; storeTag then writes them.
DbfStatus MdxFile::updateLeafBounds(int t, TagState* st) {
  std::uint32_t bounds[2] = {0, 0};
  for (int side = 0; side < 2; ++side) {
    std::uint32_t page = st->root;
    for (int depth = 0;; ++depth) {
      if (depth > kMaxDepth) return DbfStatus(DbfCode::kCorrupt, "index tree too deep: " + path_);
      MdxNode node;
      DbfStatus s = readNode(t, page, &node);
      if (!s) return s;
      if (node.leaf) break;
      page = side == 0 ? node.pointers.front() : node.pointers.back();
    }
    bounds[side] = page;
  }
  storeLe32(&st->header[mdx::kTagFirstLeaf], bounds[0]);
  storeLe32(&st->header[mdx::kTagLastLeaf], bounds[1]);
  return DbfStatus::ok();
}

// ---------------------------------------------------------------------------
// Changing the tree

DbfStatus MdxFile::insert(int t, std::string_view key, std::uint32_t recno) {
  // Keys must already be built to exactly the tag's length, and record number 0 is refused because
  // 0 marks the end of a leaf.
  const MdxTag& tag = tags_[std::size_t(t)];
  if (key.size() != std::size_t(tag.keyLength) || recno == 0) {
    return DbfStatus(DbfCode::kInvalid, "bad key for tag " + tag.name);
  }
  TagState st;
  DbfStatus s = loadTag(t, &st);
  if (!s) return s;
  // In a unique tag a key already present is left as it is and the call still succeeds: the first
  // record with that key keeps the only entry.
  if (tag.unique) {
    MdxCursor c;
    s = descendFirst(t, st, key, false, &c);
    if (!s && s.code() != DbfCode::kEof) return s;
    if (c.valid && compare(t, c.key, key) == 0) return DbfStatus::ok();
  }
  std::vector<MdxNode> path;
  std::vector<int> slots;
  std::uint32_t page = st.root;
  MdxNode node;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) return DbfStatus(DbfCode::kCorrupt, "index tree too deep: " + path_);
    s = readNode(t, page, &node);
    if (!s) return s;
    // First entry greater than the key: equal keys keep their order and
    // the new one goes after them.
    std::size_t j = 0;
    while (j < node.keys.size() && compare(t, node.keys[j], key) <= 0) ++j;
    // Insertion position j is after all equal keys, so entries with the same key stay in insertion
    // order.
    if (node.leaf) {
      node.keys.insert(node.keys.begin() + std::ptrdiff_t(j), std::string(key));
      node.pointers.insert(node.pointers.begin() + std::ptrdiff_t(j), recno);
      break;
    }
    // Interior key j bounds child j from above, so the child chosen is the first whose bound
    // exceeds the key, or the last pointer when none does. The path and chosen slots are kept for
    // the split step.
    page = node.pointers[j];
    path.push_back(std::move(node));
    slots.push_back(static_cast<int>(j));
  }
  return insertInto(t, &st, &path, &slots, std::move(node));
}

// Writes the changed leaf and, while a node is over its limit, splits it and pushes a separator
// into the parent taken from `path`, up to a new root if needed; then updates the tag header.
DbfStatus MdxFile::insertInto(int t, TagState* st, std::vector<MdxNode>* path,
                              std::vector<int>* slots, MdxNode node) {
  const MdxTag& tag = tags_[std::size_t(t)];
  bool split = false;
  DbfStatus s;
  for (;;) {
    // A leaf holds up to maxKeys keys; an interior node up to maxKeys-1 keys, that is maxKeys
    // child pointers, because of its extra trailing pointer.
    std::size_t limit = std::size_t(node.leaf ? tag.maxKeys : tag.maxKeys - 1);
    if (node.keys.size() <= limit) {
      s = writeNode(t, node);
      if (!s) return s;
      break;
    }
    split = true;
    MdxNode right;
    right.page = allocate(st);
    right.leaf = node.leaf;
    std::string up;
    std::size_t n = node.keys.size();
    if (node.leaf) {
      // With maxKeys 63 an overfull leaf has 64 keys: the left keeps 32, the right gets 32, and
      // the left's last key goes up as its upper bound.
      std::size_t keep = n / 2;
      right.keys.assign(node.keys.begin() + std::ptrdiff_t(keep), node.keys.end());
      right.pointers.assign(node.pointers.begin() + std::ptrdiff_t(keep), node.pointers.end());
      node.keys.resize(keep);
      node.pointers.resize(keep);
      up = node.keys.back();
    } else {
      // With maxKeys 63 an overfull interior node has 63 keys and 64 pointers; m = 31, so the left
      // keeps keys 0-30 and pointers 0-31, the right takes keys 32-62 and pointers 32-63, and key
      // 31 moves up.
      std::size_t m = n / 2;
      up = node.keys[m];
      right.keys.assign(node.keys.begin() + std::ptrdiff_t(m + 1), node.keys.end());
      right.pointers.assign(node.pointers.begin() + std::ptrdiff_t(m + 1), node.pointers.end());
      node.keys.resize(m);
      node.pointers.resize(m + 1);
    }
    // The new right node is written before anything refers to it.
    s = writeNode(t, right);
    if (!s) return s;
    s = writeNode(t, node);
    if (!s) return s;
    // When the root splits, a new root with one key and two children is made; st->root is written
    // to disk only by storeTag at the end.
    if (path->empty()) {
      MdxNode root;
      root.page = allocate(st);
      root.leaf = false;
      root.keys.push_back(up);
      root.pointers = {node.page, right.page};
      s = writeNode(t, root);
      if (!s) return s;
      st->root = root.page;
      break;
    }
    MdxNode parent = std::move(path->back());
    std::size_t j = std::size_t(slots->back());
    path->pop_back();
    slots->pop_back();
    // Slot j held the node that split: the right half takes it, inheriting the old bound at j, and
    // the left half goes in front with `up` as its new bound.
    parent.pointers[j] = right.page;
    parent.keys.insert(parent.keys.begin() + std::ptrdiff_t(j), up);
    parent.pointers.insert(parent.pointers.begin() + std::ptrdiff_t(j), node.page);
    node = std::move(parent);
  }
  // The tag now has at least one key; first and last leaf can move only when a split happened.
  st->header[mdx::kTagHasKeys] = 1;
  if (split) {
    s = updateLeafBounds(t, st);
    if (!s) return s;
  }
  return storeTag(t, st);
}

// Removes the one entry with exactly this key and record number.
DbfStatus MdxFile::remove(int t, std::string_view key, std::uint32_t recno) {
  const MdxTag& tag = tags_[std::size_t(t)];
  if (key.size() != std::size_t(tag.keyLength)) {
    return DbfStatus(DbfCode::kInvalid, "bad key for tag " + tag.name);
  }
  TagState st;
  DbfStatus s = loadTag(t, &st);
  if (!s) return s;
  MdxCursor c;
  s = descendFirst(t, st, key, false, &c);
  if (!s && s.code() != DbfCode::kEof) return s;
  // Equal keys can span several leaves, so the cursor steps forward across leaf boundaries until
  // it reaches the entry for this record or leaves the run of equal keys.
  while (c.valid && compare(t, c.key, key) == 0 && c.recno != recno) {
    ++c.positions.back();
    s = settleForward(&c);
    if (!s && s.code() != DbfCode::kEof) return s;
  }
  if (!c.valid || compare(t, c.key, key) != 0) {
    return DbfStatus(DbfCode::kNotFound, "no index entry for record " + std::to_string(recno) +
                                             " in tag " + tag.name + ": " + path_);
  }
  MdxNode leaf = std::move(c.nodes.back());
  std::size_t pos = std::size_t(c.positions.back());
  c.nodes.pop_back();
  c.positions.pop_back();
  leaf.keys.erase(leaf.keys.begin() + std::ptrdiff_t(pos));
  leaf.pointers.erase(leaf.pointers.begin() + std::ptrdiff_t(pos));
  // A leaf that keeps keys, or is the root itself, is just rewritten; an emptied root leaf marks
  // the tag as having no keys. An emptied leaf below the root must be unlinked from its parents
  // instead.
  if (!leaf.keys.empty() || c.nodes.empty()) {
    s = writeNode(t, leaf);
    if (!s) return s;
    if (c.nodes.empty() && leaf.keys.empty()) st.header[mdx::kTagHasKeys] = 0;
    return storeTag(t, &st);
  }
  // The emptied leaf's page is left unreferenced, and first or last leaf may change, so the bounds
  // are recomputed before the header is stored.
  s = removeEmpty(t, &st, &c.nodes, &c.positions);
  if (!s) return s;
  s = updateLeafBounds(t, &st);
  if (!s) return s;
  return storeTag(t, &st);
}

DbfStatus MdxFile::removeEmpty(int t, TagState* st, std::vector<MdxNode>* path,
                               std::vector<int>* slots) {
  // The child under the last path entry has become empty: take its pointer
  // out, and go on upward while that leaves a node without any pointer.
  DbfStatus s;
  for (;;) {
    MdxNode parent = std::move(path->back());
    std::size_t j = std::size_t(slots->back());
    path->pop_back();
    slots->pop_back();
    // Removing pointer j removes key j with it, since that key bounded only that child; the
    // remaining keys stay valid upper bounds of their children.
    if (j < parent.keys.size()) {
      parent.keys.erase(parent.keys.begin() + std::ptrdiff_t(j));
      parent.pointers.erase(parent.pointers.begin() + std::ptrdiff_t(j));
    } else {
      // The last pointer goes; the one before it takes its place and its key
      // (which only bounded that child from above) is dropped.
      parent.pointers.pop_back();
      if (!parent.keys.empty()) parent.keys.pop_back();
    }
    // A parent that still has a child is written and the upward pass stops; a parent left with
    // none is itself removed from its own parent on the next round.
    if (!parent.pointers.empty()) {
      s = writeNode(t, parent);
      if (!s) return s;
      break;
    }
    // At the root there is no parent to remove it from, so the root becomes an empty leaf in
    // place.
    if (path->empty()) {  // the root lost its last child: the tag is empty
      parent.leaf = true;
      parent.keys.clear();
      s = writeNode(t, parent);
      if (!s) return s;
      st->header[mdx::kTagHasKeys] = 0;
      break;
    }
  }
  // A root with a single child and no key is replaced by that child.
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    MdxNode root;
    s = readNode(t, st->root, &root);
    if (!s) return s;
    if (root.leaf || !root.keys.empty()) break;
    // Each pass moves the root one level down while it has a single child and no key, up to
    // kMaxDepth levels; the new root is stored by the caller through storeTag.
    st->root = root.pointers.front();
  }
  return DbfStatus::ok();
}

// Replaces the tag's tree with one built bottom-up from `entries`, which need not be sorted: full
// leaves first, then as few interior levels as fit, each written once.
DbfStatus MdxFile::build(int t, std::vector<MdxEntry> entries) {
  const MdxTag& tag = tags_[std::size_t(t)];
  for (const MdxEntry& e : entries) {
    if (e.key.size() != std::size_t(tag.keyLength) || e.recno == 0) {
      return DbfStatus(DbfCode::kInvalid, "bad key for tag " + tag.name);
    }
  }
  // Ties on key are ordered by record number, so equal keys come out in record order.
  std::stable_sort(entries.begin(), entries.end(), [&](const MdxEntry& a, const MdxEntry& b) {
    int r = compare(t, a.key, b.key);
    return r != 0 ? r < 0 : a.recno < b.recno;
  });
  if (tag.unique) {
    // After the sort equal keys are adjacent and std::unique keeps the first of each run, which is
    // the lowest record number.
    auto last = std::unique(entries.begin(), entries.end(), [&](const MdxEntry& a, const MdxEntry& b) {
      return compare(t, a.key, b.key) == 0;
    });
    entries.erase(last, entries.end());
  }
  TagState st;
  DbfStatus s = loadTag(t, &st, false);  // the old tree is not needed, and may be damaged
  if (!s) return s;
  // A file holding only this tag is rewritten from the block after the tag
  // header; otherwise the new tree goes after everything present.
  bool truncate = tags_.size() == 1 && tag.headerPage == mdx::kHeaderPages;
  // Pages count up from `start` in the order nodes are made, so every child gets its page before
  // its parent; old tree pages of a shared file are left in place and not reused.
  std::uint32_t start = truncate ? mdx::kHeaderPages + mdx::kPagesPerBlock : pageCount_;

  std::vector<MdxNode> nodes;
  std::vector<std::pair<std::uint32_t, std::string>> level;  // (page, last key)
  auto nextPage = [&]() {
    return start + static_cast<std::uint32_t>(nodes.size()) * mdx::kPagesPerBlock;
  };
  const std::size_t perLeaf = std::size_t(tag.maxKeys);
  // With maxKeys 63 and 150 entries, (150+62)/63 = 3 leaves hold 63, 63 and 24; no entries still
  // give one empty leaf, which becomes the root.
  std::size_t leafCount = std::max<std::size_t>(1, (entries.size() + perLeaf - 1) / perLeaf);
  for (std::size_t i = 0; i < leafCount; ++i) {
    MdxNode leaf;
    leaf.page = nextPage();
    std::size_t from = i * perLeaf;
    std::size_t to = std::min(entries.size(), from + perLeaf);
    for (std::size_t k = from; k < to; ++k) {
      leaf.keys.push_back(std::move(entries[k].key));
      leaf.pointers.push_back(entries[k].recno);
    }
    // Each level records its node pages with their last key, which becomes the separator for that
    // node in the level above.
    level.emplace_back(leaf.page, leaf.keys.empty() ? std::string() : leaf.keys.back());
    nodes.push_back(std::move(leaf));
  }
  const std::uint32_t firstLeaf = level.front().first;
  const std::uint32_t lastLeaf = level.back().first;
  const std::size_t perNode = std::size_t(tag.maxKeys);  // children of a full interior node
  // Levels are grouped until one node remains, at most maxKeys children per node so that
  // insertInto's interior limit of maxKeys-1 keys holds; 3 leaves give a single root with 3
  // pointers and 2 keys.
  while (level.size() > 1) {
    std::size_t count = (level.size() + perNode - 1) / perNode;
    std::vector<std::pair<std::uint32_t, std::string>> upper;
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Children are spread evenly: 130 nodes with 63 per parent need 3 parents taking 44, 43 and
      // 43.
      std::size_t take = level.size() / count + (i < level.size() % count ? 1 : 0);
      MdxNode node;
      node.page = nextPage();
      node.leaf = false;
      for (std::size_t k = from; k < from + take; ++k) {
        node.pointers.push_back(level[k].first);
        // Every child but the last gets its last key as separator; the last child's bound is
        // carried up to the next level instead.
        if (k + 1 < from + take) node.keys.push_back(level[k].second);
      }
      upper.emplace_back(node.page, level[from + take - 1].second);
      from += take;
      nodes.push_back(std::move(node));
    }
    level = std::move(upper);
  }
  // The file's page count moves past the last node built before any node is written, so readNode's
  // range check accepts them.
  pageCount_ = nextPage();
  filePages_ = std::max(filePages_, pageCount_);
  for (const MdxNode& node : nodes) {
    s = writeNode(t, node);
    if (!s) return s;
  }
  if (truncate) {
    // Only when this tag's tree was rewritten from page 6 is the file cut to the new tree's end,
    // dropping old pages.
    platform::Status ps = file_.resize(std::int64_t(pageCount_) * mdx::kPageSize);
    if (!ps) return DbfStatus::fromPlatform(ps);
    filePages_ = pageCount_;
  }
  st.root = level.front().first;
  // The first node built is the first leaf; it is empty only when there were no entries.
  st.header[mdx::kTagHasKeys] = nodes.front().keys.empty() ? 0 : 1;
  storeLe32(&st.header[mdx::kTagFirstLeaf], firstLeaf);
  storeLe32(&st.header[mdx::kTagLastLeaf], lastLeaf);
  return storeTag(t, &st);
}

// ---------------------------------------------------------------------------
// Checking

DbfStatus MdxFile::walk(int t, std::vector<MdxEntry>* out) {
  // Collects every entry in tree order into `out` while checking the structure; any fault found
  // yields kCorrupt.
  out->clear();
  TagState st;
  DbfStatus s = loadTag(t, &st);
  if (!s) return s;
  // One flag per page catches a page reached twice, which also stops a cycle.
  std::vector<bool> visited(filePages_ + 1, false);
  int leafDepth = -1;
  s = walkNode(t, st.root, 0, &leafDepth, &visited, out, nullptr);
  if (!s) return s;
  // walkNode checks keys only against their parents' bounds, so the overall order of the collected
  // leaf entries is checked here.
  for (std::size_t i = 1; i < out->size(); ++i) {
    if (compare(t, (*out)[i - 1].key, (*out)[i].key) > 0) {
      return DbfStatus(DbfCode::kCorrupt, "keys out of order in tag " + tags_[std::size_t(t)].name +
                                              ": " + path_);
    }
  }
  return DbfStatus::ok();
}

// Checks one node and recurses into its children: depth limit, no page reused, all keys within the
// bound passed down, and all leaves at one depth.
DbfStatus MdxFile::walkNode(int t, std::uint32_t page, int depth, int* leafDepth,
                            std::vector<bool>* visited, std::vector<MdxEntry>* out,
                            const std::string* bound) {
  auto corrupt = [&](const std::string& why) {
    return DbfStatus(DbfCode::kCorrupt, why + " (page " + std::to_string(page) + ", tag " +
                                            tags_[std::size_t(t)].name + "): " + path_);
  };
  if (depth > kMaxDepth) return corrupt("index tree too deep");
  // A page number at or beyond filePages_ falls outside `visited` and is refused here before
  // readNode is reached.
  if (page >= visited->size() || (*visited)[page]) return corrupt("index page used twice");
  (*visited)[page] = true;
  MdxNode node;
  DbfStatus s = readNode(t, page, &node);
  if (!s) return s;
  for (const std::string& key : node.keys) {
    if (bound != nullptr && compare(t, key, *bound) > 0) {
      return corrupt("key beyond its parent's bound");
    }
  }
  if (node.leaf) {
    if (*leafDepth < 0) *leafDepth = depth;
    if (*leafDepth != depth) return corrupt("leaves at different depths");
    for (std::size_t i = 0; i < node.keys.size(); ++i) {
      out->push_back(MdxEntry{node.keys[i], node.pointers[i]});
    }
    return DbfStatus::ok();
  }
  for (std::size_t j = 0; j < node.pointers.size(); ++j) {
    // Child j is bounded by key j; the last child has no key of its own and inherits the parent's
    // bound, which is null for the root's right-most path.
    const std::string* childBound = j < node.keys.size() ? &node.keys[j] : bound;
    s = walkNode(t, node.pointers[j], depth + 1, leafDepth, visited, out, childBound);
    if (!s) return s;
  }
  return DbfStatus::ok();
}

// ---------------------------------------------------------------------------
// Cursors

void MdxFile::setCursorEntry(MdxCursor* c) {
  // The cursor keeps a copy of its current key and record number, which refresh later uses to find
  // the entry again.
  const MdxNode& leaf = c->nodes.back();
  std::size_t pos = std::size_t(c->positions.back());
  c->key = leaf.keys[pos];
  c->recno = leaf.pointers[pos];
  c->valid = true;
}

// Moves from the cursor's position to the nearest entry at or after it: an interior position is a
// pointer index and leads down to the left-most leaf of that child, and a position past a leaf's
// end climbs to the next unused pointer of an ancestor.
DbfStatus MdxFile::settleForward(MdxCursor* c) {
  for (;;) {
    if (c->nodes.size() > std::size_t(kMaxDepth)) {
      c->valid = false;
      return DbfStatus(DbfCode::kCorrupt, "index tree too deep: " + path_);
    }
    const MdxNode& bottom = c->nodes.back();
    // A leaf position inside the leaf is a real entry; this is the only way out with status ok.
    if (bottom.leaf && std::size_t(c->positions.back()) < bottom.keys.size()) {
      setCursorEntry(c);
      return DbfStatus::ok();
    }
    if (!bottom.leaf) {  // descend to the left-most leaf of the chosen child
      MdxNode child;
      DbfStatus s = readNode(c->tag, bottom.pointers[std::size_t(c->positions.back())], &child);
      if (!s) {
        c->valid = false;
        return s;
      }
      c->nodes.push_back(std::move(child));
      c->positions.push_back(0);
      continue;
    }
    // Past the end of this leaf: climb to the next child pointer.
    c->nodes.pop_back();
    c->positions.pop_back();
    // Ancestors whose current pointer is their last have no later child and are dropped as well;
    // an empty path means the cursor was past the last entry.
    while (!c->nodes.empty() &&
           std::size_t(c->positions.back()) + 1 >= c->nodes.back().pointers.size()) {
      c->nodes.pop_back();
      c->positions.pop_back();
    }
    if (c->nodes.empty()) {
      c->valid = false;
      return DbfStatus(DbfCode::kEof, "end of tag");
    }
    ++c->positions.back();
  }
}

// Mirror of settleForward: positions below 0 mean before the start of a node, interior positions
// lead down to the right-most leaf of that child, and running off the front climbs to the previous
// pointer.
DbfStatus MdxFile::settleBackward(MdxCursor* c) {
  for (;;) {
    if (c->nodes.size() > std::size_t(kMaxDepth)) {
      c->valid = false;
      return DbfStatus(DbfCode::kCorrupt, "index tree too deep: " + path_);
    }
    const MdxNode& bottom = c->nodes.back();
    int pos = c->positions.back();
    if (bottom.leaf && pos >= 0 && std::size_t(pos) < bottom.keys.size()) {
      setCursorEntry(c);
      return DbfStatus::ok();
    }
    if (!bottom.leaf && pos >= 0) {  // descend to the right-most leaf of the chosen child
      MdxNode child;
      DbfStatus s = readNode(c->tag, bottom.pointers[std::size_t(pos)], &child);
      if (!s) {
        c->valid = false;
        return s;
      }
      // Entering a child starts at its last entry in a leaf or its last pointer in an interior
      // node.
      int last = child.leaf ? static_cast<int>(child.keys.size()) - 1
                            : static_cast<int>(child.pointers.size()) - 1;
      c->nodes.push_back(std::move(child));
      c->positions.push_back(last);
      continue;
    }
    c->nodes.pop_back();
    c->positions.pop_back();
    // Ancestors already at their first pointer have no earlier child; an empty path means the
    // cursor was before the first entry.
    while (!c->nodes.empty() && c->positions.back() <= 0) {
      c->nodes.pop_back();
      c->positions.pop_back();
    }
    if (c->nodes.empty()) {
      c->valid = false;
      return DbfStatus(DbfCode::kBof, "beginning of tag");
    }
    --c->positions.back();
  }
}

// Positions `c` on the first entry whose key is not less than `text` (by prefix when `prefix`),
// recording root, counter and page count for refresh; kEof with c->valid false when every key is
// smaller.
DbfStatus MdxFile::descendFirst(int t, const TagState& st, std::string_view text, bool prefix,
                                MdxCursor* c) {
  c->tag = t;
  c->valid = false;
  c->nodes.clear();
  c->positions.clear();
  c->root = st.root;
  c->counter = st.counter;
  c->pages = pageCount_;
  std::uint32_t page = st.root;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) return DbfStatus(DbfCode::kCorrupt, "index tree too deep: " + path_);
    MdxNode node;
    DbfStatus s = readNode(t, page, &node);
    if (!s) return s;
    // j is the first key not below the text; in an interior node that selects the first child
    // whose upper bound is not below it.
    std::size_t j = 0;
    while (j < node.keys.size() &&
           (prefix ? comparePrefix(t, node.keys[j], text) : compare(t, node.keys[j], text)) < 0) {
      ++j;
    }
    bool leaf = node.leaf;
    if (!leaf) page = node.pointers[j];
    c->nodes.push_back(std::move(node));
    c->positions.push_back(static_cast<int>(j));
    if (leaf) break;
  }
  // Interior keys may be stale upper bounds after removals, so the first
  // key not below the text may lie in a later leaf.
  for (;;) {
    // Each entry still below the text is skipped by advancing and settling again; settleForward's
    // kEof or error ends the loop with that status.
    DbfStatus s = settleForward(c);
    if (!s || (prefix ? comparePrefix(t, c->key, text) : compare(t, c->key, text)) >= 0) return s;
    ++c->positions.back();
  }
}

// Starts at pointer 0 or at the last pointer or key of the root and lets settleForward or
// settleBackward go down to the first or last entry. An empty root leaf gives position 0 or -1, so
// an empty tag yields kEof or kBof.
DbfStatus MdxFile::edge(int t, bool leftmost, MdxCursor* c) {
  TagState st;
  DbfStatus s = loadTag(t, &st);
  if (!s) return s;
  c->tag = t;
  c->valid = false;
  c->nodes.clear();
  c->positions.clear();
  c->root = st.root;
  c->counter = st.counter;
  c->pages = pageCount_;
  MdxNode root;
  s = readNode(t, st.root, &root);
  if (!s) return s;
  int pos = leftmost ? 0
            : root.leaf ? static_cast<int>(root.keys.size()) - 1
                        : static_cast<int>(root.pointers.size()) - 1;
  c->nodes.push_back(std::move(root));
  c->positions.push_back(pos);
  return leftmost ? settleForward(c) : settleBackward(c);
}

DbfStatus MdxFile::first(int t, MdxCursor* c) { return edge(t, true, c); }
DbfStatus MdxFile::last(int t, MdxCursor* c) { return edge(t, false, c); }

// The cursor is left on the first entry at or after the text even when `found` is false, so a
// caller can continue from the next larger key; kEof is returned when no such entry exists.
DbfStatus MdxFile::seek(int t, std::string_view text, MdxCursor* c, bool* found) {
  *found = false;
  const MdxTag& tag = tags_[std::size_t(t)];
  TagState st;
  DbfStatus s = loadTag(t, &st);
  if (!s) return s;
  std::string probe;
  bool impossible = false;
  // Only text tags match by prefix; numeric and date seeks need an equal key.
  bool prefix = tag.key.type == 'C';
  if (tag.key.type == 'N') {
    // A text that is no number is still turned into the key of 0 so the cursor can be placed, but
    // it is marked as unable to match.
    if (!encodeNumericKey(text, &probe)) {
      encodeNumericKey("", &probe);
      impossible = true;
    }
  } else if (tag.key.type == 'D') {
    // A text that is no date must not find the rows with a blank date.
    impossible = !encodeDateKey(text, &probe);
  } else {
    // Text shorter than the key stays short and matches by prefix; with a 10-byte key, "ABCDEFGHIJ
    // " is cut to 10 bytes and can match, while "ABCDEFGHIJK" cannot.
    probe.assign(text);
    if (probe.size() > std::size_t(tag.keyLength)) {
      // Keys are blank-padded to their length: a longer text can only match
      // when what lies beyond the length is blank.
      impossible = probe.find_first_not_of(' ', std::size_t(tag.keyLength)) != std::string::npos;
      probe.resize(std::size_t(tag.keyLength));
    }
  }
  // The search runs even for an impossible text so the cursor still lands where that text would
  // sort.
  s = descendFirst(t, st, probe, prefix, c);
  if (!s) return s;
  *found = !impossible &&
           (prefix ? comparePrefix(t, c->key, probe) : compare(t, c->key, probe)) == 0;
  return DbfStatus::ok();
}

// Finds the exact entry for key and record number by scanning the run of equal keys from the first
// one; kNotFound when the run ends, the tag ends or no key equals.
DbfStatus MdxFile::locate(int t, std::string_view key, std::uint32_t recno, MdxCursor* c) {
  TagState st;
  DbfStatus s = loadTag(t, &st);
  if (!s) return s;
  s = descendFirst(t, st, key, false, c);
  while (s && compare(t, c->key, key) == 0) {
    if (c->recno == recno) return DbfStatus::ok();
    ++c->positions.back();
    s = settleForward(c);
  }
  if (!s && s.code() != DbfCode::kEof) return s;
  return DbfStatus(DbfCode::kNotFound, "entry not in tag");
}

// Makes the cursor's saved path usable after other writes. Unchanged root, counter and page count
// mean the path is current. Otherwise the same entry is searched again, and if it is gone the
// cursor moves to the first entry not below its key with `exact` set false.
DbfStatus MdxFile::refresh(MdxCursor* c, bool* exact) {
  *exact = true;
  TagState st;
  DbfStatus s = loadTag(c->tag, &st);
  if (!s) return s;
  if (st.root == c->root && st.counter == c->counter && pageCount_ == c->pages) {
    return DbfStatus::ok();
  }
  // The tag changed since the path was read: find the entry again.
  std::string key = c->key;
  std::uint32_t recno = c->recno;
  s = locate(c->tag, key, recno, c);
  if (s) return s;
  if (s.code() != DbfCode::kNotFound) return s;
  *exact = false;
  // kEof here leaves the cursor invalid and still returns ok; next and prev then act on c->valid.
  s = descendFirst(c->tag, st, key, false, c);
  if (!s && s.code() != DbfCode::kEof) return s;
  return DbfStatus::ok();
}

// Advances to the entry after the current one, re-finding the current entry first if the tag
// changed.
DbfStatus MdxFile::next(MdxCursor* c) {
  if (!c->valid) return DbfStatus(DbfCode::kEof, "end of tag");
  bool exact = true;
  DbfStatus s = refresh(c, &exact);
  if (!s) return s;
  // When the entry was removed the cursor already stands on its successor, so it is not advanced
  // again.
  if (!exact) return c->valid ? DbfStatus::ok() : DbfStatus(DbfCode::kEof, "end of tag");
  ++c->positions.back();
  return settleForward(c);
}

// Steps back from the current entry; when the old entry was removed the cursor stands on its
// successor, so one step back reaches the entry before the removed key.
DbfStatus MdxFile::prev(MdxCursor* c) {
  if (!c->valid) return DbfStatus(DbfCode::kBof, "beginning of tag");
  bool exact = true;
  DbfStatus s = refresh(c, &exact);
  if (!s) return s;
  // With no entry at or after the removed key, the entry before it is the last of the tag.
  if (!exact && !c->valid) return last(c->tag, c);
  --c->positions.back();
  return settleBackward(c);
}

}  // namespace morv::dbf
