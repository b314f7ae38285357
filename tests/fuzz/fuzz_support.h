// What the fuzz bodies share: a scratch folder made once per process, whole
// files written into it, and the cut of one fuzz input into parts.
//
// The bodies run inside libFuzzer (tests/fuzz/*_fuzz.cpp) and in the replay
// test of the normal run (tests/fuzz/replay_test.cpp), so they use nothing of
// either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morv::fuzz {

// A folder under $TMPDIR (or /tmp) made at first use; the process's runs
// reuse it, and it goes at exit.  Aborts when none can be made: no fuzz run
// means anything then.
inline const std::string& scratchFolder() {
  // Kept to the end of the process: the removal at exit reads it.
  static const std::string& folder = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morvfuzz.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;  // what cannot be removed stays in the temporary folder
      std::filesystem::remove_all(scratchFolder(), ignored);
    });
    return std::string(buf.data());
  }());
  return folder;
}

inline std::string scratchPath(std::string_view name) {
  return scratchFolder() + "/" + std::string(name);
}

// Writes `data` as the whole of `path`; aborts when it cannot.
inline void writeScratch(const std::string& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size())) {
    std::perror(path.c_str());
    std::abort();
  }
  std::fclose(f);
}

inline void removeScratch(const std::string& path) { (void)std::remove(path.c_str()); }

// Cuts `bytes` at every `marker` into at most `maxParts` parts (the last
// part keeps the rest, markers included).
inline std::vector<std::string_view> splitParts(std::string_view bytes, std::string_view marker,
                                                std::size_t maxParts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < maxParts) {
    std::size_t at = bytes.find(marker);
    if (at == std::string_view::npos) break;
    parts.push_back(bytes.substr(0, at));
    bytes.remove_prefix(at + marker.size());
  }
  parts.push_back(bytes);
  return parts;
}

// The readers scan through 64 KiB windows (engine/input/read_window.h).  An
// input that asks for it is put behind filler of `unit` repeated, so that its
// bytes straddle the first window's end: `shortBy` bytes (times 16) before it.
inline std::string behindFiller(std::string_view unit, unsigned shortBy, std::string_view rest) {
  const std::size_t fill = 64 * 1024 - std::size_t{shortBy} * 16;
  std::string out;
  out.reserve(fill + rest.size());
  while (out.size() < fill) out.append(unit.substr(0, fill - out.size()));
  out.append(rest);
  return out;
}

// The marker between the parts of one input of the targets that take
// several files at once.
inline constexpr std::string_view kPartMarker = "\n=====\n";

}  // namespace morv::fuzz
