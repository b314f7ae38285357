// The layout pre-passes other than HL7: name/value lines, XML elements,
// condition-located fields of text reports, the cell tables of delimited and
// row-by-column inputs, and the input rewrites (ASTM, Unicode) that come
// before a pre-ctx.
#include <algorithm>
#include <cstring>

#include "engine/base/key_table.h"
#include "engine/base/log.h"
#include "engine/input/field_index.h"
#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "engine/input/read_window.h"
#include "engine/rules/condition_list.h"
#include "engine/rules/mapping_context.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {

using input_detail::FieldIndex;
using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

namespace input_detail {

void logInputFailure(const ReaderContext& ctx, std::string_view what, std::string_view path,
                     const platform::Status& status) {
  ctx.log.stamped(std::string(what) + std::string(path) + " (" + status.toString() + ")");
}

bool openInput(const ReaderContext& ctx, std::string_view path, File* in) {
  const platform::Status status =
      File::open(path, Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, in);
  if (status.isOk()) return true;
  logInputFailure(ctx, "Input cannot be opened: ", path, status);
  return false;
}

}  // namespace input_detail

namespace {

using input_detail::logInputFailure;
using input_detail::openInput;
using input_detail::scanInput;

constexpr std::size_t kMaxNameValueLine = 1000;
constexpr std::size_t kMaxElementName = 50;
constexpr std::size_t kMaxElementText = 5000;
constexpr std::size_t kLocatedKeyText = 50;

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Replaces `path` by `replacement` (a finished file beside it) in one
// rename, so that the input's name always holds either the old or the
// rewritten input.  Should the rename fail, the input stays as it was and
// the replacement is removed.
bool replaceInput(const ReaderContext& ctx, std::string_view path, const std::string& replacement) {
  platform::Status status = platform::replaceFile(replacement, path);
  // The rewritten input's name is made durable too, so that a later step
  // never meets the old input again after a power loss.
  if (status.isOk()) status = platform::syncFolder(platform::folderOf(path));
  if (status.isOk()) return true;
  logInputFailure(ctx, "Input cannot be replaced: ", path, status);
  // Best effort: a work file left behind is rewritten by the next attempt.
  (void)platform::deleteFile(replacement);
  return false;
}

// The input path with the text from the last "." of its name on replaced.
std::string replaceExtension(std::string_view path, std::string_view extension) {
  std::string p(path);
  const std::size_t name = platform::nameStart(p);
  const std::size_t dot = p.rfind('.');
  if (dot == std::string::npos || dot < name) return p + std::string(extension);
  return p.substr(0, dot) + std::string(extension);
}

}  // namespace

// Name/value lines.  The field table lives in memory: there is no field
// table file to close and reopen every few lines.
ReadOutcome LocateNameValueFields(const ReaderContext& ctx, std::string_view inputPath,
                                  bool dicomDump) {
  ctx.mapping.fieldTable.clearInputPositions();
  File in;
  if (!openInput(ctx, inputPath, &in)) return ReadOutcome::kFailedNow;
  std::string separators = ctx.mapping.formatBlock.inputSeparator(InputSet::kPrimary);
  const char separator = dicomDump ? '=' : (separators.empty() ? '=' : separators[0]);
  const std::string& stopMarker = ctx.input.options.stopMarker;
  FieldIndex index(ctx, /*byLabel=*/true);

  // The current line: its file position and its first characters.
  std::string line;
  line.reserve(kMaxNameValueLine);
  std::int64_t lineStart = 0;
  std::int64_t lineLength = 0;
  bool stopped = false;

  auto endLine = [&]() {
    if (lineLength == 0) return;
    if (dicomDump && !stopMarker.empty() && line.compare(0, stopMarker.size(), stopMarker) == 0) {
      stopped = true;
      return;
    }
    const std::size_t sep = line.find(separator);
    const std::int64_t kept = std::min<std::int64_t>(lineLength, kMaxNameValueLine);
    if (sep == std::string::npos) return;
    std::int64_t valueStart = static_cast<std::int64_t>(sep) + 1;
    if (dicomDump && sep + 3 < line.size() && line[sep + 3] == '=') valueStart += 3;
    if (valueStart >= kept) return;
    const std::string_view name(line.data(), sep);
    const std::int64_t length = kept - valueStart;
    index.locate(name, lineStart + valueStart, length);
    if (index.keyed()) {
      index.capture(name, std::string_view(line).substr(static_cast<std::size_t>(valueStart)));
    }
  };

  bool ok = scanInput(ctx, in, inputPath, [&](const unsigned char* data, std::size_t n,
                                               std::int64_t base) {
    for (std::size_t i = 0; i < n && !stopped; ++i) {
      const unsigned char c = data[i];
      if (c == '\r' || c == '\n') {
        endLine();
        line.clear();
        lineLength = 0;
        continue;
      }
      if (lineLength == 0) lineStart = base + static_cast<std::int64_t>(i);
      ++lineLength;
      // A long line keeps its first characters; the rest overwrite the last.
      if (line.size() < kMaxNameValueLine) {
        line.push_back(static_cast<char>(c));
      } else {
        line.back() = static_cast<char>(c);
      }
    }
    return !stopped;
  });
  if (!ok) return ReadOutcome::kFailedNow;
  if (!stopped) endLine();
  return ReadOutcome::kRead;
}

