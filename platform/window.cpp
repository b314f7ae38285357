// Windows and messages between processes over UNIX-domain sockets.
//
// Each window is a listening stream socket named after the window.  Every
// message is one connection: the sender writes a fixed 24-byte record
// (message number, a flag "answer wanted", the two parameters, all
// little-endian); for a sent message the receiver writes back an 8-byte
// answer.  A posted message stays queued in the connection until the
// receiver pumps, even when the sender has ended.
#include "platform/window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/native.h"
#include "platform/path.h"
#include "platform/process.h"

namespace morv::platform {

namespace {

constexpr std::size_t kRecordSize = 24;  // message u32, flags u32, wParam i64, lParam i64
constexpr std::size_t kAnswerSize = 8;
constexpr std::uint32_t kWantsAnswer = 1;
constexpr int kListenBacklog = 64;
constexpr int kReadRecordMs = 1000;  // a connected sender writes its record at once

void storeLe(std::uint64_t value, int bytes, unsigned char* out) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t loadLe(const unsigned char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t(in[i]) << (8 * i);
  return value;
}

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int rc = ::poll(&p, 1, msLeft(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Reads exactly `size` bytes unless the peer ends or the deadline passes;
// returns the bytes read.
std::size_t readFull(int fd, unsigned char* buffer, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(fd, buffer + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!waitFor(fd, POLLIN, deadline)) break;
  }
  return got;
}

bool sendFull(int fd, const unsigned char* data, std::size_t size, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline)) {
      continue;
    }
    return false;
  }
  return true;
}

// The file name of a window's endpoint.
std::string endpointName(std::string_view name) {
  std::string file;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    file += (u < 0x20 || u == 0x7f || c == '/' || c == '\\') ? '_' : c;
  }
  if (file == "." || file == "..") file = std::string(file.size(), '_');
  return file;
}

Status checkName(std::string_view name) {
  if (name.empty()) return Status::error(StatusCode::kInvalid, "empty window name");
  if (name.size() > kMaxWindowName) {
    return Status::error(StatusCode::kTooLong, "window name too long");
  }
  return Status::ok();
}

// Creates the runtime folder when missing.  A folder under /tmp must be a
// real folder owned by this user, or another user could read or plant
// endpoints.
Status ensureRuntimeFolder(std::string* folder) {
  *folder = runtimeFolder();
  struct stat st;
  if (::lstat(folder->c_str(), &st) != 0) {
    std::string parent = folder->substr(0, folder->rfind('/'));
    if (!parent.empty()) ::mkdir(parent.c_str(), 0700);  // $XDG_RUNTIME_DIR itself may be missing
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
      return Status::fromErrno(errno, *folder);
    }
    if (::lstat(folder->c_str(), &st) != 0) return Status::fromErrno(errno, *folder);
  }
  if (!S_ISDIR(st.st_mode)) {
    return Status::error(StatusCode::kAccessDenied, *folder + " is not a folder");
  }
  // A folder the operator names may be shared between users on purpose
  // (an engine and a database manager under different accounts); only the
  // default folders must be this user's own.
  if (environmentValue("MORV_RUNTIME").empty() && st.st_uid != ::getuid()) {
    return Status::error(StatusCode::kAccessDenied, *folder + " belongs to another user");
  }
  return Status::ok();
}

// Holds the runtime folder's lock file.  Creating an endpoint (bind, then
// listen) and removing a stale one happen under it, so that nobody takes a
// freshly bound endpoint, not yet listening, for a stale one.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    std::string path = folder + "/.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

bool fillAddress(const std::string& path, struct sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

enum class Reach { kConnected, kBusy, kAbsent, kStale, kFailed };

// Connects to the endpoint at `path`.  `*fd` holds the connected socket
// when the result is kConnected.  A listener whose queue is full is live but
// busy: the connect is retried until the deadline, then gives kBusy.
Reach connectPath(const std::string& path, int* fd, Clock::time_point deadline, int* err) {
  *fd = -1;
  *err = 0;
  struct sockaddr_un address;
  if (!fillAddress(path, &address)) {
    *err = ENAMETOOLONG;
    return Reach::kFailed;
  }
  for (;;) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
      *err = errno;
      return Reach::kFailed;
    }
    if (::connect(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
      *fd = s;
      return Reach::kConnected;
    }
    int e = errno;
    ::close(s);
    if (e == EINTR) continue;
    if (e == ENOENT) return Reach::kAbsent;
    if (e == ECONNREFUSED) return Reach::kStale;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      if (msLeft(deadline) == 0) return Reach::kBusy;
      ::usleep(5000);
      continue;
    }
    *err = e;
    return Reach::kFailed;
  }
}

