// Escaping of values for XML.
#include "engine/transform/xml_escape.h"

namespace morv {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kAmp = "&amp;";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

bool preparedAlready(const std::string& text) {
  return text.size() >= kXmlUnchangedFrom || text.rfind("<![", 0) == 0;
}

// The entity of one markup character, or empty for any other character.
std::string_view entityOf(char c) {
  switch (c) {
    case '&': return kAmp;
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    default: return {};
  }
}

void appendHexByte(std::string* out, unsigned char b) {
  out->push_back(kHex[b >> 4]);
  out->push_back(kHex[b & 15]);
}

}  // namespace

int EscapeXmlElementText(std::string* text, bool escapeOn) {
  if (preparedAlready(*text)) return 0;
  const std::string& in = *text;
  if (!escapeOn) {
    if (in.find_first_of("&<>") == std::string::npos) return 0;
    std::string out(kCdataOpen);
    std::size_t from = 0;
    // "]]>" would end the section: the "]]" stays in this section and the
    // ">" opens the next one.
    for (std::size_t at = in.find(kCdataClose); at != std::string::npos;
         at = in.find(kCdataClose, from)) {
      // Copies up to and including the "]]" of the found "]]>", closes the section and opens a new
      // one, so the ">" starts the next section. Example: "a]]>b" becomes
      // "<![CDATA[a]]]]><![CDATA[>b]]>".
      out.append(in, from, at + 2 - from);
      out.append("]]><![CDATA[");
      from = at + 2;
    }
    out.append(in, from, std::string::npos);
    out.append(kCdataClose);
    *text = std::move(out);
    return 1;
  }
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    std::string piece;
    // Example: bytes 0xC3 0xA9 become "&#xc3a9;" with lower-case hex digits. A high byte at the
    // very end gives only two digits, as in "&#xc3;".
    if (c >= 0x80) {
      // A lead byte and its trail byte form one character reference.
      piece = "&#x";
      appendHexByte(&piece, c);
      if (i + 1 < in.size()) appendHexByte(&piece, static_cast<unsigned char>(in[++i]));
      piece.push_back(';');
    } else if (c == '&' && in.compare(i, kAmp.size(), kAmp) == 0) {
      piece = "&";  // already escaped: the "amp;" follows as plain text
    } else if (const std::string_view e = entityOf(static_cast<char>(c)); !e.empty()) {
      piece = std::string(e);
    } else {
      piece.assign(1, static_cast<char>(c));
    }
    // The first piece that would pass kXmlTextLimit ends the loop, so it and everything after it
    // are dropped, and no entity is ever cut in half.
    if (out.size() + piece.size() > kXmlTextLimit) break;
    out += piece;
  }
  *text = std::move(out);
  return 0;
}

int EscapeXmlAttributeValue(std::string* text) {
  if (preparedAlready(*text)) return 0;
  const std::string& in = *text;
  std::string out;
  bool escaped = false;
  bool inEmbeddedValue = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    std::string_view piece(&in[i], 1);
    if (c == '"') {
      // A quote is taken to open an embedded value when "=" or "= " comes right before it. The
      // next quote then closes that value, whatever precedes it.
      const bool opens = (i >= 1 && in[i - 1] == '=') ||
                         (i >= 2 && in[i - 1] == ' ' && in[i - 2] == '=');
      if (inEmbeddedValue) {
        inEmbeddedValue = false;
      } else if (opens) {
        inEmbeddedValue = true;
      } else {
        piece = "&quot;";
      }
    } else if (c == '&') {
      // An "&" that already begins "&amp;" stays one byte long, so it does not mark the value as
      // escaped; the "amp;" is copied as plain characters on the next steps.
      if (in.compare(i, kAmp.size(), kAmp) != 0) piece = kAmp;
    } else if (c == '\'' || c == '<' || c == '>') {
      piece = entityOf(c);
    }
    if (out.size() + piece.size() > kXmlAttributeLimit) break;
    // Only entities are longer than one byte, so the return value reports whether any entity was
    // written.
    if (piece.size() > 1) escaped = true;
    out.append(piece);
  }
  *text = std::move(out);
  return escaped ? 1 : 0;
}

std::string EscapeXmlEntities(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // An existing "&amp;" keeps its "&", and the "amp;" after it then goes through the default
    // branch character by character.
    if (c == '&' && value.substr(i, kAmp.size()) == kAmp) {
      out.push_back(c);
    } else if (const std::string_view e = entityOf(c); !e.empty()) {
      out.append(e);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void UnescapeXmlEntities(std::string* text, bool xmlOutput) {
  if (xmlOutput) return;
  static constexpr struct {
    std::string_view entity;
    char c;
  } kEntities[] = {{"&gt;", '>'}, {"&lt;", '<'}, {"&amp;", '&'}, {"&quot;", '"'}};
  const std::string& in = *text;
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    bool replaced = false;
    if (in[i] == '&') {
      for (const auto& e : kEntities) {
        if (in.compare(i, e.entity.size(), e.entity) == 0) {
          out.push_back(e.c);
          i += e.entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(in[i++]);
  }
  *text = std::move(out);
}

}  // namespace morv
