// Windows and messages between processes.
//
// A window is a named endpoint: a UNIX-domain socket in the runtime folder
// ($MORV_RUNTIME, else $XDG_RUNTIME_DIR/morv, else /tmp/morv-<uid>) named
// after the window's class.  Finding a window is a successful connect; a
// socket file without a listener is stale, is removed, and counts as no
// window.  A message is a fixed record of a number and two parameters;
// a sent message waits for the receiver's answer, a posted one does not.
#pragma once

#include <cstddef>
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

// Maximum length of a window name.
constexpr std::size_t kMaxWindowName = 80;

class Window {
 public:
  Window() = default;
  ~Window();  // closes the endpoint and removes its socket file
  Window(Window&&) noexcept;
  Window& operator=(Window&&) noexcept;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the endpoint `name`.  Fails with kExists when a live window of
  // that name exists (names compare without regard to case); a stale one is
  // replaced.  Characters that cannot stand in a file name ('/', '\',
  // control characters) are replaced by '_' in the socket file's name.  A
  // name longer than kMaxWindowName fails with kTooLong, as does a runtime
  // folder too long for a socket address.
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
  // Identity of the socket file this window bound, so that the destructor
  // never removes an endpoint that a later window of the same name made.
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// True when a live window of that name exists (stale endpoints are removed).
bool findWindow(std::string_view name);

// Sends a message and waits up to `timeoutMs` for the answer: kNotFound
// when there is no such window, kTimeout when no answer came in time.  A
// window must not send to itself (its pump cannot answer while it waits).
Status sendMessage(std::string_view name, const WindowMessage& message, std::int64_t* answer,
                   int timeoutMs = 5000);

// Posts a message without waiting for it to be handled.
Status postMessage(std::string_view name, const WindowMessage& message);

}  // namespace morv::platform
