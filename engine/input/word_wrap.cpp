// Word wrap and hard wrap of the MAXCHARSPERLINE keywords.
#include "engine/input/extraction.h"

namespace morv {
namespace {

constexpr std::size_t kMinimumWidth = 10;
// A word that moves to the next line at a break is at most this long; a
// longer tail is broken where the line is full.
constexpr std::size_t kLongestMovedTail = 40;
constexpr std::string_view kLineBreak = "\r\n";

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// Output bounded by a limit: what does not fit is cut and remembered.
class BoundedText {
 public:
  BoundedText(std::size_t limit, bool* cut) : limit_(limit), cut_(cut) { *cut_ = false; }
  bool append(std::string_view s) {
    if (out_.size() + s.size() > limit_) {
      out_.append(s.substr(0, limit_ > out_.size() ? limit_ - out_.size() : 0));
      *cut_ = true;
      return false;
    }
    out_.append(s);
    return true;
  }
  std::string& text() { return out_; }

 private:
  std::string out_;
  std::size_t limit_;
  bool* cut_;
};

}  // namespace

std::string WordWrap(std::string_view text, std::size_t width, std::string_view lead,
                     std::size_t limit, bool* cut) {
  bool ignored = false;
  if (cut == nullptr) cut = &ignored;
  *cut = false;
  // An empty value stays empty: the line lead alone is no content.
  if (width < kMinimumWidth || text.empty()) return std::string(text);
  BoundedText out(limit, cut);
  const std::string newLine = std::string(kLineBreak) + std::string(lead);
  if (!out.append(lead)) return out.text();
  std::size_t lineStart = out.text().size();  // where the current line's text begins
  auto breakLine = [&](std::string_view tail) {
    if (!out.append(newLine)) return false;
    lineStart = out.text().size();
    return out.append(tail);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isLineBreak(c)) {
      // CR LF and LF CR are one break; two equal characters are two breaks,
      // so that an empty line of the text stays.
      if (i + 1 < text.size() && isLineBreak(text[i + 1]) && text[i + 1] != c) ++i;
      if (!breakLine({})) break;
      continue;
    }
    const std::size_t count = out.text().size() - lineStart;
    if (count >= width) {
      const std::string line = out.text().substr(lineStart);
      if (c == ' ') {
        // The blank itself becomes the break.
        if (!breakLine({})) break;
        continue;
      }
      std::size_t at = line.rfind(' ');
      std::size_t keep = at;  // characters that stay on the line
      if (at == std::string::npos || at == 0 || line.size() - at - 1 > kLongestMovedTail) {
        at = line.find_last_of(",.;?");
        keep = at == std::string::npos ? at : at + 1;
        if (at != std::string::npos && line.size() - at - 1 > kLongestMovedTail) {
          at = keep = std::string::npos;
        }
      }
      const std::size_t tailFrom = at == std::string::npos ? line.size() : at + 1;
      const std::string tail = line.substr(tailFrom);
      out.text().resize(lineStart + (keep == std::string::npos ? line.size() : keep));
      if (!breakLine(tail)) break;
    }
    if (!out.append(std::string_view(&c, 1))) break;
  }
  return out.text();
}

std::string HardWrap(std::string_view text, std::size_t width, std::string_view lead,
                     std::size_t limit, bool* cut) {
  bool ignored = false;
  if (cut == nullptr) cut = &ignored;
  *cut = false;
  if (width < kMinimumWidth) return std::string(text);
  BoundedText out(limit, cut);
  for (std::size_t at = 0; at < text.size(); at += width) {
    if (!out.append(lead) || !out.append(text.substr(at, width)) || !out.append(kLineBreak)) break;
  }
  return out.text();
}

}  // namespace morv
