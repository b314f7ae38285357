// The per-field writers of the HL7, name-value, user-delimited, XML and
// fixed-length outputs.
#include "engine/output/field_writers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "engine/rules/mapping_context.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

// Line end that closes each name-value line and each XML tag line, whatever the HL7 segment-end
// setting.
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kEmbedFileMarker = "[GCFF]";
// Size of each read when a "[GCFF]" file is copied into the output.
constexpr std::size_t kEmbedBlock = 500;
// Padding is written in runs of at most this many spaces, so a width of 120 past a 20-byte value
// is written as 50, 50 and 0 more... precisely 50, 50.
constexpr std::size_t kPadRun = 50;
// A repetition suffix is added only to output names shorter than this, and to XML segment tags
// shorter than the next limit.
constexpr std::size_t kRepeatSuffixLabelLimit = 45;
constexpr std::size_t kRepeatSuffixTagLimit = 15;
constexpr std::size_t kNameLengthWord = 7;  // "[LEN:n]"

// Option flags A bits that have no named setting.
constexpr std::uint32_t kXmlSegmentTagsBit = 0x1;
// Indexed by the active input set as an int (0 primary, 1 secondary), so each set has its own
// padding bit.
constexpr std::uint32_t kPadDelimitedBit[2] = {0x1000, 0x10000000};
constexpr std::uint32_t kPadTemplateBit[2] = {0x2000, 0x20000000};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

using platform::startsWithIgnoreCase;

// Reads a decimal number at `*i`, moving past it.
int readNumber(std::string_view s, std::size_t* i) {
  // Digits keep being consumed after n reaches 100000 but stop adding, so "1234567" reads as
  // 123456 and never overflows.
  long n = 0;
  while (*i < s.size() && isDigit(s[*i])) {
    if (n < 100000) n = n * 10 + (s[*i] - '0');
    ++*i;
  }
  return static_cast<int>(n);
}

// The first four characters group fields into segments: "PID_5_2" has the key "PID_".
std::string_view segmentKey(std::string_view name) { return name.substr(0, 4); }

// A key that starts with a digit stands for an OBX segment as well.
bool isObxSegment(std::string_view segment) {
  return (!segment.empty() && isDigit(segment[0])) ||
         (segment.size() >= 3 && segment.substr(0, 3) == "OBX");
}

// A zero or negative count writes nothing.
void writeRepeated(OutputFile& out, char c, int count) {
  if (count <= 0) return;
  out.write(std::string(static_cast<std::size_t>(count), c));
}

// "_%04d" gives "_0003" for repetition 3.
std::string repeatSuffix(int number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "_%04d", number);
  return buf;
}

// HL7 prefix: segment change, then separators up to the field's position.
void writeHl7Prefix(OutputFile& out, const WriterSettings& st, OutputPosition& pos,
                    int* obxCounter, const FieldOutput& field, std::string_view value) {
  // On a segment change, a segment whose condition dropped it is cut back to its start before the
  // new one begins; a segment end is written only when one was open, otherwise the OBX counter
  // restarts.
  const std::string_view name = field.name;
  const std::string_view key = segmentKey(name);
  const bool msh12 = name == "MSH_1" || name == "MSH_2";
  if (key != pos.segment) {
    if (pos.dropSegment) {
      out.truncate(pos.segmentStart);
      pos.dropSegment = false;
    }
    pos.segmentStart = out.size();
    if (pos.segment != kNoSegment) {
      out.write(st.segmentEnd());
    } else {
      *obxCounter = 0;
    }
    pos.repetitions.noteSegment(key, pos.segmentStart);
    pos.segment = std::string(key);
    pos.field = pos.component = pos.subComponent = 0;
    // A pending segment text replaces the three-letter name; digit keys are written as "OBX".
    if (!pos.pendingSegment.empty()) {
      out.write(pos.pendingSegment);
      pos.pendingSegment.clear();
    } else if (!key.empty() && isDigit(key[0])) {
      out.write("OBX");
    } else {
      out.write(name.substr(0, 3));
    }
    // MSH-1 and MSH-2 are the encoding characters just written, so the cursor starts at field 2;
    // the names MSH_1 and MSH_2 skip that write.
    if (key.substr(0, 3) == "MSH" && !msh12) {
      out.write(st.encoding);
      pos.field = 2;
    }
  }

  // Example: cursor at field 0 of an OBX segment and a value named for field 3 with an empty value
  // give "|", then the counter "1" unless switched off, then "||".
  const Hl7Address a = parseHl7Address(name);
  if (a.field > pos.field) {
    if (!msh12) {
      int steps = a.field - pos.field;
      if (pos.field == 0 && isObxSegment(pos.segment)) {
        out.put(st.fieldSeparator);
        --steps;
        if (value.empty()) {
          ++*obxCounter;
          if (!st.noObxCounter) out.write(std::to_string(*obxCounter));
        }
      }
      // For MSH_1 and MSH_2 no field separators are written, but the cursor still moves to their
      // address.
      writeRepeated(out, st.fieldSeparator, steps);
    }
    // The value lands where its name points: components, then sub-components.
    writeRepeated(out, st.componentSeparator, a.component);
    writeRepeated(out, st.subComponentSeparator, a.subComponent);
    pos.field = a.field;
    pos.component = a.component;
    pos.subComponent = a.subComponent;
  } else if (a.component > pos.component) {
    writeRepeated(out, st.componentSeparator, a.component - pos.component);
    writeRepeated(out, st.subComponentSeparator, a.subComponent);
    pos.component = a.component;
    pos.subComponent = a.subComponent;
  } else if (a.component == pos.component && a.subComponent > pos.subComponent) {
    writeRepeated(out, st.subComponentSeparator, a.subComponent - pos.subComponent);
    pos.subComponent = a.subComponent;
  }
  // Otherwise the cursor never moves backwards: the value goes where it stands.
}

