// Character notation both ways.
#include "mapping/char_notation.h"

#include <cstddef>

namespace morv {
namespace {

// Parses "C(n)" at `pos`: on success stores the byte value and the length of
// the notation.  Only an upper-case C with 1 to 3 digits up to 255 counts.
bool parseNotationAt(std::string_view text, std::size_t pos, int* value, std::size_t* length) {
  if (pos + 4 > text.size() || text[pos] != 'C' || text[pos + 1] != '(') return false;
  std::size_t i = pos + 2;
  int n = 0;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
    n = n * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || digits > 3 || n > 255 || i >= text.size() || text[i] != ')') return false;
  *value = n;
  *length = i + 1 - pos;
  return true;
}

}  // namespace

bool isEmptyMarker(std::string_view bytes) {
  return bytes.size() >= kEmptyMarker.size() &&
         bytes.substr(0, kEmptyMarker.size()) == kEmptyMarker;
}

std::string resolveCharNotation(std::string_view text) {
  if (text == "C(0)" || text.substr(0, 8) == "C(0)C(0)") return std::string(kEmptyMarker);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    int value = 0;
    std::size_t length = 0;
    if (parseNotationAt(text, i, &value, &length)) {
      // A NUL inside other text would cut the value short for every reader,
      // so it drops out.
      if (value != 0) out.push_back(static_cast<char>(value));
      i += length;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

std::string toCharNotation(std::string_view bytes, bool escapeLiteral) {
  if (isEmptyMarker(bytes)) return "C(0)";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    int value = 0;
    std::size_t length = 0;
    if (c < 0x20 || c == 0x7F) {
      out += "C(" + std::to_string(c) + ")";
    } else if (escapeLiteral && c == 'C' && parseNotationAt(bytes, i, &value, &length)) {
      // Literal text that reads as notation keeps its meaning this way.
      out += "C(67)";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace morv
