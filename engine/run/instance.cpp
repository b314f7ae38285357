// The engine's window and the instance check.
#include "engine/run/instance.h"

#include <cstdio>

#include "engine/run/window_messages.h"
#include "platform/message_box.h"

namespace morv {

InstanceResult EngineWindow::open(const RunSettings& settings) {
  const std::string className = windowClassName(settings);
  if (platform::findWindow(className)) {
    // Hiding another process's window has no meaning here; the close
    // request is what matters.  With /B the running engine is left alone.
    if (settings.instanceSuffix.empty()) {
      std::int64_t answer = 0;
      // Asked once: whatever the answer (or none in time), this start ends
      // as kOtherRunning, and the caller reports that.
      (void)platform::sendMessage(className, platform::WindowMessage{kWmClose, 0, 0}, &answer,
                                  kCloseRequestTimeoutMs);
    }
    return InstanceResult::kOtherRunning;
  }
  platform::Status status = platform::Window::create(className, &window_);
  if (!status.isOk()) {
    // A live window of the name appeared in between: another engine won.
    return status.code() == platform::StatusCode::kExists ? InstanceResult::kOtherRunning
                                                          : InstanceResult::kNoWindow;
  }
  return InstanceResult::kFirst;
}

bool EngineWindow::pumpOne() {
  if (!window_.isOpen()) return false;
  bool stop = false;
  window_.pump([&stop](const platform::WindowMessage& m) -> std::int64_t {
    if (isStopMessage(m.message, m.wParam)) stop = true;
    return 0;
  });
  return stop;
}

void EngineWindow::show() const {
  if (platform::stderrIsTerminal()) {
    std::fputs("PLEASE WAIT...\n", stderr);
    std::fflush(stderr);
  }
}

void EngineWindow::close() { window_ = platform::Window(); }

}  // namespace morv