void writeNameValuePrefix(OutputFile& out, const WriterSettings& st, const FieldOutput& field,
                          std::string_view value) {
  std::string name(field.outputName);
  // "[LEN:n]" becomes an n-digit byte count of the whole line including the count itself:
  // "[LEN:4]ABC", separator "=", value "xy" counts 4+3+1+2+2 and gives "0012ABC".
  if (startsWithIgnoreCase(name, "[LEN:") && name.size() > 5 && isDigit(name[5])) {
    const int n = name[5] - '0';
    const std::string rest = name.size() > kNameLengthWord ? name.substr(kNameLengthWord) : "";
    const std::size_t count = static_cast<std::size_t>(n) + rest.size() +
                              st.nameValueSeparator.size() + value.size() + kCrLf.size();
    char buf[32];
    if (n >= 2) {
      std::snprintf(buf, sizeof buf, "%0*zu", n, count);
    } else {
      std::snprintf(buf, sizeof buf, "%zu", count);
    }
    name = std::string(buf) + rest;
  }
  // "VV_n" in the name: the text from its last occurrence on becomes the variable.
  std::string upper = name;
  // The search runs on an upper-case copy of equal length, so "vv_" matches and its position holds
  // for the original name.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::size_t vv = upper.rfind("VV_");
  if (vv != std::string::npos && st.variable) {
    std::size_t i = vv + 3;
    const int n = readNumber(name, &i);
    std::string v;
    // Everything from "VV_" on, including any text after the number, is replaced by the variable's
    // value; an unknown or out-of-range variable leaves the name as it is.
    if (n >= 1 && n <= 15 && st.variable(n, &v)) name = name.substr(0, vv) + v;
  }
  // The suffix limit is checked against the name before "[LEN:n]" expansion.
  if (field.repetition > 1 && field.outputName.size() < kRepeatSuffixLabelLimit) {
    name += repeatSuffix(field.repetition);
  }
  out.write(name);
  out.write(st.nameValueSeparator);
}

// Every field after the first in the record is preceded by the separator; the closing delimiter
// comes from writeFieldValue.
void writeDelimitedPrefix(OutputFile& out, const WriterSettings& st, OutputPosition& pos) {
  if (pos.fieldWritten) out.write(st.delimitedSeparator);
  out.write(st.delimitedOpen);
  pos.fieldWritten = true;
}

// The element name of an XML field, with its repetition suffix.
std::string xmlElementName(const FieldOutput& field) {
  std::string name(field.outputName);
  if (field.repetition > 1 && name.size() < kRepeatSuffixLabelLimit) {
    name += repeatSuffix(field.repetition);
  }
  return name;
}

// Elements nested in a segment tag are indented six spaces, otherwise three.
std::string xmlIndent(const WriterSettings& st) { return std::string(st.xmlSegmentTags ? 6 : 3, ' '); }

