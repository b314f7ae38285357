// The output file of one conversion, written through a buffer: the field
// writers append small pieces, and only full blocks (or a flush) reach the
// file.  The writers can ask for the size written so far, the last byte,
// and cut the output back (a dropped HL7 segment).  Every failure of the
// file layer is remembered, so that the conversion can refuse to publish a
// half-written output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace morv {

class OutputFile {
 public:
  // Bytes gathered before they are written to the file.
  static constexpr std::size_t kBufferSize = 64 * 1024;

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates `path` empty (overwriting a file of that name).
  bool create(std::string_view path);
  // Opens `path` (created when missing) and goes to its end.
  bool openAppend(std::string_view path);

  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return path_; }

  void write(std::string_view text);
  void put(char c) { write(std::string_view(&c, 1)); }

  // Size of the output so far (written and buffered).
  std::int64_t size() const { return flushed_ + static_cast<std::int64_t>(buffer_.size()); }
  // The last byte written, or -1 when the output is empty.
  int lastByte();
  // Cuts the output back to `size` bytes (no effect when it is shorter).
  void truncate(std::int64_t size);
  // Overwrites bytes at `offset` inside what was written (count fields).
  void overwrite(std::int64_t offset, std::string_view text);

  bool flush();
  // Flushes and closes; false when any write failed.  With `sync` the data
  // is on the disk before the call returns (an output is synced before it
  // is published and its input deleted).
  bool close(bool sync = false);
  // A write, seek or cut failed since the file was opened.
  bool failed() const { return failed_; }

 private:
  platform::File file_;
  std::string path_;
  std::string buffer_;
  std::int64_t flushed_ = 0;  // bytes in the file
  bool failed_ = false;
};

}  // namespace morv
