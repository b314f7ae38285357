// Result of a dBASE file engine call: a small code and, on failure, a message
// naming the file and what was wrong with it.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace morv::dbf {

enum class DbfCode {
  kOk = 0,
  kNotFound,     // seek: no key begins with the text (positioned on the next key)
  kEof,          // skip/seek ran past the last row
  kBof,          // skip ran before the first row
  kMissing,      // the file does not exist
  kLocked,       // a lock is held by another program
  kCorrupt,      // the file's content is inconsistent or truncated
  kIoError,      // the system refused a read or write
  kInvalid,      // a bad argument (field number, width, name, value)
  kUnsupported,  // a key or filter expression, or a file variant, this engine does not handle
  kNotOpen,      // no table (or no such index) is open
};

class [[nodiscard]] DbfStatus {
 public:
  DbfStatus() = default;
  DbfStatus(DbfCode code, std::string_view message) : code_(code), message_(message) {}
  static DbfStatus ok() { return DbfStatus(); }

  // Maps a platform failure to our codes, keeping its message.
  static DbfStatus fromPlatform(const platform::Status& s) {
    if (s.isOk()) return DbfStatus();
    DbfCode code = DbfCode::kIoError;
    if (s.code() == platform::StatusCode::kNotFound) code = DbfCode::kMissing;
    if (s.code() == platform::StatusCode::kSharingViolation) code = DbfCode::kLocked;
    return DbfStatus(code, s.message());
  }

  bool isOk() const { return code_ == DbfCode::kOk; }
  explicit operator bool() const { return isOk(); }
  DbfCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  DbfCode code_ = DbfCode::kOk;
  std::string message_;
};

}  // namespace morv::dbf