namespace {

// The scanner of LocateXmlFields: a state machine over the input's bytes
// that collects the text of innermost elements.
class XmlLocator {
 public:
  explicit XmlLocator(FieldIndex& index) : index_(index) {}

  void byte(unsigned char c, std::int64_t p) {
    switch (state_) {
      case State::kText:
        if (c == '<') {
          state_ = State::kOpen;
        } else {
          addText(c, p);
        }
        break;
      case State::kOpen:
        openChar(c);
        break;
      case State::kBang:
        bangChar(c, p);
        break;
      case State::kName:
        nameChar(c);
        break;
      case State::kInTag:
        if (c == '>') {
          startCollecting();
          state_ = State::kText;
        } else if (c == '/') {
          state_ = State::kSlash;
        }
        break;
      case State::kSlash:
        if (c == '>') {
          state_ = State::kText;  // "/>": an empty element has no value
        } else if (c != '/') {
          state_ = State::kInTag;
        }
        break;
      case State::kEndTag:
        if (c == '>') state_ = State::kText;
        break;
      case State::kCdata:
        cdataChar(c, p);
        break;
    }
  }

 private:
  enum class State { kText, kOpen, kBang, kName, kInTag, kSlash, kEndTag, kCdata };

  void addText(unsigned char c, std::int64_t p) {
    if (!collecting_ || text_.size() >= kMaxElementText) return;
    text_.push_back(static_cast<char>(c));
    if (!isBlank(c)) {
      if (firstPos_ < 0) firstPos_ = p;
      lastPos_ = p;
    }
  }

  void endElement() {
    if (collecting_ && !name_.empty() && firstPos_ >= 0) {
      index_.locate(name_, firstPos_, lastPos_ - firstPos_ + 1);
      if (index_.keyed()) {
        std::size_t b = 0, e = text_.size();
        while (b < e && isBlank(static_cast<unsigned char>(text_[b]))) ++b;
        while (e > b && isBlank(static_cast<unsigned char>(text_[e - 1]))) --e;
        index_.capture(name_, std::string_view(text_).substr(b, e - b));
      }
    }
    collecting_ = false;
  }

  void startCollecting() {
    name_ = pendingName_;
    collecting_ = true;
    text_.clear();
    firstPos_ = lastPos_ = -1;
  }

  void nameChar(unsigned char c) {
    if (c == '>') {
      startCollecting();
      state_ = State::kText;
    } else if (c == '/') {
      state_ = State::kSlash;
    } else if (isBlank(c)) {
      state_ = State::kInTag;  // attributes are passed over
    } else if (pendingName_.size() < kMaxElementName) {
      pendingName_.push_back(static_cast<char>(c));
    }
  }

