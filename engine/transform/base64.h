// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) and hexadecimal
// encoding of bytes, and the way back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morv {

// Appends the Base64 text of `bytes` to `*out`.  A final group of one or two
// bytes is filled with "=".  Whole groups of four characters are appended
// while `*out` stays within `limit` characters; encoding stops at the first
// group that would pass it.  Returns the number of bytes encoded.
std::size_t AppendBase64(std::string_view bytes, std::string* out,
                         std::size_t limit = std::string::npos);
inline std::string Base64Encode(std::string_view bytes) {
  std::string out;
  (void)AppendBase64(bytes, &out);
  return out;
}

// Appends two lowercase hexadecimal digits per byte.
void AppendHex(std::string_view bytes, std::string* out);

enum class DecodeStatus {
  kOk,                // every character decoded (or the data ended at its padding)
  kInvalidCharacter,  // a character outside the alphabet: decoding stopped before it
  kIncomplete,        // the text ended inside a byte (one Base64 character, one hex digit)
};

struct DecodeResult {
  DecodeStatus status = DecodeStatus::kOk;
  std::size_t position = 0;  // where decoding stopped, in the text (its size when kOk)
};

// Decodes Base64 text into `*bytes` (appended).  Carriage returns and line
// feeds between characters are skipped.  Characters are taken in groups of
// four; a group whose third character is "=" gives one byte, a group whose
// fourth is "=" two, and either ends the data (what follows is not read).  A
// last group of two or three characters without padding gives one or two
// bytes.
DecodeResult DecodeBase64(std::string_view text, std::string* bytes);

// Decodes hexadecimal text (two digits per byte, either case; carriage
// returns and line feeds skipped) into `*bytes` (appended).
DecodeResult DecodeHex(std::string_view text, std::string* bytes);

}  // namespace morv