void writeXmlPrefix(OutputFile& out, const WriterSettings& st, OutputPosition& pos,
                    const FieldOutput& field, std::string_view value) {
  if (st.xmlSegmentTags) {
    const std::string_view key = segmentKey(field.name);
    if (key != pos.segment) {
      // The previous segment's element closes with the tag it was opened with.
      if (pos.segment != kNoSegment && !pos.xmlSegmentTag.empty()) {
        out.write("</" + pos.xmlSegmentTag + ">");
        out.write(kCrLf);
      }
      pos.segment = std::string(key);
      // Both named branches take the key's first three characters; only a digit-led key becomes
      // "OBX".
      std::string tag = (key.size() >= 4 && key[3] == '_') ? std::string(key.substr(0, 3))
                        : (!key.empty() && isDigit(key[0]))  ? std::string("OBX")
                                                             : std::string(key.substr(0, 3));
      if (field.repetition > 1 && tag.size() < kRepeatSuffixTagLimit) {
        tag += repeatSuffix(field.repetition);
      }
      out.write("   <" + tag + ">");
      out.write(kCrLf);
      pos.xmlSegmentTag = tag;
    }
  }
  const std::string name = xmlElementName(field);
  // An element opens here only when writeFieldValue will close it; an empty field is written whole
  // here, the tag pair taking precedence over the short form, or not at all when neither is set.
  if (!value.empty() || field.embedded) {
    out.write(xmlIndent(st) + "<" + name + ">");
  } else if (st.xmlEmptyLong) {
    out.write(xmlIndent(st) + "<" + name + "></" + name + ">");
    out.write(kCrLf);
  } else if (st.xmlEmptyShort) {
    out.write(xmlIndent(st) + "<" + name + "  />");
    out.write(kCrLf);
  }
}

// Copies the file named after "[GCFF]" into the output.
void copyFileInto(OutputFile& out, std::string_view path) {
  // A file that cannot be opened writes nothing and the field continues as empty.
  platform::File in;
  if (!platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                            platform::Disposition::kOpenExisting, &in)
           .isOk()) {
    return;
  }
  char block[kEmbedBlock];
  for (;;) {
    std::size_t done = 0;
    // Copying ends at the first failed read or the first read that returns no bytes.
    if (!in.read(block, sizeof block, &done).isOk() || done == 0) break;
    out.write(std::string_view(block, done));
  }
}

}  // namespace

void RepetitionTable::noteSegment(std::string_view segment, std::int64_t at) {
  // Indexes outside 0 to kMaxRepetitions-1 are ignored, so extra repetitions are not recorded.
  if (index < 0 || index > kMaxRepetitions - 1) return;
  const std::string_view three = segment.substr(0, 3);
  // The first segment noted fixes which three letters count as the repeated segment.
  if (name.empty()) name = std::string(three);
  const bool same = three == name || (name == "OBX" && !segment.empty() && isDigit(segment[0]));
  // Each matching segment records its start and moves on; the first other segment after them
  // records its start once in the current slot and in the last slot.
  if (same) {
    offsets[static_cast<std::size_t>(index)] = at;
    ++index;
  } else if (offsets[static_cast<std::size_t>(index)] == -1) {
    offsets[static_cast<std::size_t>(index)] = at;
    offsets[kMaxRepetitions] = at;
  }
}

Hl7Address parseHl7Address(std::string_view name) {
  Hl7Address a;
  // Names of four characters or fewer have no address and give all zeros.
  if (name.size() <= 4) return a;
  std::size_t i = 4;
  a.field = readNumber(name, &i);
  if (i < name.size() && name[i] == '_') {
    ++i;
    // Component and sub-component numbers are stored minus one, never below zero: "PID_5_2_1"
    // gives field 5, component 1, sub-component 0.
    a.component = std::max(0, readNumber(name, &i) - 1);
    if (i < name.size() && name[i] == '_') {
      ++i;
      a.subComponent = std::max(0, readNumber(name, &i) - 1);
    }
  }
  return a;
}

WriterSettings writerSettingsFor(const MappingContext& mapping, bool crlf, bool noObxCounter) {
  WriterSettings st;
  const FormatBlock& fb = mapping.formatBlock;
  const InputSet set = mapping.activeSet();
  // Indexes the per-set padding bits.
  const int side = static_cast<int>(set);
  // The secondary set's output settings are copied into the primary
  // positions when it is active, so these are read there.
  st.format = fb.outputFormat(InputSet::kPrimary);
  std::string enc = fb.outputEncoding(InputSet::kPrimary);
  // An encoding shorter than three characters is replaced by the default, so the three separator
  // reads below stay in range.
  if (enc.size() < 3) enc = std::string(kDefaultEncodingCharacters);
  st.encoding = enc;
  st.fieldSeparator = enc[0];
  st.componentSeparator = enc[1];
  st.subComponentSeparator = enc[2];
  st.nameValueSeparator = fb.outputSeparator(InputSet::kPrimary);
  st.delimitedOpen = fb.userDelimitedOpen(set);
  st.delimitedSeparator = fb.userDelimitedSeparator(set);
  st.delimitedClose = fb.userDelimitedClose(set);
  const std::uint32_t a = fb.optionFlagsA();
  st.padDelimited = (a & kPadDelimitedBit[side]) != 0;
  st.padTemplate = (a & kPadTemplateBit[side]) != 0;
  st.xmlSegmentTags = (a & kXmlSegmentTagsBit) != 0;
  st.xmlEmptyLong = fb.xmlEmptyTagPair(set);
  st.xmlEmptyShort = fb.xmlEmptyTagShort(set);
  st.crlf = crlf;
  st.noObxCounter = noObxCounter;
  // Name-value output names may end in a variable (VV_1 to VV_15); the
  // mapping context outlives the writers of its pass.
  const RuleVariables* vars = &mapping.variables;
  st.variable = [vars](int n, std::string* value) {
    // The range is checked again here, so the callback rejects any n outside the variables array.
    if (n < 1 || n > RuleVariables::kVvCount) return false;
    *value = vars->vv[static_cast<std::size_t>(n - 1)];
    return true;
  };
  return st;
}

