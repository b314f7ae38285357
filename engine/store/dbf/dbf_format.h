// On-disk layout of the dBASE files the store keeps: the table (.dbf), its
// memo file (.dbt) and the multiple-index files (.mdx).  Every offset and
// width of these formats is named here and nowhere else; the byte helpers
// read and write little-endian integers whatever the host order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace morv::dbf {

// Little-endian helpers: loadLe16/loadLe32/storeLe16/storeLe32 of mapping/bytes.h.

// ---------------------------------------------------------------------------
// Table file (.dbf)
//
//   OFFSET  SIZE  MEANING
//   0       1     version: 0x03 no memo, 0x83 with a dBASE III memo file,
//                 0x8B with a dBASE IV memo file
//   1       3     date of last update: year-1900, month, day
//   4       4     number of records, deleted ones included
//   8       2     header length: 32 + 32 * fields + 1
//   10      2     record length: 1 (deletion flag) + sum of field widths
//   14      1     incomplete-transaction flag (written 0)
//   15      1     encryption flag (tables with 1 are refused)
//   28      1     production index flag (written 0: every index is opened by name)
//   29      1     language driver (code page of the text)
//   32      32*n  field descriptors, then 0x0D
//   H       R*N   records; after the last one the end-of-file byte 0x1A
// ---------------------------------------------------------------------------
namespace table {
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kDate = 1;
inline constexpr std::size_t kRecordCount = 4;
inline constexpr std::size_t kHeaderLength = 8;
inline constexpr std::size_t kRecordLength = 10;
inline constexpr std::size_t kEncrypted = 15;
inline constexpr std::size_t kProductionIndex = 28;
inline constexpr std::size_t kLanguage = 29;

inline constexpr std::uint8_t kVersionPlain = 0x03;
inline constexpr std::uint8_t kVersionMemo3 = 0x83;
inline constexpr std::uint8_t kVersionMemo4 = 0x8B;
inline constexpr std::uint8_t kLanguageCp1252 = 0x03;

inline constexpr std::uint8_t kHeaderEnd = 0x0D;
inline constexpr std::uint8_t kEndOfFile = 0x1A;
inline constexpr char kActive = ' ';
inline constexpr char kDeleted = '*';

// Field descriptor (32 bytes each, from offset 32).
//   0   11  name, NUL-padded (at most 10 characters)
//   11  1   type letter C N M D L F
//   16  1   width in bytes
//   17  1   decimals
//   31  1   production-index field flag (written 0)
inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr std::size_t kFieldName = 0;
inline constexpr std::size_t kFieldNameSize = 11;
inline constexpr std::size_t kMaxFieldName = 10;
inline constexpr std::size_t kFieldType = 11;
inline constexpr std::size_t kFieldWidth = 16;
inline constexpr std::size_t kFieldDecimals = 17;

// The header length and record length are 16-bit: these are the hard limits.
inline constexpr std::size_t kMaxFields = (0xFFFF - kHeaderSize - 1) / kDescriptorSize;
inline constexpr std::size_t kMaxRecordLength = 0xFFFF;
inline constexpr int kMaxCharWidth = 254;
inline constexpr int kMaxNumericWidth = 20;
inline constexpr int kMemoWidth = 10;

// Lock offsets of the dBASE IV convention: one byte far beyond the data, so
// that readers are never blocked.
inline constexpr std::int64_t kLockBase = 0xEFFFFFFE;   // header lock; record k at base - k
inline constexpr std::int64_t kLockAppend = 0xEFFFFFFF;
inline constexpr std::int64_t kLockTableStart = 0x40000000;
inline constexpr std::int64_t kLockTableLength = 0xB0000000;
}  // namespace table

// ---------------------------------------------------------------------------
// Memo file (.dbt), 512-byte blocks; block 0 is the header.
//
//   OFFSET  SIZE  MEANING (header block)
//   0       4     next free block (memos are always appended there)
//   8       8     dBASE IV only: table base name
//   16      1     dBASE III: 0x03
//   18      2     dBASE IV: 02 01
//   20      2     dBASE IV: block size in bytes
//
// dBASE III memo: text, then 1A 1A, padded to the block.
// dBASE IV memo:  FF FF 08 00, u32 length including these 8 bytes, text.
// ---------------------------------------------------------------------------
namespace memo {
inline constexpr std::uint32_t kBlockSize = 512;
inline constexpr std::size_t kNextBlock = 0;
inline constexpr std::size_t kName4 = 8;
inline constexpr std::size_t kName4Size = 8;
inline constexpr std::size_t kVersion3 = 16;
inline constexpr std::size_t kMark4 = 18;
inline constexpr std::size_t kBlockSize4 = 20;
inline constexpr std::uint8_t kVersion3Byte = 0x03;
inline constexpr std::uint8_t kTerminator = 0x1A;
inline constexpr std::size_t kBlockHeader4 = 8;
inline constexpr std::size_t kLength4 = 4;
// Longest memo read back; anything claiming more is treated as damage.
inline constexpr std::uint32_t kMaxMemo = 64u * 1024 * 1024;
inline constexpr std::int64_t kLock = 0xEFFFFFFE;
}  // namespace memo

