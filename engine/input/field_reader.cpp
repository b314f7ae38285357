// Field reading of the conversion run: a field's bytes at its input
// position, and the pieces of repeat groups.
#include <algorithm>
#include <cstring>

#include "engine/base/key_table.h"
#include "engine/base/log.h"
#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "engine/input/read_window.h"
#include "engine/rules/mapping_context.h"
#include "platform/file.h"

namespace morv {

namespace {
constexpr std::int64_t kTextReportMinimum = 150;
}  // namespace

std::int64_t ReadFieldText(platform::File& input, std::int64_t position, std::int64_t length,
                           std::string* out) {
  out->clear();
  if (position < 0 || length <= 0) return 0;
  out->resize(static_cast<std::size_t>(length));
  std::size_t total = 0;
  while (total < out->size()) {
    std::size_t done = 0;
    if (!input.readAt(position + static_cast<std::int64_t>(total), out->data() + total,
                      out->size() - total, &done)
             .isOk() ||
        done == 0) {
      break;
    }
    total += done;
  }
  out->resize(total);
  return static_cast<std::int64_t>(total);
}

std::string ReadFieldValue(const ReaderContext& ctx, platform::File& input, const FieldTableEntry& field,
                           std::size_t bufferSize) {
  std::string text;
  if (field.inputPosition < 0 || bufferSize < 1) return text;
  const auto cap = static_cast<std::int64_t>(bufferSize - 1);
  std::int64_t length = std::min<std::int64_t>(field.inputLength, cap);
  if (field.length < field.inputLength && field.length > kTextReportMinimum) length = field.length;
  if (ctx.mapping.inputLayout() == kLayoutTextReport && length < kTextReportMinimum) {
    length = kTextReportMinimum;
  }
  length = std::min(length, cap);
  // Through the handle's buffer: the thirty-odd fields of a message cost
  // one read instead of one each.
  text.resize(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
  std::size_t done = 0;
  if (length > 0) {
    // A failed read leaves the field short or empty; the conversion goes on
    // with what was read, and the log says which field came out short.
    const platform::Status read = input.readAtBuffered(field.inputPosition, text.data(), text.size(), &done);
    if (!read.isOk()) ctx.log.line("Cannot read field " + field.name + ": " + read.toString());
  }
  text.resize(done);
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

bool ReadRepeatPiece(const ReaderContext& ctx, platform::File& input, std::int64_t groupPosition,
                     std::int64_t* pieceOffset, std::string* piece) {
  piece->clear();
  if (*pieceOffset < 0 || groupPosition < 0) return false;
  std::string read;
  if (ReadFieldText(input, groupPosition + *pieceOffset, kRepeatReadSize, &read) <= 0) {
    *pieceOffset = -1;
    return false;
  }
  const std::string& sep = ctx.input.options.repeatSeparator;
  std::size_t found = std::string::npos;
  if (!sep.empty()) {
    for (std::size_t i = sep.size(); i + sep.size() <= read.size(); ++i) {
      bool same = true;
      for (std::size_t k = 0; k < sep.size() && same; ++k) {
        same = input_detail::upperAscii(static_cast<unsigned char>(read[i + k])) ==
               input_detail::upperAscii(static_cast<unsigned char>(sep[k]));
      }
      if (same) {
        found = i;
        break;
      }
    }
  }
  if (found == std::string::npos) {
    *piece = read;
    *pieceOffset = -1;
  } else {
    // The byte just before the separator (its line end) is not part of the
    // piece; the next piece begins with the separator.
    piece->assign(read, 0, found - 1);
    *pieceOffset += static_cast<std::int64_t>(found);
  }
  return true;
}

}  // namespace morv
