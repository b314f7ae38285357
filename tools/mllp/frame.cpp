// MLLP framing and the incremental decoder.
#include "tools/mllp/frame.h"

namespace morv::mllp {

std::string frameMessage(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 3);
  out += kStartBlock;
  out += message;
  out += kEndBlock;
  out += kCarriageReturn;
  return out;
}

namespace {
bool isBlank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }
}  // namespace

void FrameDecoder::flushGarbage(std::vector<FrameEvent>* events) {
  if (garbage_ == 0) return;
  FrameEvent e;
  e.kind = FrameEvent::kGarbage;
  e.bytes = garbage_;
  events->push_back(std::move(e));
  garbage_ = 0;
}

void FrameDecoder::addByte(char c) {
  ++frameBytes_;
  if (oversized_) {
    return;
  }
  if (frame_.size() >= max_) {
    // Over the limit: keep only the head, read on to the end block.
    oversized_ = true;
    if (frame_.size() > kHeadKept) frame_.resize(kHeadKept);
    frame_.shrink_to_fit();
    return;
  }
  frame_ += c;
}

void FrameDecoder::endFrame(std::vector<FrameEvent>* events) {
  FrameEvent e;
  e.kind = oversized_ ? FrameEvent::kOversized : FrameEvent::kMessage;
  e.bytes = frameBytes_;
  e.data = std::move(frame_);
  events->push_back(std::move(e));
  frame_ = std::string();
  frameBytes_ = 0;
  oversized_ = false;
  state_ = kOutside;
}

void FrameDecoder::abandonFrame(std::vector<FrameEvent>* events) {
  FrameEvent e;
  e.kind = FrameEvent::kNoEndBlock;
  e.bytes = frameBytes_;
  events->push_back(std::move(e));
  frame_ = std::string();
  frameBytes_ = 0;
  oversized_ = false;
  state_ = kOutside;
}

void FrameDecoder::feed(const char* data, std::size_t size, std::vector<FrameEvent>* events) {
  for (std::size_t i = 0; i < size; ++i) {
    char c = data[i];
    switch (state_) {
      case kOutside:
        if (c == kStartBlock) {
          flushGarbage(events);
          state_ = kInside;
        } else if (!isBlank(c)) {
          ++garbage_;
        }
        break;
      case kInside:
        if (c == kEndBlock) {
          state_ = kSawEnd;
        } else if (c == kStartBlock) {
          // A new frame begins before this one ended: this one is lost.
          abandonFrame(events);
          state_ = kInside;
        } else {
          addByte(c);
        }
        break;
      case kSawEnd:
        if (c == kCarriageReturn) {
          endFrame(events);
        } else if (c == kStartBlock) {
          abandonFrame(events);
          state_ = kInside;
        } else if (c == kEndBlock) {
          addByte(kEndBlock);  // the first one was data; this one may end
        } else {
          // An end block byte inside the message: keep both as data.
          addByte(kEndBlock);
          addByte(c);
          state_ = kInside;
        }
        break;
    }
    // The bulk of a frame goes without the switch (long messages, and the
    // bytes of an oversized frame, which are only counted).
    if (state_ == kInside) {
      std::size_t j = i + 1;
      while (j < size && data[j] != kEndBlock && data[j] != kStartBlock) ++j;
      std::size_t run = j - (i + 1);
      if (run > 0) {
        frameBytes_ += run;
        if (!oversized_) {
          if (frame_.size() + run <= max_) {
            frame_.append(data + i + 1, run);
          } else {
            oversized_ = true;
            if (frame_.size() < kHeadKept) {
              std::size_t take = kHeadKept - frame_.size();
              frame_.append(data + i + 1, run < take ? run : take);
            }
            if (frame_.size() > kHeadKept) frame_.resize(kHeadKept);
            frame_.shrink_to_fit();
          }
        }
        i += run;
      }
    }
  }
}

void FrameDecoder::finish(std::vector<FrameEvent>* events) {
  if (state_ != kOutside) abandonFrame(events);
  flushGarbage(events);
}

}  // namespace morv::mllp
