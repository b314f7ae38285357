// The encoding keywords of the field rules (ENCRYPTFIELD, DECODEB64 and the
// DECODE family, the OUTPUTRELATEDINPUTFILE family) and the pieces they are
// built of.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morv {

class KeywordRegistry;

// Binds the encoding keywords.
void RegisterEncodingKeywords(KeywordRegistry& registry);

// ENCRYPTFIELD's scrambling of `*text` within a buffer of `bufferSize`
// bytes: a check character goes in front and the letters and digits move
// by an amount that depends on it and on their place.  Nothing changes for
// an empty text, a buffer below 2, or a text not shorter than the buffer
// (the text grows by one).  Returns true when the text changed.
bool ScrambleField(std::string* text, std::size_t bufferSize);

enum class DecodeToFileResult {
  kWritten,       // the decoded bytes are the target file
  kNotDecodable,  // a character outside the alphabet, or a cut-off end: nothing written
  kNotWritten,    // the file could not be written: nothing left behind
};

// Decodes `value` (Base64, else hexadecimal) and writes the bytes as
// `target`, replacing a file of that name; the file appears whole or not at
// all.
DecodeToFileResult DecodeValueToFile(std::string_view value, bool base64, std::string_view target);

}  // namespace morv
