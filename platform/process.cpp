// The running program: its folder, the engine folder, the environment.
#include "platform/process.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace morv::platform {

std::string executableFolder() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return "./";
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string engineFolder() {
  std::string home = environmentValue("MORV_HOME");
  if (home.empty()) return executableFolder();
  if (home.back() != '/' && home.back() != '\\') home += '/';
  return home;
}

std::string environmentValue(std::string_view name) {
  std::string key(name);
  const char* value = std::getenv(key.c_str());
  return value != nullptr ? value : "";
}

int processId() { return static_cast<int>(::getpid()); }

}  // namespace morv::platform