  // The character after "<".
  void openChar(unsigned char c) {
    if (c == '/') {
      endElement();
      state_ = State::kEndTag;
    } else if (c == '!') {
      bang_ = "!";
      state_ = State::kBang;
    } else {
      // A start tag; only innermost elements keep their text.
      collecting_ = false;
      pendingName_.clear();
      state_ = State::kName;
      nameChar(c);
    }
  }

  // The characters after "<!".
  void bangChar(unsigned char c, std::int64_t p) {
    bang_.push_back(static_cast<char>(c));
    constexpr std::string_view kCdataOpen = "![CDATA[";
    if (kCdataOpen.substr(0, bang_.size()) == bang_) {
      if (bang_.size() == kCdataOpen.size()) {
        state_ = State::kCdata;
        brackets_ = 0;
      }
    } else if (bang_.size() > 2 && bang_[1] == '[') {
      // Another "<![" construct: its three characters are passed over.
      state_ = State::kText;
      for (std::size_t k = 2; k < bang_.size(); ++k) {
        addText(static_cast<unsigned char>(bang_[k]),
                p - static_cast<std::int64_t>(bang_.size() - 1 - k));
      }
    } else if (bang_[1] != '[') {
      // "<!--", "<!DOCTYPE": read as a tag.
      collecting_ = false;
      pendingName_ = "!";
      state_ = State::kName;
      nameChar(c);
    }
  }

  // Inside a CDATA section: "]]>" ends it, other "]" are text.
  void cdataChar(unsigned char c, std::int64_t p) {
    if (c == ']') {
      ++brackets_;
    } else if (c == '>' && brackets_ >= 2) {
      for (int k = 0; k < brackets_ - 2; ++k) addText(']', p - brackets_ + k);
      brackets_ = 0;
      state_ = State::kText;
    } else {
      for (int k = 0; k < brackets_; ++k) addText(']', p - brackets_ + k);
      brackets_ = 0;
      addText(c, p);
    }
  }

  FieldIndex& index_;
  State state_ = State::kText;
  std::string name_;          // the element whose text is collected
  std::string pendingName_;   // the start tag being read
  bool collecting_ = false;
  std::string text_;          // collected text, bounded
  std::int64_t firstPos_ = -1, lastPos_ = -1;  // file span of the non-blank text
  std::string bang_;          // what follows "<!", to recognise "<![CDATA["
  int brackets_ = 0;          // run of "]" inside a CDATA section
};

}  // namespace

// XML elements.  A located element's position is the file position of its
// first non-blank text character and its length runs to the last one, so
// that text after a CDATA section's markers still points at the right bytes.
ReadOutcome LocateXmlFields(const ReaderContext& ctx, std::string_view inputPath) {
  ctx.mapping.fieldTable.clearInputPositions();
  File in;
  if (!openInput(ctx, inputPath, &in)) return ReadOutcome::kFailedNow;
  FieldIndex index(ctx, /*byLabel=*/true);
  XmlLocator locator(index);
  bool ok = scanInput(ctx, in, inputPath, [&](const unsigned char* data, std::size_t n,
                                               std::int64_t base) {
    for (std::size_t i = 0; i < n; ++i) locator.byte(data[i], base + static_cast<std::int64_t>(i));
    return true;
  });
  return ok ? ReadOutcome::kRead : ReadOutcome::kFailedNow;
}

ReadOutcome LocateConditionFields(const ReaderContext& ctx, std::string_view inputPath) {
  File in;
  if (!openInput(ctx, inputPath, &in)) return ReadOutcome::kFailedNow;
  std::string text;
  const platform::Status read = platform::readWholeFile(inputPath, &text);
  if (!read.isOk()) {
    logInputFailure(ctx, "Input cannot be read: ", inputPath, read);
    return ReadOutcome::kFailedNow;
  }
  const InputSet set = ctx.mapping.activeSet();
  FieldTable& table = ctx.mapping.fieldTable;
  ConditionContext conditions{ctx.mapping, ctx.log};
  for (std::uint32_t n = 2; n <= static_cast<std::uint32_t>(table.entries().size()); ++n) {
    FieldTableEntry* e = table.entry(n);
    if (e == nullptr) continue;
    const std::uint32_t offset = e->conditions(set);
    if (offset < 1 || (e->ruleListBits & mpr::field::kHasConditions.mask(set)) == 0) continue;
    std::int64_t cursor = 0;
    const std::int64_t at = LocateByConditions(conditions, &cursor, offset, text);
    if (at < 0 || at > static_cast<std::int64_t>(text.size())) continue;
    e->inputPosition = static_cast<std::int32_t>(std::min<std::int64_t>(at, INT32_MAX));
    e->inputLength = e->length;
    e->secondPosition = -1;
    e->secondLength = 0;
    std::string_view located = std::string_view(text).substr(static_cast<std::size_t>(at));
    ctx.keys.capture(e->name, located.substr(0, std::min(located.size(), kLocatedKeyText)));
  }
  return ReadOutcome::kRead;
}

