// The per-field output writers: the prefix writer puts in front of a value
// what the output format needs (HL7 separators up to the field's position, a
// name and separator, an opening delimiter, an XML segment tag and element),
// the value writer writes the value with its width and what closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/output/output_file.h"
#include "engine/output/output_position.h"
#include "mapping/settings_blocks.h"

namespace morv {

struct MappingContext;

// The settings the writers use, taken once per conversion from the working
// format block of the active input set and from the run flags.
struct WriterSettings {
  int format = kFormatHl7;
  char fieldSeparator = '|';
  char componentSeparator = '^';
  char subComponentSeparator = '~';
  std::string encoding = "|^~\\&";  // what follows "MSH" in an MSH segment
  std::string nameValueSeparator;   // format 1
  std::string delimitedOpen, delimitedSeparator, delimitedClose;  // format 2
  bool padDelimited = false;        // format 2 values padded to their width
  bool padTemplate = false;         // format 5 values padded to their width
  bool xmlSegmentTags = false;      // format 3: elements grouped by HL7 segment
  bool xmlEmptyShort = false;       // format 3: an empty field as "<T  />"
  bool xmlEmptyLong = false;        // format 3: an empty field as "<T></T>"
  bool crlf = false;                // HL7LINESEPARATECRLF
  bool noObxCounter = false;        // COUNTERFORHL7SEGMENT_1 "NO"
  // The value of variable VV_n (1 to 15) for name-value output names;
  // false when the variable is unknown (the name then keeps its text).
  std::function<bool(int n, std::string* value)> variable;

  std::string_view segmentEnd() const { return crlf ? std::string_view("\r\n", 2) : "\r"; }
};

WriterSettings writerSettingsFor(const MappingContext& mapping, bool crlf, bool noObxCounter);

// One field as the writers see it.
struct FieldOutput {
  std::string_view name;        // the field name: HL7 address and segment grouping
  std::string_view outputName;  // name-value and XML output name
  std::int32_t length = 0;      // the field's length
  int repetition = 0;           // repetition number of the running repeat group (0 none)
  bool rawLine = false;         // the rule asked for a raw line: no prefix
  bool embedded = false;        // a file embedding stands for the value (an XML element opens and closes for it)
};

// A file embedding that a field rule set up in place of the value (Base64
// or hexadecimal output of a related file); returns false when it failed.
using FileEmbedding = std::function<bool(OutputFile& out)>;

// HL7 address of a field name: f the field number, c the component and s
// the sub-component number each minus 1 (0 when absent).
struct Hl7Address {
  int field = 0;
  int component = 0;
  int subComponent = 0;
};
Hl7Address parseHl7Address(std::string_view name);

// Writes what goes before the value of `field`.
void writeFieldPrefix(OutputFile& out, const WriterSettings& settings, OutputPosition& pos,
                      int* obxCounter, const FieldOutput& field, std::string_view value);

// Writes the value (or the "[GCFF]" file, or the embedding) and what closes
// it.  `width` is the caller's width (see the conversion run).  Returns 0
// when an embedding failed, else 1.
int writeFieldValue(OutputFile& out, const WriterSettings& settings, OutputPosition& pos,
                    const FieldOutput& field, std::string_view value, std::size_t width,
                    const FileEmbedding* embedding);

// End of an HL7 record: a segment whose "SEG_" condition failed is cut away,
// and a last segment without line end gets CR (CR LF).
void finishHl7Record(OutputFile& out, const WriterSettings& settings, OutputPosition& pos);

}  // namespace morv
