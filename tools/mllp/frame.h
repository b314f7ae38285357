// MLLP framing: a message travels as the start block 0x0B, the message
// bytes, and the end block 0x1C 0x0D.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morv::mllp {

inline constexpr char kStartBlock = 0x0B;
inline constexpr char kEndBlock = 0x1C;
inline constexpr char kCarriageReturn = 0x0D;

// The frame of one message.
std::string frameMessage(std::string_view message);

// What the decoder found in the bytes it was fed.
struct FrameEvent {
  enum Kind {
    kMessage,     // a whole message; `data` holds it
    kGarbage,     // `bytes` bytes outside any frame were dropped
    kNoEndBlock,  // a frame of `bytes` bytes ended without its end block
                  // (a new start block, or the end of the connection)
    kOversized,   // a frame of `bytes` bytes exceeded the limit and was
                  // dropped; `data` holds its first bytes (for the answer)
  };
  Kind kind = kMessage;
  std::string data;
  std::size_t bytes = 0;
};

// Incremental decoder of one byte stream.  It holds at most `maxMessage`
// bytes of a frame in memory: a longer frame is read to its end block and
// dropped, so a sender can neither grow the memory without bound nor lose
// the frames that follow.  Line breaks and blanks between frames (some
// senders end each frame with an extra line feed) are not garbage.
class FrameDecoder {
 public:
  // Bytes of an oversized frame kept to answer it.
  static constexpr std::size_t kHeadKept = 4096;

  explicit FrameDecoder(std::size_t maxMessage) : max_(maxMessage) {}

  // Feeds bytes; events are appended to `events` in stream order.
  void feed(const char* data, std::size_t size, std::vector<FrameEvent>* events);
  // The stream ended: reports an unfinished frame or trailing garbage.
  void finish(std::vector<FrameEvent>* events);

  bool inFrame() const { return state_ != kOutside; }
  // Bytes of the current frame so far (0 outside a frame).
  std::size_t frameBytes() const { return frameBytes_; }

 private:
  enum State { kOutside, kInside, kSawEnd };
  void flushGarbage(std::vector<FrameEvent>* events);
  void endFrame(std::vector<FrameEvent>* events);
  void abandonFrame(std::vector<FrameEvent>* events);
  void addByte(char c);

  std::size_t max_;
  State state_ = kOutside;
  std::string frame_;
  std::size_t frameBytes_ = 0;
  bool oversized_ = false;
  std::size_t garbage_ = 0;
};

}  // namespace morv::mllp