ReadOutcome ReadInputLayout(const ReaderContext& ctx, int layout, std::string_view inputPath) {
  ConditionContext conditions{ctx.mapping, ctx.log};
  RevalidateConditionFile(conditions);
  ResetSegmentRepeats(ctx);
  ctx.mapping.fieldTable.clearInputPositions();
  // "Mixed Input (ie. Big5)" is the double-byte option of the active set.
  ctx.input.options.doubleByte = ctx.mapping.formatBlock.mixedInput(ctx.mapping.activeSet());
  ReadOutcome result = ReadOutcome::kDamaged;
  switch (layout) {
    case kLayoutHl7:
    case kLayoutAstm:
      result = LocateHl7Fields(ctx, inputPath);
      break;
    case kLayoutNameValue:
    case kLayoutNvpMultipleObx:
      result = LocateNameValueFields(ctx, inputPath, false);
      break;
    case kLayoutTextReport:
      result = LocateConditionFields(ctx, inputPath);
      break;
    case kLayoutXml:
      result = LocateXmlFields(ctx, inputPath);
      break;
    case kLayoutX12:
      result = platform::fileExists(inputPath) ? ReadOutcome::kRead : ReadOutcome::kFailedNow;
      if (result != ReadOutcome::kRead) ctx.log.stamped("Input cannot be opened: " + std::string(inputPath));
      break;
    case kLayoutUserDelimited:
    case kLayoutRowByColumn: {
      std::string spec = "{}" + ctx.mapping.formatBlock.inputSeparator(InputSet::kPrimary);
      const int mode = layout == kLayoutUserDelimited ? 1 : 2;
      result = ReadTableFile(ctx.input.table, inputPath, spec, mode) >= 0 ? ReadOutcome::kRead
                                                                          : ReadOutcome::kFailedNow;
      if (result != ReadOutcome::kRead) {
        ctx.log.stamped("Input cannot be read: " + std::string(inputPath));
      }
      break;
    }
    case kLayoutCathCor:
      ctx.log.stamped("No reader for the CathCor layout, input refused: " + std::string(inputPath));
      return ReadOutcome::kDamaged;
    case kLayoutDicom:
      ctx.log.stamped("No reader for the DICOM layout, input refused: " + std::string(inputPath));
      return ReadOutcome::kDamaged;
    default:
      ctx.log.stamped("Unknown input layout " + std::to_string(layout) +
                       ", input refused: " + std::string(inputPath));
      return ReadOutcome::kDamaged;
  }
  if (result == ReadOutcome::kRead && layout != kLayoutTextReport &&
      ctx.mapping.formatBlock.positioningConditions(ctx.mapping.activeSet())) {
    result = LocateConditionFields(ctx, inputPath);
  }
  return result;
}

