// The engine's window and the instance check: one engine per instance name
// ("ZQAMORV" followed by the /B suffix).  The window is the named endpoint
// other programs find and send messages to; between two inputs the run loop
// looks at one waiting message, and a close request stops the pass.
#pragma once

#include <string>

#include "engine/base/run_settings.h"
#include "platform/window.h"

namespace morv {

enum class [[nodiscard]] InstanceResult {
  kFirst,         // no engine of this name ran; the window is created
  kOtherRunning,  // another engine of this name runs; this one must end
  kNoWindow,      // the window could not be created; this one must end
};

class EngineWindow {
 public:
  EngineWindow() = default;

  // Instance check: when a window of the engine's class exists, without /B
  // it is sent a close request (the call waits until the running engine
  // takes it between two inputs, or a long timeout); either way this engine
  // must end.  Otherwise the window is created.
  InstanceResult open(const RunSettings& settings);

  // Handles at most one waiting message without blocking.  Returns true
  // when the message asks the pass to stop (close, quit, end of session,
  // SC_CLOSE or 0x79 as first parameter).
  bool pumpOne();

  // Shows the window: prints "PLEASE WAIT..." to standard error when that is
  // a terminal.
  void show() const;
  void close();

  bool isOpen() const { return window_.isOpen(); }
  const std::string& name() const { return window_.name(); }

 private:
  platform::Window window_;
};

}  // namespace morv
