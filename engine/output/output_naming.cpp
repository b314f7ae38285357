#include "engine/output/output_naming.h"

namespace morv {

std::string base36Text(std::uint64_t value, int minDigits) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value > 0);
  while (static_cast<int>(out.size()) < minDigits) out.insert(out.begin(), '0');
  return out;
}

std::string counterFilePath(std::string_view) { return {}; }
std::string nextExtensionName(std::string_view, std::int32_t*) { return {}; }
std::string uniqueOutputName(std::string_view, bool) { return {}; }
std::string inProgressPath(std::string_view finalPath, char, char, char*, char*) {
  return std::string(finalPath);
}
std::string finalPathOf(std::string_view inProgress, char, char) { return std::string(inProgress); }

}  // namespace morv