int RewriteAstmInput(const ReaderContext& ctx, std::string_view inputPath) {
  File in;
  if (!openInput(ctx, inputPath, &in)) return 0;
  std::string encoding = ctx.mapping.formatBlock.inputEncoding(InputSet::kPrimary);
  const char fieldSeparator = encoding.empty() ? '|' : encoding[0];
  const std::string workPath = replaceExtension(inputPath, "_.$$$");
  File out;
  if (!File::open(workPath, Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways, &out)
           .isOk()) {
    ctx.log.stamped("Work file cannot be created: " + workPath);
    return 0;
  }
  input_detail::ReadWindow window(in);
  std::string buffer;
  buffer.reserve(input_detail::kWindowSize + 64);
  bool ok = true;
  bool lineStart = true;
  for (std::int64_t pos = 0;; ++pos) {
    const int c = window.at(pos);
    if (c < 0) break;
    // A record line: its second character is the field separator.
    if (lineStart && c != '\r' && c != '\n' && window.at(pos + 1) == fieldSeparator) {
      buffer += "YY";
    }
    lineStart = false;
    buffer.push_back(static_cast<char>(c));
    if (c == '\r') {
      if (window.at(pos + 1) != '\n') lineStart = true;
    } else if (c == '\n') {
      lineStart = true;
    }
    if (buffer.size() >= input_detail::kWindowSize) {
      ok = ok && out.write(buffer.data(), buffer.size()).isOk();
      buffer.clear();
    }
  }
  ok = ok && !window.failed() && out.write(buffer.data(), buffer.size()).isOk();
  ok = ok && out.sync().isOk() && out.close().isOk();
  // The input was only read: closing it cannot lose data.
  (void)in.close();
  if (!ok) {
    ctx.log.stamped("Work file cannot be written: " + workPath);
    // Best effort: the input is unchanged, the next attempt rewrites the file.
    (void)platform::deleteFile(workPath);
    return 0;
  }
  return replaceInput(ctx, inputPath, workPath) ? 1 : 0;
}

ReadOutcome ConvertUnicodeInput(const ReaderContext& ctx, std::string_view inputPath) {
  std::string wide;
  const platform::Status read = platform::readWholeFile(inputPath, &wide);
  if (!read.isOk()) {
    logInputFailure(ctx, "Input cannot be read: ", inputPath, read);
    return ReadOutcome::kFailedNow;
  }
  if (wide.size() % 2 != 0) wide.pop_back();  // a lone last byte is no character
  std::string ansi;
  if (!platform::utf16leToAnsi(wide, &ansi).isOk()) {
    ctx.log.stamped("Unicode input cannot be converted: " + std::string(inputPath));
    return ReadOutcome::kDamaged;
  }
  const std::string workPath = replaceExtension(inputPath, ".!UC");
  const platform::Status written = platform::writeWholeFile(workPath, ansi, /*sync=*/true);
  if (!written.isOk()) {
    logInputFailure(ctx, "Work file cannot be written: ", workPath, written);
    // Best effort: a partial work file is rewritten by the next attempt.
    (void)platform::deleteFile(workPath);
    return ReadOutcome::kFailedNow;
  }
  return replaceInput(ctx, inputPath, workPath) ? ReadOutcome::kRead : ReadOutcome::kFailedNow;
}

bool ReplaceCharacterInInput(const ReaderContext& ctx, std::string_view inputPath,
                             std::uint8_t from, std::uint8_t to) {
  File in;
  if (!openInput(ctx, inputPath, &in)) return false;
  const std::string workPath = replaceExtension(inputPath, ".!RC");
  File out;
  platform::Status status =
      File::open(workPath, Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways, &out);
  std::vector<char> chunk(kReplaceChunk);
  for (std::int64_t offset = 0; status.isOk();) {
    std::size_t got = 0;
    status = in.readAt(offset, chunk.data(), chunk.size(), &got);
    if (!status.isOk() || got == 0) break;
    std::replace(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got),
                 static_cast<char>(from), static_cast<char>(to));
    status = out.write(chunk.data(), got);
    offset += static_cast<std::int64_t>(got);
  }
  if (status.isOk()) status = out.sync();
  const platform::Status closed = out.close();
  if (status.isOk()) status = closed;
  (void)in.close();  // only read
  if (!status.isOk()) {
    logInputFailure(ctx, "Work file cannot be written: ", workPath, status);
    // Best effort: the input is unchanged, the next attempt rewrites the file.
    (void)platform::deleteFile(workPath);
    return false;
  }
  return replaceInput(ctx, inputPath, workPath);
}

}  // namespace morv
