// Rule lists: the compiled form of a field's rules or conditions, and the
// plain-text rule source the editor keeps per field.
//
//   list:  OFFSET 0  u32 byte length L (140 x entries); 4.. entries
//   entry: OFFSET 0  key (40, NUL-terminated unless it fills the field)
//          OFFSET 40 value (100, NUL-terminated, at most 99 bytes)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mapping/diagnostics.h"
#include "mapping/layout.h"

namespace morv {

struct RuleEntry {
  std::string key;    // at most 40 bytes, no NUL
  std::string value;  // stored value bytes (at most 99), or kEmptyMarker

  // The value as the engine sees it: up to the first NUL (so the empty
  // marker reads as an empty text).
  std::string_view text() const;
};

struct RuleList {
  std::vector<RuleEntry> entries;  // entries before the first empty key
  // True when the stored list went on with an entry whose key is empty
  // (which ends the list for every reader).
  bool endsWithEmptyKey = false;

  bool empty() const { return entries.empty(); }
  // The first entry whose key equals `key` without regard to case.
  const RuleEntry* find(std::string_view key) const;
};

// The 140 bytes of one entry.
std::string encodeRuleEntry(const RuleEntry& entry);
// A whole list block: length word and entries (the empty-key terminator
// included when `endsWithEmptyKey`).  At most 85 entries are written.
std::string encodeRuleList(const RuleList& list);

// Reads the list whose length word is at `offset` of a rule or condition
// file held in memory.  Offset 0 means no list.  An offset or length past
// the end of the file gives what could be read and a diagnostic; reading
// stops at the count, at a short entry or at an empty key.
RuleList readRuleList(std::string_view file, std::uint32_t offset, MappingDiagnostics* diag);

// The same, reading the list straight from a rule or condition file on disk
// (the engine keeps no copy of the lists).  Returns false when the file
// cannot be opened; `out` is then empty.
bool readRuleListFromFile(std::string_view path, std::uint32_t offset, RuleList* out,
                          MappingDiagnostics* diag);

// Compiles a rule source (lines ended by CR LF or LF) into a list:
//  - the line is cut at its first "="; a line without "=" or ending in it
//    is a key without value;
//  - a key with a value goes through character notation and is cut to 39
//    bytes; a key without value is kept as it stands, cut to 40 bytes;
//  - the value goes through character notation and is cut to 99 bytes;
//  - an empty line gives the empty-key entry that ends the list, and the
//    compile stops there;
//  - after 85 entries the rest is ignored.
RuleList compileRuleSource(std::string_view source);

// Writes a list back as source text: "key=value" or the key alone, each line
// ended by CR LF, values (and keys that have values) in character notation.
// An empty-key terminator becomes an empty line.
std::string ruleListToSource(const RuleList& list);

}  // namespace morv
