// Windows and messages between processes.
//
// A window is a named endpoint: a UNIX-domain socket in the runtime folder
// ($MORV_RUNTIME, else $XDG_RUNTIME_DIR/morv, else /tmp/morv-<uid>) named
// after the window's class.  Finding a window is a successful connect; a
// socket file without a listener is stale, is removed, and counts as no
// window.  A message is a fixed record of a number and two parameters;
// a sent message waits for the receiver's answer, a posted one does not.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace morv::platform {

struct WindowMessage {
  std::uint32_t message = 0;
  std::int64_t wParam = 0;
  std::int64_t lParam = 0;
};

// The folder holding the endpoints; created on first use.
std::string runtimeFolder();

class Window {
 public:
  Window() = default;
  ~Window();  // closes the endpoint and removes its socket file
  Window(Window&&) noexcept;
  Window& operator=(Window&&) noexcept;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the endpoint `name`.  Fails with kExists when a live window of
  // that name exists; a stale one is replaced.
  static Status create(std::string_view name, Window* out);

  // Handles at most one waiting message without blocking (waiting up to
  // `waitMs` milliseconds for one when positive).  The handler's return
  // value is the answer sent back to a sender that waits.  Returns true when
  // a message was handled.
  bool pump(const std::function<std::int64_t(const WindowMessage&)>& handler, int waitMs = 0);

  const std::string& name() const { return name_; }
  bool isOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string name_;
  std::string socketPath_;
};

// True when a live window of that name exists (stale endpoints are removed).
bool findWindow(std::string_view name);

// Sends a message and waits up to `timeoutMs` for the answer.
Status sendMessage(std::string_view name, const WindowMessage& message,
                   std::int64_t* answer, int timeoutMs = 5000);

// Posts a message without waiting for it to be handled.
Status postMessage(std::string_view name, const WindowMessage& message);

}  // namespace morv::platform
