// The run settings and the drive substitution of paths.
#include "engine/base/run_settings.h"

#include "platform/path.h"

namespace morv {

std::string windowClassName(const RunSettings& settings) {
  return std::string(kEngineClassName) + settings.instanceSuffix;
}

void substituteDrive(const RunSettings& settings, int slot, std::string* path) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= kDriveSlotCount) return;
  const std::string& value = settings.driveSlots[static_cast<std::size_t>(slot)];
  std::string& target = *path;
  // A network path has no drive to replace.
  if (target.size() >= 2 && platform::isSeparator(target[0]) && platform::isSeparator(target[1])) {
    return;
  }
  if (value.empty() || value.size() > target.size()) return;

  std::string result = target;
  if (result.size() < 2 || result[1] != ':') result.insert(0, "?:");
  if (value.size() >= 2) {
    result = value;
  } else {
    result[0] = value[0];
  }
  // A path cut to fit would name some other file; keep the original instead.
  if (result.size() > kMaxPath) return;
  target = std::move(result);
}

}  // namespace morv
