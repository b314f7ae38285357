// Acknowledgements: reading MSH, building ACK, reading MSA.
#include "tools/mllp/hl7_ack.h"

#include <vector>

namespace morv::mllp {

namespace {

// The first segment of `message` (up to CR or LF).
std::string_view firstSegment(std::string_view message) {
  std::size_t end = message.find_first_of("\r\n");
  return end == std::string_view::npos ? message : message.substr(0, end);
}

// Splits on every separator and keeps empty fields, so "a||b" gives three fields and a trailing
// separator gives a trailing empty field, keeping positions aligned with field numbers.
std::vector<std::string_view> splitFields(std::string_view segment, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t end = segment.find(separator, start);
    if (end == std::string_view::npos) {
      fields.push_back(segment.substr(start));
      break;
    }
    fields.push_back(segment.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// A field as an acknowledgement may carry it: segment ends cannot occur
// (they end the segment read), so only the field separator is removed.
std::string clean(std::string_view field, char separator) {
  std::string out;
  for (char c : field) {
    if (c != separator && c != '\r' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

MessageHeader readHeader(std::string_view message) {
  MessageHeader h;
  std::string_view msh = firstSegment(message);
  // Needs at least "MSH" plus one separator byte; otherwise the header stays invalid with its
  // default separators.
  if (msh.size() < 4 || msh.substr(0, 3) != "MSH") return h;
  char sep = msh[3];
  // The field separator is a punctuation byte, never a letter, digit or blank.
  unsigned char u = static_cast<unsigned char>(sep);
  if (u < 0x21 || u > 0x7E || (sep >= '0' && sep <= '9') || (sep >= 'A' && sep <= 'Z') ||
      (sep >= 'a' && sep <= 'z')) {
    return h;
  }
  h.valid = true;
  h.fieldSeparator = sep;
  // fields[0] = "MSH", fields[1] = encoding characters (MSH-2), fields[n] = MSH-(n+1).
  std::vector<std::string_view> f = splitFields(msh, sep);
  // Fields past the end of a short MSH read as empty strings instead of failing, so the header is
  // still valid.
  auto field = [&](std::size_t number) -> std::string {
    std::size_t index = number - 1;
    return index < f.size() ? std::string(f[index]) : std::string();
  };
  std::string encoding = field(2);
  // An empty MSH-2 keeps the default encoding characters, so the component separator used below
  // always exists.
  if (!encoding.empty()) h.encodingCharacters = encoding;
  h.sendingApplication = field(3);
  h.sendingFacility = field(4);
  h.receivingApplication = field(5);
  h.receivingFacility = field(6);
  h.messageType = field(9);
  h.controlId = field(10);
  h.processingId = field(11);
  h.versionId = field(12);
  return h;
}

std::string buildAck(const MessageHeader& header, std::string_view code, std::string_view text,
                     std::string_view ackControlId, std::string_view timestamp) {
  // Without a usable MSH the ACK falls back to '|' and ^~\& so an answer can still be built.
  const char sep = header.valid ? header.fieldSeparator : '|';
  const std::string encoding = header.valid ? header.encodingCharacters : std::string("^~\\&");
  const char component = encoding.empty() ? '^' : encoding[0];
  // The trigger event of the message (MSH-9.2) is echoed in the ACK's type.
  std::string trigger;
  {
    std::string_view type = header.messageType;
    // Takes the text between the first and second component separators: "ADT^A01^ADT_A01" gives
    // A01, "ADT^A01" also gives A01 because b is npos, and plain "ADT" gives no trigger, leaving
    // the type "ACK".
    std::size_t a = type.find(component);
    if (a != std::string_view::npos) {
      std::size_t b = type.find(component, a + 1);
      trigger = std::string(type.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
    }
  }
  std::string type = "ACK";
  if (!trigger.empty()) {
    type += component;
    type += clean(trigger, sep);
    type += component;
    type += "ACK";
  }
  std::string out = "MSH";
  out += sep;
  out += encoding;
  auto add = [&](std::string_view value) {
    out += sep;
    out += clean(value, sep);
  };
  // After MSH-2 the fields run MSH-3 to MSH-6, MSH-7 the timestamp, an empty MSH-8, MSH-9 the
  // type, MSH-10 the ACK's own control ID, then MSH-11 and MSH-12.
  add(header.receivingApplication);
  add(header.receivingFacility);
  add(header.sendingApplication);
  add(header.sendingFacility);
  add(timestamp);
  add("");
  add(type);
  add(ackControlId);
  // The defaults P and 2.5 apply only when the message left these fields empty or had no header.
  add(header.processingId.empty() ? std::string_view("P") : std::string_view(header.processingId));
  add(header.versionId.empty() ? std::string_view("2.5") : std::string_view(header.versionId));
  out += '\r';
  out += "MSA";
  out += sep;
  out += code;
  out += sep;
  out += clean(header.controlId, sep);
  if (!text.empty()) {
    out += sep;
    out += clean(text, sep);
  }
  out += '\r';
  return out;
}

AckReading readAck(std::string_view ack) {
  AckReading r;
  MessageHeader h = readHeader(ack);
  // The separator comes from the ACK's own MSH or defaults to '|'; a segment counts only if "MSA"
  // is directly followed by that separator.
  char sep = h.valid ? h.fieldSeparator : '|';
  std::size_t start = 0;
  // Walks the segments split at CR or LF; the empty piece between a CR LF pair fails the size
  // check and is passed over. Returns at the first MSA.
  while (start < ack.size()) {
    std::size_t end = ack.find_first_of("\r\n", start);
    std::string_view segment =
        ack.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.size() >= 4 && segment.substr(0, 3) == "MSA" && segment[3] == sep) {
      std::vector<std::string_view> f = splitFields(segment, sep);
      r.valid = true;
      if (f.size() > 1) r.code = std::string(f[1]);
      if (f.size() > 2) r.controlId = std::string(f[2]);
      if (f.size() > 3) r.text = std::string(f[3]);
      return r;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return r;
}

bool isAccepted(std::string_view code) { return code == "AA" || code == "CA"; }

}  // namespace morv::mllp