void writeFieldPrefix(OutputFile& out, const WriterSettings& settings, OutputPosition& pos,
                      int* obxCounter, const FieldOutput& field, std::string_view value) {
  // A raw line gets no prefix in any format.
  if (field.rawLine) return;
  switch (settings.format) {
    case kFormatHl7:
      writeHl7Prefix(out, settings, pos, obxCounter, field, value);
      break;
    case kFormatNameValue:
      writeNameValuePrefix(out, settings, field, value);
      break;
    case kFormatUserDelimited:
      writeDelimitedPrefix(out, settings, pos);
      break;
    case kFormatXml:
      writeXmlPrefix(out, settings, pos, field, value);
      break;
    default:
      break;
  }
}

int writeFieldValue(OutputFile& out, const WriterSettings& settings, OutputPosition& pos,
                    const FieldOutput& field, std::string_view value, std::size_t width,
                    const FileEmbedding* embedding) {
  const int format = settings.format;
  if (value.size() >= kEmbedFileMarker.size() &&
      startsWithIgnoreCase(value, kEmbedFileMarker)) {
    copyFileInto(out, value.substr(kEmbedFileMarker.size()));
    value = {};
  }
  if (embedding != nullptr && *embedding) {
    // A failed embedding returns before any closing text is written.
    if (!(*embedding)(out)) return 0;
  } else if (!value.empty() || format == kFormatFixedLength) {
    // Outside HL7, the output offset of the first value of each new segment key is recorded for
    // the repetition table.
    if (format != kFormatHl7 && pos.repetitions.inUse()) {
      const std::string_view key = segmentKey(field.name);
      if (key != pos.valueSegment) {
        pos.valueSegment = std::string(key);
        pos.repetitions.noteSegment(key, out.size());
      }
    }
    const std::size_t length = field.length > 0 ? static_cast<std::size_t>(field.length) : 0;
    // The caller's width wins when it is larger than the field length; otherwise XML keeps the
    // whole value and other formats use the field length.
    std::size_t w = width > length ? width : (format == kFormatXml ? value.size() : length);
    // Example: fixed length 10 cuts "ABCDEFGHIJKL" to "ABCDEFGHIJ" and pads "AB" with eight
    // spaces.
    if (value.size() >= w) {
      out.write(value.substr(0, w));
    } else {
      out.write(value);
      const bool pad = format == kFormatFixedLength ||
                       (format == kFormatUserDelimited && settings.padDelimited) ||
                       (format == kFormatTemplate && settings.padTemplate);
      if (pad) {
        std::size_t left = w - value.size();
        while (left > 0) {
          const std::size_t run = std::min(left, kPadRun);
          out.write(std::string(run, ' '));
          left -= run;
        }
      }
    }
  }
  switch (format) {
    case kFormatNameValue:
      out.write(kCrLf);
      break;
    case kFormatUserDelimited:
      // An empty closing delimiter means the opening one also closes the field.
      out.write(!settings.delimitedClose.empty() ? settings.delimitedClose
                                                 : settings.delimitedOpen);
      break;
    case kFormatXml:
      // Matches the condition under which writeXmlPrefix opened the element.
      if ((!value.empty() || field.embedded) && !field.rawLine) {
        out.write("</" + xmlElementName(field) + ">");
        out.write(kCrLf);
      }
      break;
    default:
      break;
  }
  // Also returned when nothing was written.
  return 1;
}

void finishHl7Record(OutputFile& out, const WriterSettings& settings, OutputPosition& pos) {
  // A last segment dropped by its condition is cut away before the record ends.
  if (pos.dropSegment) {
    out.truncate(pos.segmentStart);
    pos.dropSegment = false;
  }
  // A record that is empty or a single byte gets no segment end.
  if (out.size() > 1) {
    const int last = out.lastByte();
    if (last != '\r' && last != '\n') out.write(settings.segmentEnd());
  }
}

}  // namespace morv