// The endpoint path of `name`: the exact file when present, else an entry
// of the folder equal to it without regard to case.
std::string endpointPath(const std::string& folder, std::string_view name) {
  std::string file = endpointName(name);
  std::string exact = folder + "/" + file;
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  for (const std::string& entry : internal::folderNames(folder)) {
    if (equalsIgnoreCase(entry, file)) return folder + "/" + entry;
  }
  return exact;
}

// Connects to the window `name`, removing its endpoint when it is stale.
// Returns kNotFound when there is no live window, kTimeout when the window
// lives but its queue stayed full until the deadline.
Status connectWindow(std::string_view name, int* fd, Clock::time_point deadline) {
  *fd = -1;
  Status status = checkName(name);
  if (!status) return status;
  std::string folder;
  status = ensureRuntimeFolder(&folder);
  if (!status) return status;
  std::string path = endpointPath(folder, name);
  int err = 0;
  Reach reach = connectPath(path, fd, deadline, &err);
  if (reach == Reach::kStale) {
    // Ask again under the folder lock: an endpoint being created is bound
    // before it listens, and must not be taken for a stale one.
    FolderLock lock(folder);
    reach = connectPath(path, fd, deadline, &err);
    if (reach == Reach::kStale) {
      ::unlink(path.c_str());
      reach = Reach::kAbsent;
    }
  }
  switch (reach) {
    case Reach::kConnected:
      return Status::ok();
    case Reach::kBusy:
      return Status::error(StatusCode::kTimeout, "window " + std::string(name) + " is busy");
    case Reach::kAbsent:
    case Reach::kStale:
      return Status::error(StatusCode::kNotFound, "no window " + std::string(name));
    case Reach::kFailed:
      break;
  }
  return Status::fromErrno(err, "window " + std::string(name));
}

Status deliver(std::string_view name, const WindowMessage& message, bool wantAnswer,
               std::int64_t* answer, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  int fd = -1;
  Status status = connectWindow(name, &fd, deadline);
  if (!status) return status;
  unsigned char record[kRecordSize];
  storeLe(message.message, 4, record);
  storeLe(wantAnswer ? kWantsAnswer : 0, 4, record + 4);
  storeLe(static_cast<std::uint64_t>(message.wParam), 8, record + 8);
  storeLe(static_cast<std::uint64_t>(message.lParam), 8, record + 16);
  if (!sendFull(fd, record, sizeof record, deadline)) {
    int err = errno;
    ::close(fd);
    return Status::fromErrno(err != 0 ? err : EIO, "message to window " + std::string(name));
  }
  if (wantAnswer) {
    unsigned char reply[kAnswerSize];
    std::size_t got = readFull(fd, reply, sizeof reply, deadline);
    ::close(fd);
    if (got != sizeof reply) {
      if (msLeft(deadline) == 0) {
        return Status::error(StatusCode::kTimeout,
                             "window " + std::string(name) + " did not answer");
      }
      return Status::error(StatusCode::kIoError,
                           "window " + std::string(name) + " closed without answering");
    }
    if (answer != nullptr) *answer = static_cast<std::int64_t>(loadLe(reply, 8));
    return Status::ok();
  }
  ::close(fd);
  return Status::ok();
}

}  // namespace

std::string runtimeFolder() {
  std::string folder = environmentValue("MORV_RUNTIME");
  if (!folder.empty()) return folder;
  folder = environmentValue("XDG_RUNTIME_DIR");
  if (!folder.empty()) return folder + "/morv";
  return "/tmp/morv-" + std::to_string(::getuid());
}

