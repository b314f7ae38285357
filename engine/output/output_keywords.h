// The field-rule keywords of the output group that the per-field writers
// act on: HL7LINESEPARATECRLF, COUNTERFORHL7SEGMENT_1, REPLACEHL7SEGMENT,
// NEWFILE4REPEATHL7SEGMENTS.  The other keywords of the group (templates,
// generated OBX segments, XML levels, DICOM) are recognised and leave the
// value alone until their writers exist.
#pragma once

namespace morv {

struct KeywordGroupHandlers;

// Plugs the output group into the interpreter unless a handler is there.
void InstallOutputKeywords(KeywordGroupHandlers& handlers);

}  // namespace morv
