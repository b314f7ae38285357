// The log of the MLLP programs: stamped lines in the engine's day log
// (engineFolder + "Archive!/UPDATE!/YYYYMMDD.TXT", as `morv` writes them),
// each beginning with the program's name, and the same line on standard
// error for a terminal or the journal.  A long-running program moves to
// the next day's log after midnight.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "engine/base/log.h"

namespace morv::mllp {

class ToolLog {
 public:
  ToolLog(std::string program, bool toStandardError);
  void line(std::string_view text);
  const std::string& path() const { return log_.path(); }

 private:
  std::string program_;
  bool stderr_;
  EngineLog log_;
};

}  // namespace morv::mllp
