// HL7 (and rewritten ASTM) input: the element scan that names every field,
// component and third-level part of every segment and writes its byte range
// into the field table, the segment-driven line reader and the lookup of one
// element in a segment line.
#include <cstdio>
#include <cstring>

#include "engine/base/key_table.h"
#include "engine/base/log.h"
#include "engine/input/field_index.h"
#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "engine/input/read_window.h"
#include "engine/rules/mapping_context.h"
#include "mapping/settings_blocks.h"
#include "platform/file.h"

namespace morv {

using input_detail::FieldIndex;
using input_detail::upperAscii;
using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

namespace {

constexpr std::size_t kMaxSegmentNames = 48;
constexpr std::size_t kKeyTextMax = 254;

// The working delimiter set: field, component, third level; the fourth and
// fifth characters read as the third level.
struct Delimiters {
  unsigned char field = '|';
  unsigned char component = '^';
  unsigned char sub[3] = {'~', '\\', '&'};
  int subCount = 3;

  bool isSub(unsigned char c) const {
    for (int i = 0; i < subCount; ++i) {
      if (sub[i] == c) return true;
    }
    return false;
  }
};

Delimiters delimitersOf(const ReaderContext& ctx) {
  std::string enc = ctx.mapping.formatBlock.inputEncoding(InputSet::kPrimary);
  if (enc.empty()) enc = std::string(kDefaultEncodingCharacters);
  Delimiters d;
  d.field = static_cast<unsigned char>(enc[0]);
  d.component = enc.size() > 1 ? static_cast<unsigned char>(enc[1]) : 0;
  d.subCount = 0;
  for (std::size_t i = 2; i < enc.size() && i < 5; ++i) {
    d.sub[d.subCount++] = static_cast<unsigned char>(enc[i]);
  }
  return d;
}

bool isAlnum(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Segment names met in one input, with their counts.
class SegmentTable {
 public:
  // The name prefix of the next occurrence of `name`: "PID_", "PID2", "002_".
  std::string next(const char name[3]) {
    std::string key(name, 3);
    int count = 1;
    bool found = false;
    for (auto& [n, c] : names_) {
      if (n == key) {
        count = ++c;
        found = true;
        break;
      }
    }
    if (!found && names_.size() < kMaxSegmentNames) names_.emplace_back(key, 1);
    // Numbered names: repeated OBX segments and segments named by a number
    // above 1.
    bool numeric = key.find_first_not_of("0123456789") == std::string::npos;
    int number = numeric ? std::atoi(key.c_str()) : 0;
    bool obx = upperAscii(name[0]) == 'O' && upperAscii(name[1]) == 'B' && upperAscii(name[2]) == 'X';
    if ((obx && count > 1) || number > 1) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%03d_", numeric && count == 1 ? number : count);
      return buf;
    }
    if (count == 1) return key + "_";
    return key + SegmentSuffix(count);
  }

 private:
  std::vector<std::pair<std::string, int>> names_;
};

// The element scan.
class Hl7Scanner {
 public:
  Hl7Scanner(const ReaderContext& ctx, File& in)
      : in_(in), index_(ctx, /*byLabel=*/false), d_(delimitersOf(ctx)),
        doubleByte_(ctx.input.options.doubleByte) {}

  void feed(const unsigned char* data, std::size_t n, std::int64_t base) {
    for (std::size_t i = 0; i < n; ++i) step(data[i], base + static_cast<std::int64_t>(i));
  }
  // End of input: closes an open segment like a line end.
  void finish(std::int64_t size) {
    if (state_ == State::kFields) endField(size);
    state_ = State::kLineStart;
  }

 private:
  enum class State { kLineStart, kName, kToFirstField, kFields, kSkipLine };

