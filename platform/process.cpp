// The running program: its folder, the engine folder, the environment.
#include "platform/process.h"

#include <sys/stat.h>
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

namespace {

std::string withSeparator(std::string_view folder) {
  std::string out(folder);
  if (out.empty() || (out.back() != '/' && out.back() != '\\')) out += '/';
  return out;
}

}  // namespace

std::string chooseEngineFolder(std::string_view home, std::string_view executableFolder,
                               bool executableFolderWritable, std::string_view xdgStateHome,
                               std::string_view userHome) {
  if (!home.empty()) return withSeparator(home);
  if (executableFolderWritable) return withSeparator(executableFolder);
  // The XDG rule: a relative $XDG_STATE_HOME is invalid and ignored.
  if (!xdgStateHome.empty() && xdgStateHome.front() == '/') {
    return withSeparator(xdgStateHome) + "morv/";
  }
  if (!userHome.empty()) return withSeparator(userHome) + ".local/state/morv/";
  // No home at all (a system account): the executable's folder, whose
  // log writes then fail and are reported by the engine.
  return withSeparator(executableFolder);
}

std::string engineFolder() {
  const std::string home = environmentValue("MORV_HOME");
  const std::string exe = executableFolder();
  const bool writable = home.empty() && ::access(exe.c_str(), W_OK) == 0;
  std::string folder = chooseEngineFolder(home, exe, writable, environmentValue("XDG_STATE_HOME"),
                                          environmentValue("HOME"));
  if (home.empty() && !writable) {
    // mkdir -p; a folder that cannot be made fails the first log write,
    // which the engine reports.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
      (void)::mkdir(folder.substr(0, slash).c_str(), 0700);
    }
  }
  return folder;
}

std::string environmentValue(std::string_view name) {
  std::string key(name);
  const char* value = std::getenv(key.c_str());
  return value != nullptr ? value : "";
}

int processId() { return static_cast<int>(::getpid()); }

}  // namespace morv::platform
