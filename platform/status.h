// Result of a platform call.  Every failure of the layer is reported through
// a Status; nothing in platform/ fails silently.
#pragma once

#include <string>
#include <string_view>

namespace morv::platform {

enum class StatusCode {
  kOk = 0,
  kNotFound,          // file, folder or window does not exist
  kExists,            // target exists (create-new, move, copy without overwrite)
  kSharingViolation,  // an exclusive open or a lock is held by someone else
  kAccessDenied,      // permissions, read-only attribute
  kTooLong,           // a path or text exceeds a fixed limit
  kInvalid,           // malformed argument
  kIoError,           // anything else the system reported
  kTimeout,           // a sent message got no answer in time
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status ok() { return Status(); }
  static Status error(StatusCode code, std::string_view message) {
    Status s;
    s.code_ = code;
    s.message_ = std::string(message);
    return s;
  }
  // Maps an errno value to a code; `context` (usually the path) is kept in
  // the message.
  static Status fromErrno(int err, std::string_view context);

  bool isOk() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const { return isOk(); }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  std::string toString() const;

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

// The last failure the system reported to this layer on this thread, as
// "<context>: <system text>", leaving out a missing name and an existing one
// (answers that the layer's own look-ups meet all the time).  The engine
// clears it before each input and, where it decides that an input stays,
// names it in the log: the step that failed deep down and its error, without
// every caller passing a Status up.
const std::string& lastSystemError();
void clearLastSystemError();
// `text` followed by " (<last system error>)" when one was met since the
// last clearing: the line that decides an input's fate says why.
std::string withLastSystemError(std::string text);

}  // namespace morv::platform