  void step(unsigned char c, std::int64_t p) {
    const bool lineEnd = c == '\r' || c == '\n';
    if (lineEnd) {
      if (state_ == State::kFields) endField(p);
      state_ = State::kLineStart;
      trail_ = false;
      return;
    }
    switch (state_) {
      case State::kLineStart:
        if (isAlnum(c)) {
          name_[0] = static_cast<char>(c);
          nameLength_ = 1;
          state_ = State::kName;
        } else {
          state_ = State::kSkipLine;
        }
        return;
      case State::kName:
        name_[nameLength_++] = static_cast<char>(c);
        if (nameLength_ == 3) {
          prefix_ = segments_.next(name_);
          relevant_ = index_.anyStartsWith(prefix_);
          if (relevant_) index_.fieldsUnder(prefix_, &wantedFields_, &anyField_);
          msh_ = upperAscii(name_[0]) == 'M' && upperAscii(name_[1]) == 'S' &&
                 upperAscii(name_[2]) == 'H';
          state_ = State::kToFirstField;
          trail_ = false;
        }
        return;
      case State::kSkipLine:
        return;
      case State::kToFirstField:
      case State::kFields:
        break;
    }
    // Double-byte text: a lead byte and its trail byte are never delimiters.
    if (trail_) {
      trail_ = false;
      return;
    }
    if (doubleByte_ && (c & 0x80)) {
      trail_ = true;
      return;
    }
    if (state_ == State::kToFirstField) {
      if (c != d_.field) return;
      state_ = State::kFields;
      if (msh_) {
        // The field separator is MSH field 1, the encoding characters field 2.
        locate(elementName(1), p, 1);
        startField(2, p + 1);
        encodingField_ = true;
      } else {
        startField(1, p + 1);
      }
      return;
    }
    if (c == d_.field) {
      endField(p);
      startField(field_ + 1, p + 1);
      return;
    }
    if (encodingField_) return;
    if (c == d_.component && d_.component != 0) {
      endComponent(p);
      ++component_;
      componentStart_ = p + 1;
      sub_ = 1;
      subStart_ = p + 1;
      subSeen_ = false;
      componentSeen_ = true;
      return;
    }
    if (componentSeen_ && d_.isSub(c)) {
      if (relevant_ && fieldWanted()) locate(subName(sub_), subStart_, p - subStart_);
      ++sub_;
      subStart_ = p + 1;
      subSeen_ = true;
    }
  }

  void startField(int number, std::int64_t at) {
    field_ = number;
    fieldStart_ = at;
    component_ = 1;
    componentStart_ = at;
    sub_ = 1;
    subStart_ = at;
    componentSeen_ = false;
    subSeen_ = false;
    encodingField_ = false;
  }

  // False when no name under the segment's prefix can be an element of the
  // current field: its elements need no names then.
  bool fieldWanted() const {
    if (anyField_) return true;
    return field_ >= 0 && static_cast<std::size_t>(field_) < wantedFields_.size() &&
           wantedFields_[static_cast<std::size_t>(field_)];
  }

  void endComponent(std::int64_t p) {
    if (!relevant_ || !fieldWanted()) return;
    locate(componentName(), componentStart_, p - componentStart_);
    // A component without third-level parts is its own part 1.
    if (subSeen_) {
      locate(subName(sub_), subStart_, p - subStart_);
    } else {
      locate(subName(1), componentStart_, p - componentStart_);
    }
  }

  void endField(std::int64_t p) {
    if (!relevant_ || !fieldWanted()) return;
    locate(elementName(field_), fieldStart_, p - fieldStart_);
    if (!encodingField_) endComponent(p);
  }

  // Element names, formed in a reused buffer: the prefix, the field number
  // and the component and part numbers after underscores.
  std::string_view formName(int count, int a, int b, int c) {
    std::size_t n = std::min(prefix_.size(), sizeof nameBuffer_ - 40);
    std::memcpy(nameBuffer_, prefix_.data(), n);
    const int numbers[3] = {a, b, c};
    for (int k = 0; k < count; ++k) {
      if (k > 0) nameBuffer_[n++] = '_';
      char digits[12];
      int d = 0;
      unsigned v = static_cast<unsigned>(numbers[k]);
      do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0 && d < 11);
      while (d > 0) nameBuffer_[n++] = digits[--d];
    }
    return std::string_view(nameBuffer_, n);
  }
  std::string_view elementName(int field) { return formName(1, field, 0, 0); }
  std::string_view componentName() { return formName(2, field_, component_, 0); }
  std::string_view subName(int sub) { return formName(3, field_, component_, sub); }

