// Log lines of the MLLP programs.
#include "tools/mllp/tool_log.h"

#include <cstdio>

#include "platform/process.h"

namespace morv::mllp {

ToolLog::ToolLog(std::string program, bool toStandardError)
    : program_(std::move(program)), stderr_(toStandardError) {}

void ToolLog::line(std::string_view text) {
  std::time_t now = std::time(nullptr);
  const std::string folder = platform::engineFolder();
  // Reopens when no day log is open yet or the path for now differs from the open one, so the
  // first line after midnight starts the next day's file; the folder is looked up again for each
  // line.
  if (!log_.dayOpen() || dayLogPath(folder, now) != log_.path()) {
    log_ = EngineLog(folder);
    log_.openDay(now);
  }
  std::string full = program_ + ": " + std::string(text);
  log_.stamped(full, now);
  if (stderr_) {
    full += '\n';
    std::fwrite(full.data(), 1, full.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace morv::mllp
