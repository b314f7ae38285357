// Waiting for new files in a folder without polling it.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace morv::platform {

// Watches one folder for files that arrive in it (closed after writing, or
// renamed into it; a file only created is still being written and does not
// end a wait).  Arm the watch before listing the folder:
// a file that arrives between the listing and wait() then still ends the
// wait.  Movable, not copyable; closes on destruction.
class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(FolderWatch&& other) noexcept;
  FolderWatch& operator=(FolderWatch&& other) noexcept;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  Status open(std::string_view folder);
  bool isOpen() const { return fd_ >= 0; }
  // Waits up to `timeoutMs` for a change; true when one came (all pending
  // changes are taken), false on timeout.  Without an open watch it sleeps
  // the timeout and returns true, so that a caller simply lists again.
  bool wait(int timeoutMs);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace morv::platform
