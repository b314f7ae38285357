// What kind of file a path names when a mapping is expected: a binary
// mapping, the mapping's text form (which must be built first), or
// something else.  Both the engine and morvmap ask this before they read a
// mapping, so that a wrong file gets a clear message instead of being read
// as a mapping full of zeros.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

enum class MappingFileKind {
  kMapping,     // long enough for a mapping header, and binary
  kMissing,     // no file at the path
  kUnreadable,  // the file exists but cannot be read
  kEmpty,       // a file of 0 bytes
  kText,        // the text form of morvmap (sections such as [mapping], [field ...])
  kNotMapping,  // anything else
};

// Looks at the first bytes of the file at `path` (at most one header's
// worth) and its size.
MappingFileKind classifyMappingFile(std::string_view path);

// The same for bytes already read (`size` is the whole file's size).
MappingFileKind classifyMappingBytes(std::string_view head, std::int64_t size);

// A sentence for the kinds that are not a mapping ("" for kMapping), naming
// `path`; for the text form it says to run "morvmap build".
std::string mappingKindMessage(MappingFileKind kind, std::string_view path);

}  // namespace morv
