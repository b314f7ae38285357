#include "engine/output/output_file.h"

namespace morv {

namespace pf = platform;

// An output still open here was given up by its caller (a publishing caller
// closes it itself and checks the result), so a failure would tell no one.
OutputFile::~OutputFile() { (void)close(); }

bool OutputFile::create(std::string_view path) {
  (void)close();  // a previous output still open is given up, as in the destructor
  path_ = std::string(path);
  buffer_.clear();
  flushed_ = 0;
  failed_ = false;
  return pf::File::open(path, pf::Access::kReadWrite, pf::Share::kReadWrite,
                        pf::Disposition::kCreateAlways, &file_)
      .isOk();
}

bool OutputFile::openAppend(std::string_view path) {
  (void)close();  // a previous output still open is given up, as in the destructor
  path_ = std::string(path);
  buffer_.clear();
  flushed_ = 0;
  failed_ = false;
  if (!pf::File::open(path, pf::Access::kReadWrite, pf::Share::kReadWrite,
                      pf::Disposition::kOpenAlways, &file_)
           .isOk()) {
    return false;
  }
  std::int64_t end = 0;
  if (!file_.seek(0, pf::SeekFrom::kEnd, &end).isOk()) {
    (void)file_.close();  // nothing was written to it
    return false;
  }
  flushed_ = end;
  return true;
}

void OutputFile::write(std::string_view text) {
  if (!file_.isOpen()) {
    failed_ = true;
    return;
  }
  buffer_.append(text);
  if (buffer_.size() >= kBufferSize) (void)flush();  // a failure stays in failed_ for close()
}

int OutputFile::lastByte() {
  if (!buffer_.empty()) return static_cast<unsigned char>(buffer_.back());
  if (flushed_ <= 0 || !file_.isOpen()) return -1;
  unsigned char c = 0;
  std::size_t done = 0;
  if (!file_.readAt(flushed_ - 1, &c, 1, &done).isOk() || done != 1) return -1;
  return c;
}

void OutputFile::truncate(std::int64_t size) {
  if (size < 0) size = 0;
  if (size >= this->size()) return;
  if (size >= flushed_) {
    buffer_.resize(static_cast<std::size_t>(size - flushed_));
    return;
  }
  buffer_.clear();
  if (!file_.resize(size).isOk() || !file_.seek(size, pf::SeekFrom::kBegin).isOk()) {
    failed_ = true;
  }
  flushed_ = size;
}

void OutputFile::overwrite(std::int64_t offset, std::string_view text) {
  if (offset < 0 || offset + static_cast<std::int64_t>(text.size()) > size()) return;
  // The part that lies in the buffer is changed there, the rest in the file.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int64_t at = offset + static_cast<std::int64_t>(i);
    if (at >= flushed_) {
      buffer_[static_cast<std::size_t>(at - flushed_)] = text[i];
    } else if (!file_.writeAt(at, &text[i], 1).isOk()) {
      failed_ = true;
    }
  }
}

bool OutputFile::flush() {
  if (!file_.isOpen()) return !failed_;
  if (!buffer_.empty()) {
    if (!file_.write(buffer_.data(), buffer_.size()).isOk()) failed_ = true;
    flushed_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
  }
  return !failed_;
}

bool OutputFile::close(bool sync) {
  if (!file_.isOpen()) return !failed_;
  (void)flush();  // its failure is in failed_, checked next
  if (sync && !failed_ && !file_.sync().isOk()) failed_ = true;
  if (!file_.close().isOk()) failed_ = true;
  return !failed_;
}

}  // namespace morv
