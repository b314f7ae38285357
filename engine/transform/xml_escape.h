// Escaping of values for XML: element text, attribute values, and the way
// back from the entities for outputs that are not XML.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morv {

// Texts at least this long, or beginning "<![", are taken as already
// prepared XML and left alone.
inline constexpr std::size_t kXmlUnchangedFrom = 988;
// Most characters an escaped element text is built to.
inline constexpr std::size_t kXmlTextLimit = 1000;
// Most characters an escaped attribute value is built to.
inline constexpr std::size_t kXmlAttributeLimit = 994;

// Escapes `*text` for use as element text.  With `escapeOn` (the mapping's
// XML data escaping for the active side): "&" (unless it already begins
// "&amp;"), "<", ">", "'" and '"' become entities, and a byte of 0x80 or
// above is written together with the byte after it as "&#xHHHH;" (a last
// byte alone as "&#xHH;"); the result stops before an entity that would pass
// kXmlTextLimit characters, so no entity is ever cut.  Without escaping, a
// text holding "&", "<" or ">" is wrapped in a CDATA section (a "]]>" inside
// it is split across two sections, so the section cannot end early).
// Returns 1 when the text was wrapped in CDATA, else 0.
int EscapeXmlElementText(std::string* text, bool escapeOn);

// Escapes `*text` for use inside an attribute's quotes: "&" (unless it
// already begins "&amp;"), "'", "<" and ">" become entities; a double quote
// that opens an embedded attribute value (directly after "=" or "= ") and
// the one that closes it are kept, any other becomes "&quot;".  Output stops
// at kXmlAttributeLimit characters.  Returns non-zero when anything was
// escaped.
int EscapeXmlAttributeValue(std::string* text);

// Every markup character of `value` as an entity ("&", "<", ">", "'", '"';
// an existing "&amp;" stays), with nothing left alone: for a value that goes
// between an attribute's quotes, where a CDATA section cannot stand.
std::string EscapeXmlEntities(std::string_view value);

// For outputs that are not XML, "&gt;", "&lt;", "&amp;" and "&quot;" become
// ">", "<", "&" and '"'; other text is copied.  With `xmlOutput` the text is
// left as it is.
void UnescapeXmlEntities(std::string* text, bool xmlOutput);

}  // namespace morv