Window::~Window() {
  if (fd_ < 0) return;
  ::close(fd_);
  struct stat st;
  if (::lstat(socketPath_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
    ::unlink(socketPath_.c_str());
  }
}

Window::Window(Window&& other) noexcept
    : fd_(other.fd_),
      name_(std::move(other.name_)),
      socketPath_(std::move(other.socketPath_)),
      device_(other.device_),
      inode_(other.inode_) {
  other.fd_ = -1;
}

Window& Window::operator=(Window&& other) noexcept {
  if (this != &other) {
    Window old(std::move(*this));  // closes and removes this window's endpoint
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    socketPath_ = std::move(other.socketPath_);
    device_ = other.device_;
    inode_ = other.inode_;
    other.fd_ = -1;
  }
  return *this;
}

Status Window::create(std::string_view name, Window* out) {
  *out = Window();
  Status status = checkName(name);
  if (!status) return status;
  std::string folder;
  status = ensureRuntimeFolder(&folder);
  if (!status) return status;
  std::string path = folder + "/" + endpointName(name);
  struct sockaddr_un address;
  if (!fillAddress(path, &address)) {
    return Status::error(StatusCode::kTooLong, "window endpoint path too long: " + path);
  }

  FolderLock lock(folder);
  // Any endpoint whose name equals this one without regard to case is the
  // same window: a live one refuses the name, a stale one is removed.
  std::string wanted = endpointName(name);
  for (const std::string& entry : internal::folderNames(folder)) {
    if (!equalsIgnoreCase(entry, wanted)) continue;
    std::string existing = folder + "/" + entry;
    int fd = -1, err = 0;
    Reach reach = connectPath(existing, &fd, Clock::now(), &err);
    if (reach == Reach::kConnected || reach == Reach::kBusy) {
      if (fd >= 0) ::close(fd);
      return Status::error(StatusCode::kExists, "window " + std::string(name) + " exists");
    }
    if (reach == Reach::kStale) ::unlink(existing.c_str());
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Status::fromErrno(errno, path);
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    int err = errno;
    ::close(fd);
    return Status::fromErrno(err, path);
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    ::close(fd);
    return Status::fromErrno(err, path);
  }
  out->fd_ = fd;
  out->name_ = std::string(name);
  out->socketPath_ = std::move(path);
  out->device_ = st.st_dev;
  out->inode_ = st.st_ino;
  return Status::ok();
}

bool Window::pump(const std::function<std::int64_t(const WindowMessage&)>& handler, int waitMs) {
  if (fd_ < 0) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
  for (;;) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && msLeft(deadline) > 0 &&
          waitFor(fd_, POLLIN, deadline)) {
        continue;
      }
      return false;
    }
    unsigned char record[kRecordSize];
    auto recordDeadline = Clock::now() + std::chrono::milliseconds(kReadRecordMs);
    std::size_t got = readFull(c, record, sizeof record, recordDeadline);
    if (got != sizeof record) {
      // A probe (findWindow connects and leaves) or a sender that broke
      // off: nothing to handle, look for the next connection.
      ::close(c);
      continue;
    }
    WindowMessage message;
    message.message = static_cast<std::uint32_t>(loadLe(record, 4));
    bool wantsAnswer = (loadLe(record + 4, 4) & kWantsAnswer) != 0;
    message.wParam = static_cast<std::int64_t>(loadLe(record + 8, 8));
    message.lParam = static_cast<std::int64_t>(loadLe(record + 16, 8));
    std::int64_t answer = handler ? handler(message) : 0;
    if (wantsAnswer) {
      unsigned char reply[kAnswerSize];
      storeLe(static_cast<std::uint64_t>(answer), 8, reply);
      // The sender may have given up waiting; that is its business.
      (void)sendFull(c, reply, sizeof reply,
                     Clock::now() + std::chrono::milliseconds(kReadRecordMs));
    }
    ::close(c);
    return true;
  }
}

bool findWindow(std::string_view name) {
  // A window whose queue is full (it has not pumped for a while) still
  // exists.
  int fd = -1;
  Status status = connectWindow(name, &fd, Clock::now());
  if (fd >= 0) ::close(fd);
  return status.isOk() || status.code() == StatusCode::kTimeout;
}

Status sendMessage(std::string_view name, const WindowMessage& message, std::int64_t* answer,
                   int timeoutMs) {
  if (answer != nullptr) *answer = 0;
  return deliver(name, message, true, answer, timeoutMs);
}

Status postMessage(std::string_view name, const WindowMessage& message) {
  return deliver(name, message, false, nullptr, 1000);
}

}  // namespace morv::platform
