// Little-endian integers and NUL-padded fixed-width texts inside byte
// buffers.  Callers check that the bytes exist; these helpers never look
// outside [p, p + width).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

inline std::uint16_t loadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t loadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline void storeLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The text of a NUL-padded field: up to its first NUL, never past `width`.
inline std::string_view fixedTextView(const std::uint8_t* p, std::size_t width) {
  std::size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string_view(reinterpret_cast<const char*>(p), n);
}
inline std::string fixedText(const std::uint8_t* p, std::size_t width) {
  return std::string(fixedTextView(p, width));
}

// Stores `text` NUL-padded into a field of `width` bytes; a text that fills
// the field gets no terminator.  Returns false when the text had to be cut.
inline bool storeFixedText(std::uint8_t* p, std::size_t width, std::string_view text) {
  std::size_t n = text.size() < width ? text.size() : width;
  for (std::size_t i = 0; i < width; ++i) {
    p[i] = i < n ? static_cast<std::uint8_t>(text[i]) : 0;
  }
  return n == text.size();
}

}  // namespace morv
