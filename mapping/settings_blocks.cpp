// Settings blocks: the few operations that need more than one offset.
#include "mapping/settings_blocks.h"

namespace morv {

// Upper wins over lower, and lower over title, when several case bits are set; with none set the
// result is kAsIs.
OutputCase FormatBlock::outputCase(InputSet s) const {
  if (flag(mpr::format::kUpperCase, s)) return OutputCase::kUpper;
  if (flag(mpr::format::kLowerCase, s)) return OutputCase::kLower;
  if (flag(mpr::format::kTitleCase, s)) return OutputCase::kTitle;
  return OutputCase::kAsIs;
}

void FormatBlock::copySecondaryToPrimary() {
  using namespace mpr::format;
  auto copy = [this](const SetOffset& o, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes_[o.primary + i] = bytes_[o.secondary + i];
  };
  copy(kInputEncoding, kEncodingWidth);
  copy(kWriteOut, 1);
  copy(kInputSeparator, kSeparatorWidth);
  copy(kInputLayout, 1);
  copy(kOutputDelimiters, kSeparatorWidth);
  copy(kOutputEncoding, kEncodingWidth);
  copy(kOutputSeparator, kSeparatorWidth);
  copy(kOutputFormat, 1);
  // Only turns the primary bit on; a primary bit that is already set stays set when the secondary
  // one is off.
  if (groupOutputFiles(InputSet::kSecondary)) setFlag(kGroupOutputFiles, InputSet::kPrimary, true);
}

std::string GlobalOptions::sqlPassword() const {
  std::string stored = sqlPasswordStored();
  std::int32_t key = sqlShiftKey();
  // Also folds a negative key into 0..55: key -3 gives -3 % 56 = -3, then (-3 + 56) % 56 = 53.
  int shift = static_cast<int>(((key % 56) + 56) % 56);
  // The byte arithmetic wraps around: a stored byte of 2 with a shift of 4 becomes 254.
  for (char& c : stored) c = static_cast<char>(static_cast<unsigned char>(c) - shift);
  return stored;
}

}  // namespace morv