  void locate(std::string_view name, std::int64_t pos, std::int64_t len) {
    // Element names are at most 20 characters; a segment that no field or
    // key names is passed over.
    if (!relevant_ || name.size() > 20) return;
    index_.locate(name, pos, len);
    if (index_.keyed()) {
      std::string text;
      ReadFieldText(in_, pos, std::min<std::int64_t>(len, kKeyTextMax), &text);
      index_.capture(name, text);
    }
  }

  File& in_;
  FieldIndex index_;
  Delimiters d_;
  bool doubleByte_;
  SegmentTable segments_;

  State state_ = State::kLineStart;
  char name_[3] = {0, 0, 0};
  int nameLength_ = 0;
  std::string prefix_;
  bool relevant_ = false;
  std::vector<bool> wantedFields_ = std::vector<bool>(1024);  // see fieldWanted()
  bool anyField_ = true;
  char nameBuffer_[64] = {};
  bool msh_ = false;
  bool trail_ = false;
  bool encodingField_ = false;
  int field_ = 0, component_ = 1, sub_ = 1;
  std::int64_t fieldStart_ = 0, componentStart_ = 0, subStart_ = 0;
  bool componentSeen_ = false, subSeen_ = false;
};

}  // namespace

std::string SegmentSuffix(int occurrence) {
  if (occurrence <= 1) return "_";
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out;
  for (int n = occurrence; n > 0; n /= 36) out.insert(out.begin(), kDigits[n % 36]);
  return out;
}

// The field table is held in memory, so the periodic close and reopen that
// a field table file needed has no counterpart here; and since the scan
// reads through a bounded buffer anyway, small inputs need no separate
// in-memory variant: both give the same names.
ReadOutcome LocateHl7Fields(const ReaderContext& ctx, std::string_view inputPath) {
  ctx.mapping.fieldTable.clearInputPositions();
  File in;
  if (!input_detail::openInput(ctx, inputPath, &in)) return ReadOutcome::kFailedNow;
  Hl7Scanner scanner(ctx, in);
  std::int64_t end = 0;
  const bool read = input_detail::scanInput(
      ctx, in, inputPath, [&](const unsigned char* data, std::size_t n, std::int64_t at) {
        scanner.feed(data, n, at);
        end = at + static_cast<std::int64_t>(n);
        return true;
      });
  // A passing read error is no damage of the input: it stays for the next run.
  if (!read) return ReadOutcome::kFailedNow;
  scanner.finish(end);
  return ReadOutcome::kRead;
}

void ResetSegmentRepeats(const ReaderContext& ctx) {
  ctx.input.segmentRepeats.fill(0);
  ctx.input.currentRepeat = 0;
}

int ReadSegmentLine(const ReaderContext& ctx, File& input, std::int64_t* offset, std::string* line,
                    std::int64_t* templateOffset) {
  line->clear();
  *templateOffset = -1;
  if (*offset < 0) return 0;
  char buffer[4096];
  std::int64_t at = *offset;
  bool ended = false;   // the line's end was met
  bool any = false;     // a byte was read for this line
  // The line itself, then the CR and LF after it.
  while (true) {
    std::size_t done = 0;
    if (!input.readAt(at, buffer, sizeof buffer, &done).isOk() || done == 0) break;
    std::size_t i = 0;
    if (!ended) {
      for (; i < done; ++i) {
        char c = buffer[i];
        if (c == '\r' || c == '\n' || c == '\0') {
          ended = true;
          break;
        }
        any = true;
        if (line->size() < kMaxSegmentLine) line->push_back(c);
      }
      if (ended && buffer[i] == '\0') ++i;  // a NUL ends the line and is consumed
    }
    if (ended) {
      while (i < done && (buffer[i] == '\r' || buffer[i] == '\n')) ++i;
      at += static_cast<std::int64_t>(i);
      if (i < done) break;
      continue;
    }
    at += static_cast<std::int64_t>(done);
  }
  if (!any && !ended) return 0;
  *offset = at;

  const Delimiters d = delimitersOf(ctx);
  if (ctx.input.options.quotedSegments && line->size() >= 3 &&
      (line->size() < 4 || static_cast<unsigned char>((*line)[3]) != d.field)) {
    const char* kind = "OBX";
    if (line->find("\"OBR\"") != std::string::npos) {
      kind = "OBR";
    } else if (line->find("\"NTE\"") != std::string::npos) {
      kind = "NTE";
    }
    line->replace(0, 3, kind);
  }
  if (line->size() <= 4) return 1;
  const auto& index = ctx.mapping.hl7TemplateIndex;
  for (std::size_t k = 0; k < index.size() && k < kMaxSegmentTemplates; ++k) {
    const std::string& prefix = index[k].prefix;
    if (prefix.size() < 3) continue;
    bool same = true;
    for (int j = 0; j < 3; ++j) {
      if (upperAscii(static_cast<unsigned char>(prefix[j])) !=
          upperAscii(static_cast<unsigned char>((*line)[j]))) {
        same = false;
      }
    }
    if (!same) continue;
    *templateOffset = index[k].recordOffset;
    ctx.input.currentRepeat = ++ctx.input.segmentRepeats[k];
    break;
  }
  return 1;
}

