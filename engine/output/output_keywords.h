// The field-rule keywords of the output group that the per-field writers
// act on: HL7LINESEPARATECRLF, COUNTERFORHL7SEGMENT_1, REPLACEHL7SEGMENT,
// NEWFILE4REPEATHL7SEGMENTS.  The other keywords of the group (templates,
// generated OBX segments, XML levels, DICOM) wait for their writers.
#pragma once

namespace morv {

class KeywordRegistry;

// Binds the four keywords to their handlers, leaving a keyword that already
// has a handler as it is.
void RegisterOutputKeywords(KeywordRegistry& registry);

}  // namespace morv
