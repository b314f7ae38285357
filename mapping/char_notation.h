// Character notation: in rule values and delimiter settings "C(n)", with a
// decimal n from 0 to 255, stands for the byte n; every other character
// stands for itself.
#pragma once

#include <string>
#include <string_view>

namespace morv {

// The three bytes that stand for "C(0)" given alone: NUL, 0x7F, '!'.  A
// reader that takes the value as a string sees it empty.
inline constexpr std::string_view kEmptyMarker{"\0\x7f!", 3};

// Resolves character notation in `text`.  "C(0)" alone, or any text that
// begins "C(0)C(0)", gives kEmptyMarker; a "C(0)" inside other text drops
// out.  "C(" not followed by a number of 0..255 and ")" is literal text.
std::string resolveCharNotation(std::string_view text);

// The reverse, for showing stored bytes as text that resolves back to them:
// kEmptyMarker (at the start of `bytes`) becomes "C(0)", bytes below 0x20 and
// 0x7F become "C(n)", and (with `escapeLiteral`) a literal "C(" that would
// otherwise read as notation has its "C" written as "C(67)".
std::string toCharNotation(std::string_view bytes, bool escapeLiteral = true);

// True when `bytes` begins with kEmptyMarker.
bool isEmptyMarker(std::string_view bytes);

}  // namespace morv