// ---------------------------------------------------------------------------
// Multiple-index file (.mdx): 512-byte pages, 1024-byte blocks (2 pages).
// Every pointer is a page number.
//
// File header (page 0):
//   OFFSET  SIZE  MEANING
//   0       1     version 2
//   1       3     creation date
//   4       16    table base name, NUL-padded
//   20      2     pages per block (2)
//   22      2     block size in bytes (1024)
//   24      1     production flag (written 0)
//   25      1     tag slots (48)
//   26      1     tag entry length (32)
//   28      2     tags in use
//   31      1     language driver
//   32      4     pages in the file = next page to allocate
//   36      4     first free page (written 0: pages are never reused)
//   44      3     date of last update
//   47      1     this engine's "update in progress" mark: set before an
//                 update of the table and its keys starts, cleared when it
//                 is complete, so that an update cut short is found on open
//   529     1     0x01 (written by every known writer)
//   544     32*47 tag table
//
// Tag table entry (32 bytes):
//   0  4  page of the tag header     4  11  tag name
//   15 1  0x10                        19  1  0x02      20  1  key type
//
// Tag header block:
//   0   4    root page
//   4   4    pages in the file
//   8   1    flags: 0x10, +0x08 descending, +0x40 unique
//   9   1    key type C / N / D
//   12  2    key length
//   14  2    maximum keys per node
//   18  2    group length (entry size)
//   20  1    change counter
//   23  1    unique flag
//   24  220  key expression, NUL-terminated
//   245 1    filter present
//   246 1    tag has keys
//   248 4    left-most leaf page     252 4  right-most leaf page
//   257 3    tag date                480 1  0x01 (single-field key)
//   762 220  filter expression, NUL-terminated
//
// Node block: u32 key count, u32 (0), entries of `group` bytes (u32 record
// number in leaves / child page in interior nodes, then the key); interior
// nodes keep one more child pointer after the last entry, leaves keep 0 there.
// ---------------------------------------------------------------------------
namespace mdx {
inline constexpr std::uint32_t kPageSize = 512;
inline constexpr std::uint32_t kBlockSize = 1024;
inline constexpr std::uint32_t kPagesPerBlock = 2;
inline constexpr std::uint32_t kHeaderPages = 4;      // file header + tag table
inline constexpr std::uint32_t kHeaderBytes = kHeaderPages * kPageSize;

inline constexpr std::size_t kVersion = 0;
inline constexpr std::uint8_t kVersionByte = 2;
inline constexpr std::size_t kCreated = 1;
inline constexpr std::size_t kTableName = 4;
inline constexpr std::size_t kTableNameSize = 16;
inline constexpr std::size_t kBlockPages = 20;
inline constexpr std::size_t kBlockBytes = 22;
inline constexpr std::size_t kProduction = 24;
inline constexpr std::size_t kTagSlots = 25;
inline constexpr std::size_t kTagEntryLength = 26;
inline constexpr std::size_t kTagsInUse = 28;
inline constexpr std::size_t kLanguage = 31;
inline constexpr std::size_t kPageCount = 32;
inline constexpr std::size_t kFreePage = 36;
inline constexpr std::size_t kUpdated = 44;
inline constexpr std::size_t kUpdateMark = 47;
inline constexpr std::size_t kPseudoEntryByte = 529;
inline constexpr std::size_t kTagTable = 544;
inline constexpr std::size_t kTagEntrySize = 32;
inline constexpr std::size_t kMaxTags = 47;

inline constexpr std::size_t kEntryHeaderPage = 0;
inline constexpr std::size_t kEntryName = 4;
inline constexpr std::size_t kEntryNameSize = 11;
inline constexpr std::size_t kMaxTagName = 10;
inline constexpr std::size_t kEntryKeyFormat = 15;
inline constexpr std::size_t kEntryReserved = 19;
inline constexpr std::size_t kEntryKeyType = 20;

inline constexpr std::size_t kTagRoot = 0;
inline constexpr std::size_t kTagFilePages = 4;
inline constexpr std::size_t kTagFlags = 8;
inline constexpr std::size_t kTagKeyType = 9;
inline constexpr std::size_t kTagKeyLength = 12;
inline constexpr std::size_t kTagMaxKeys = 14;
inline constexpr std::size_t kTagGroup = 18;
inline constexpr std::size_t kTagCounter = 20;
inline constexpr std::size_t kTagUnique = 23;
inline constexpr std::size_t kTagExpression = 24;
inline constexpr std::size_t kTagExpressionSize = 220;
inline constexpr std::size_t kTagHasFilter = 245;
inline constexpr std::size_t kTagHasKeys = 246;
inline constexpr std::size_t kTagFirstLeaf = 248;
inline constexpr std::size_t kTagLastLeaf = 252;
inline constexpr std::size_t kTagDate = 257;
inline constexpr std::size_t kTagSingleField = 480;
inline constexpr std::size_t kTagFilter = 762;
inline constexpr std::size_t kTagFilterSize = 220;

inline constexpr std::uint8_t kFlagBase = 0x10;
inline constexpr std::uint8_t kFlagDescending = 0x08;
inline constexpr std::uint8_t kFlagUnique = 0x40;

inline constexpr std::size_t kNodeCount = 0;
inline constexpr std::size_t kNodeEntries = 8;
inline constexpr std::size_t kNodeOverhead = 12;      // count, reserved, extra pointer
inline constexpr std::size_t kMaxKeyLength = 100;
inline constexpr std::int64_t kLock = 0xEFFFFFFE;
}  // namespace mdx

}  // namespace morv::dbf
