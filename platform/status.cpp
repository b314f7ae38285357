// Status: errno mapping and text form.
#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace morv::platform {

namespace {

const char* codeName(StatusCode code) {
  switch (code) {
    case StatusCode::kOk:
      return "ok";
    case StatusCode::kNotFound:
      return "not found";
    case StatusCode::kExists:
      return "already exists";
    case StatusCode::kSharingViolation:
      return "sharing violation";
    case StatusCode::kAccessDenied:
      return "access denied";
    case StatusCode::kTooLong:
      return "too long";
    case StatusCode::kInvalid:
      return "invalid argument";
    case StatusCode::kIoError:
      return "I/O error";
    case StatusCode::kTimeout:
      return "timed out";
  }
  return "unknown";
}

// Each errno value maps to one StatusCode, and any value not listed becomes kIoError. EAGAIN gets
// its own label only where it differs from EWOULDBLOCK, because a duplicate case label would not
// compile.
StatusCode codeOfErrno(int err) {
  switch (err) {
    case 0:
      return StatusCode::kOk;
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED:  // a window endpoint nobody listens on
      return StatusCode::kNotFound;
    case EEXIST:
      return StatusCode::kExists;
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case ETXTBSY:
      return StatusCode::kSharingViolation;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBADF:  // writing through a descriptor opened for reading only
      return StatusCode::kAccessDenied;
    case ENAMETOOLONG:
      return StatusCode::kTooLong;
    case EINVAL:
      return StatusCode::kInvalid;
    case ETIMEDOUT:
      return StatusCode::kTimeout;
    default:
      return StatusCode::kIoError;
  }
}

}  // namespace

namespace {

// The text of the last recorded system error. It is thread_local, so each thread keeps its own,
// and fromErrno, lastSystemError, clearLastSystemError and withLastSystemError all share it.
std::string& lastError() {
  thread_local std::string text;
  return text;
}

}  // namespace

const std::string& lastSystemError() { return lastError(); }

void clearLastSystemError() { lastError().clear(); }

// Appends the recorded error in parentheses only when one is recorded, so "cannot save" comes back
// unchanged after clearLastSystemError().
std::string withLastSystemError(std::string text) {
  const std::string& error = lastError();
  if (!error.empty()) text += " (" + error + ")";
  return text;
}

// An err of 0 gives a default Status. Otherwise the message is the context, then ": ", then the
// strerror text, or just the strerror text when the context is empty.
Status Status::fromErrno(int err, std::string_view context) {
  if (err == 0) return Status();
  std::string message(context);
  if (!message.empty()) message += ": ";
  // strerror_r has two incompatible forms; strerror is fine here because
  // the engine is single-threaded.
  message += std::strerror(err);
  const StatusCode code = codeOfErrno(err);
  // kNotFound and kExists leave the recorded error as it was. Every other code replaces it.
  if (code != StatusCode::kNotFound && code != StatusCode::kExists) lastError() = message;
  return error(code, message);
}

// For example, kTooLong with the message "path too long" gives "too long: path too long".
std::string Status::toString() const {
  if (isOk()) return "ok";
  std::string text = codeName(code_);
  if (!message_.empty()) {
    text += ": ";
    text += message_;
  }
  return text;
}

}  // namespace morv::platform
