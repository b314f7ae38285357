// Related files: a file beside the input (same name, another extension, or
// named by a field's value) that the OUTPUTRELATEDINPUTFILE family writes
// into the output, Base64 or hexadecimal, and that goes (after a backup
// copy when asked) only together with its input.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/rules/rule_state.h"

namespace morv {

class EngineLog;

// What a key of the family asks for.  The family's keys are
// OUTPUTRELATEDINPUTFILE, then "2B64" (Base64; every other form writes
// hexadecimal), then "BACKUP", then "IFEXIST" (embed only an existing file).
struct RelatedFileKey {
  bool base64 = false;
  bool backup = false;
  bool ifExist = false;
};
RelatedFileKey ParseRelatedFileKey(std::string_view key);

// Longest extension an argument may give, and longest path a field's value may give.
inline constexpr std::size_t kRelatedExtensionLimit = 10;
inline constexpr std::size_t kRelatedPathLimit = 249;

// The related file of `inputPath`: with an `argument`, the input's path with
// its extension replaced by it (a leading "." is added when missing); without
// one, the field's `value` names the file.  A value may only name a file in
// the input's own folder (a bare name is looked for there); anything else,
// and any ".." in it, is refused: the path comes from input data.  Returns
// the path, or empty with `*refusal` saying why (empty for an empty value).
std::string RelatedFilePath(std::string_view inputPath, std::string_view argument,
                            std::string_view value, std::string* refusal);

// Writes the related file's encoded bytes through `write`, in pieces (Base64
// pieces join into one continuous text).  False when the file cannot be
// opened or read (`*error` says why); `write` may have received part of it.
bool EmbedRelatedFile(const RelatedFileEmbedding& file,
                      const std::function<void(std::string_view)>& write, std::string* error);

// The related file's end, once its input is gone: with the backup switch it
// is copied into BACKUP\KORIMAGE\ under `engineFolder` first (an existing
// copy of that name is replaced), then deleted.  A file whose backup cannot
// be made is kept.  Problems go to `log` (when given).  True when deleted.
bool ReleaseRelatedFile(const RelatedFileEmbedding& file, std::string_view engineFolder,
                        const EngineLog* log);

}  // namespace morv
