// Base64 and hexadecimal encoding and decoding.
#include "engine/transform/base64.h"

#include <array>
#include <cstdint>

namespace morv {
namespace {

// A character's index in this alphabet is its 6-bit value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";

// Both markers are negative, so neither can be mistaken for a 6-bit value.
constexpr int kPad = -2;
constexpr int kInvalid = -1;

// The value of each character: 0..63, kPad for "=", kInvalid otherwise.
constexpr std::array<int, 256> makeValues() {
  std::array<int, 256> v{};
  // Every byte starts out invalid, including CR and LF; the decoders skip those before looking
  // them up.
  for (int& x : v) x = kInvalid;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
  v['='] = kPad;
  return v;
}
constexpr std::array<int, 256> kValues = makeValues();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return kInvalid;
}

}  // namespace

// Packs up to three bytes into a 24-bit group and emits four 6-bit indices. For example, "Ma"
// gives 19, 22 and 4, then "=", which is "TWE=".
std::size_t AppendBase64(std::string_view bytes, std::string* out, std::size_t limit) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Checked before each group. With limit 8, an empty out and 9 bytes, two groups fit and the
    // third would make 12 characters, so 6 is returned and the caller can go on from there.
    if (limit != std::string::npos && out->size() + 4 > limit) break;
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (n > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out->push_back(kAlphabet[(group >> 18) & 63]);
    out->push_back(kAlphabet[(group >> 12) & 63]);
    out->push_back(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out->push_back(n > 2 ? kAlphabet[group & 63] : '=');
    i += n;
  }
  return i;
}

// Writes the high nibble first: byte 0xA5 gives "a5".
void AppendHex(std::string_view bytes, std::string* out) {
  out->reserve(out->size() + bytes.size() * 2);
  for (const char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    out->push_back(kHexDigits[b >> 4]);
    out->push_back(kHexDigits[b & 15]);
  }
}

// Every position returned counts skipped line breaks, because it indexes text directly. Bytes from
// finished groups stay appended even when an error is returned.
DecodeResult DecodeBase64(std::string_view text, std::string* bytes) {
  int values[4];
  std::size_t taken = 0;  // characters of the current group
  // Where the current group began; it is reported when only one character is left over.
  std::size_t groupStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isLineBreak(c)) continue;
    const int v = kValues[static_cast<unsigned char>(c)];
    // Padding may stand only third or fourth in a group.
    if (v == kInvalid || (v == kPad && taken < 2)) {
      return {DecodeStatus::kInvalidCharacter, i};
    }
    if (taken == 0) groupStart = i;
    values[taken++] = v;
    // For example, "TWE=" gives "Ma". The status is kOk at text.size() even when characters follow
    // the padding.
    if (v == kPad) {
      // "=" third: one byte; "=" fourth: two bytes; either ends the data.
      const std::uint32_t g = (static_cast<std::uint32_t>(values[0]) << 18) |
                              (static_cast<std::uint32_t>(values[1]) << 12) |
                              (taken == 4 ? static_cast<std::uint32_t>(values[2]) << 6 : 0u);
      bytes->push_back(static_cast<char>((g >> 16) & 0xFF));
      if (taken == 4) bytes->push_back(static_cast<char>((g >> 8) & 0xFF));
      return {DecodeStatus::kOk, text.size()};
    }
    if (taken == 4) {
      const std::uint32_t g = (static_cast<std::uint32_t>(values[0]) << 18) |
                              (static_cast<std::uint32_t>(values[1]) << 12) |
                              (static_cast<std::uint32_t>(values[2]) << 6) |
                              static_cast<std::uint32_t>(values[3]);
      bytes->push_back(static_cast<char>((g >> 16) & 0xFF));
      bytes->push_back(static_cast<char>((g >> 8) & 0xFF));
      bytes->push_back(static_cast<char>(g & 0xFF));
      taken = 0;
    }
  }
  // One character holds only 6 bits, less than a byte.
  if (taken == 1) return {DecodeStatus::kIncomplete, groupStart};
  // For example, "TWE" without padding still gives "Ma".
  if (taken >= 2) {
    // A last group without its padding.
    const std::uint32_t g = (static_cast<std::uint32_t>(values[0]) << 18) |
                            (static_cast<std::uint32_t>(values[1]) << 12) |
                            (taken == 3 ? static_cast<std::uint32_t>(values[2]) << 6 : 0u);
    bytes->push_back(static_cast<char>((g >> 16) & 0xFF));
    if (taken == 3) bytes->push_back(static_cast<char>((g >> 8) & 0xFF));
  }
  return {DecodeStatus::kOk, text.size()};
}

// Pairs digits high nibble first; highAt keeps an unpaired digit's position for kIncomplete. For
// example, "a5" gives byte 0xA5.
DecodeResult DecodeHex(std::string_view text, std::string* bytes) {
  int high = kInvalid;
  std::size_t highAt = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isLineBreak(c)) continue;
    const int v = hexValue(c);
    if (v == kInvalid) return {DecodeStatus::kInvalidCharacter, i};
    if (high == kInvalid) {
      high = v;
      highAt = i;
    } else {
      bytes->push_back(static_cast<char>((high << 4) | v));
      high = kInvalid;
    }
  }
  if (high != kInvalid) return {DecodeStatus::kIncomplete, highAt};
  return {DecodeStatus::kOk, text.size()};
}

}  // namespace morv
