// Buffered positioned reading of an input for the scanners: bytes by their
// absolute file offset through one bounded window, so that a scan costs one
// read per window, never one per byte, and never holds more than the window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "platform/file.h"

namespace morv::input_detail {

inline constexpr std::size_t kWindowSize = 64 * 1024;

class ReadWindow {
 public:
  explicit ReadWindow(platform::File& file, std::size_t size = kWindowSize)
      : file_(file), buffer_(new char[size]), capacity_(size) {}

  // The byte at `pos`, or -1 at end of file (or after a read error).
  int at(std::int64_t pos) {
    if (pos >= start_ && pos < start_ + static_cast<std::int64_t>(length_)) {
      return static_cast<unsigned char>(buffer_[static_cast<std::size_t>(pos - start_)]);
    }
    if (pos < 0 || !fill(pos)) return -1;
    return static_cast<unsigned char>(buffer_[static_cast<std::size_t>(pos - start_)]);
  }
  bool failed() const { return failed_; }

 private:
  bool fill(std::int64_t pos) {
    // Keep a little of what lies before `pos`, for scanners that look back
    // a few bytes after looking ahead.
    std::int64_t from = pos > 64 ? pos - 64 : 0;
    // The first reads are small, so that a scan that stops early (one short
    // record of a big input) does not pay for a whole window; they double up
    // to the window size.
    std::size_t want = std::min(readSize_, capacity_);
    readSize_ = std::min(readSize_ * 2, capacity_);
    std::size_t done = 0;
    if (!file_.readAt(from, buffer_.get(), want, &done).isOk()) {
      failed_ = true;
      length_ = 0;
      return false;
    }
    start_ = from;
    length_ = done;
    return pos < start_ + static_cast<std::int64_t>(length_);
  }

  platform::File& file_;
  std::unique_ptr<char[]> buffer_;  // not cleared: only read bytes are used
  std::size_t capacity_;
  std::int64_t start_ = 0;
  std::size_t length_ = 0;
  std::size_t readSize_ = 4096;
  bool failed_ = false;
};

// A stamped line in the engine log naming the input, what failed ("Input
// cannot be read: ") and the system's error.
void logInputFailure(const ReaderContext& ctx, std::string_view what, std::string_view path,
                     const platform::Status& status);

// Opens the input for reading; false (logged) when it cannot be opened.
bool openInput(const ReaderContext& ctx, std::string_view path, platform::File* in);

// Feeds the whole input to `consume(data, n, offset)` in chunks of the
// window size, through the readers' chunk buffer; `consume` returns false to
// stop early.  False (logged) when a read fails.
template <typename Consume>
bool scanInput(const ReaderContext& ctx, platform::File& in, std::string_view path,
               Consume consume) {
  std::vector<char>& buffer = ctx.input.chunk;
  buffer.resize(kWindowSize);
  std::int64_t at = 0;
  for (;;) {
    std::size_t done = 0;
    const platform::Status status = in.readAt(at, buffer.data(), buffer.size(), &done);
    if (!status.isOk()) {
      logInputFailure(ctx, "Input cannot be read: ", path, status);
      return false;
    }
    if (done == 0) return true;
    if (!consume(reinterpret_cast<const unsigned char*>(buffer.data()), done, at)) return true;
    at += static_cast<std::int64_t>(done);
  }
}

// Copies the bytes [from, to) of `in` to the end of `out` in bounded chunks.
// Returns false on a read or write error.
bool copyRange(platform::File& in, std::int64_t from, std::int64_t to, platform::File& out);

// Upper-case of an ASCII letter; other bytes unchanged.
inline unsigned char upperAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
inline std::string upperText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(upperAscii(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace morv::input_detail
