// Folder watch over inotify.
#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/native.h"

namespace morv::platform {

FolderWatch::~FolderWatch() { close(); }

// Takes over the descriptor and leaves `other` at -1, so that its destructor and close() do
// nothing.
FolderWatch::FolderWatch(FolderWatch&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FolderWatch& FolderWatch::operator=(FolderWatch&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken, so it is not leaked; the
    // self-check keeps a self-move from closing the watch it keeps.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Status FolderWatch::open(std::string_view folder) {
  close();
  std::string native;
  Status s = internal::nativeOf(folder, true, &native);
  if (!s) return s;
  // Non-blocking, so the drain loop in wait() stops when no events remain instead of blocking;
  // close-on-exec keeps child processes from inheriting the watch.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Status::fromErrno(errno, native);
  if (::inotify_add_watch(fd, native.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    // errno is saved because ::close may overwrite it.
    int err = errno;
    ::close(fd);
    return Status::fromErrno(err, native);
  }
  fd_ = fd;
  return Status::ok();
}

bool FolderWatch::wait(int timeoutMs) {
  if (fd_ < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return true;
  }
  pollfd p{fd_, POLLIN, 0};
  int n = ::poll(&p, 1, timeoutMs);
  // A poll error counts as a timeout, like n == 0.
  if (n <= 0) return false;
  // Take every pending event; what changed is found by listing again.
  alignas(inotify_event) char buffer[4096];
  // Reads until read() returns 0 or -1 (no more events), so one wait() consumes every event
  // pending now.
  while (::read(fd_, buffer, sizeof buffer) > 0) {
  }
  return true;
}

void FolderWatch::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace morv::platform