bool LookupHl7Element(const ReaderContext& ctx, std::string_view segmentLine,
                      std::string_view elementName, std::string* value, std::size_t size) {
  value->clear();
  // Field, component and part numbers: the field from the fifth character
  // on, the others after the following underscores.
  if (elementName.size() < 5) return false;
  int numbers[3] = {0, 0, 0};
  int level = 0;
  bool digits = false;
  for (std::size_t i = 4; i < elementName.size() && level < 3; ++i) {
    char c = elementName[i];
    if (c >= '0' && c <= '9') {
      if (numbers[level] < 100000) numbers[level] = numbers[level] * 10 + (c - '0');
      digits = true;
    } else if (c == '_') {
      if (digits) ++level;
      digits = false;
    } else {
      break;
    }
  }
  const int field = numbers[0];
  const int component = numbers[1];
  const int part = numbers[2];
  if (field < 1) return false;

  const Delimiters d = delimitersOf(ctx);
  const bool doubleByte = ctx.input.options.doubleByte;
  // The piece of `text` between its (n-1)-th and n-th delimiter for which
  // `isDelimiter` holds (n from 1); a lead byte and its trail byte are
  // never delimiters with the double-byte option.
  auto piece = [doubleByte](std::string_view text, int n, auto isDelimiter) {
    std::size_t begin = 0;
    int current = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (doubleByte && (c & 0x80)) {
        ++i;
        continue;
      }
      if (!isDelimiter(c)) continue;
      if (current == n) return text.substr(begin, i - begin);
      ++current;
      begin = i + 1;
    }
    return current == n ? text.substr(begin) : std::string_view();
  };
  auto isField = [&d](unsigned char c) { return c == d.field; };
  auto isComponent = [&d](unsigned char c) { return c == d.component && d.component != 0; };
  auto isSub = [&d](unsigned char c) { return d.isSub(c); };

  const bool msh = segmentLine.size() >= 3 && upperAscii(segmentLine[0]) == 'M' &&
                   upperAscii(segmentLine[1]) == 'S' && upperAscii(segmentLine[2]) == 'H';
  std::string_view text;
  if (msh) {
    // The separator behind "MSH" is field 1; the encoding characters,
    // field 2, are plain text.
    if (segmentLine.size() < 4) return true;
    if (field == 1) {
      text = segmentLine.substr(3, 1);
    } else {
      text = piece(segmentLine.substr(4), field - 1, isField);
      // The encoding characters have no components (the scan names none).
      if (field == 2 && component >= 1) text = std::string_view();
    }
  } else {
    text = piece(segmentLine, field + 1, isField);
  }
  if (component >= 1) {
    text = piece(text, component, isComponent);
    // Third-level delimiters separate only after a component separator, as
    // in the element scan; in the first component they are text.
    if (part >= 1) {
      text = component >= 2 ? piece(text, part, isSub) : (part == 1 ? text : std::string_view());
    }
  }
  value->assign(text.substr(0, std::min(text.size(), size)));
  return true;
}

}  // namespace morv
