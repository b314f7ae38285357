// The HL7 acknowledgement of a received message, and reading one.
#pragma once

#include <string>
#include <string_view>

namespace morv::mllp {

// The fields of a message's MSH segment that an acknowledgement needs.
struct MessageHeader {
  bool valid = false;             // the message begins with an MSH segment
  char fieldSeparator = '|';
  std::string encodingCharacters = "^~\\&";
  std::string sendingApplication;    // MSH-3
  std::string sendingFacility;       // MSH-4
  std::string receivingApplication;  // MSH-5
  std::string receivingFacility;     // MSH-6
  std::string messageType;           // MSH-9 as sent
  std::string controlId;             // MSH-10
  std::string processingId;          // MSH-11
  std::string versionId;             // MSH-12
};

// Reads the MSH segment at the start of `message` (segments end with CR;
// a LF or CR LF is accepted as well).  `valid` is false when the message
// does not begin with "MSH" and a field separator.
MessageHeader readHeader(std::string_view message);

// Acknowledgement codes of MSA-1.
inline constexpr std::string_view kAccept = "AA";
inline constexpr std::string_view kError = "AE";
inline constexpr std::string_view kReject = "AR";

// Builds the acknowledgement of a message with that header: an MSH whose
// sender and receiver are those of the message swapped, message type
// "ACK^<trigger>^ACK", `ackControlId` as its own MSH-10, the message's
// processing and version IDs; then "MSA|<code>|<MSH-10 of the message>"
// and, when `text` is not empty, MSA-3 with it.  `timestamp` is MSH-7
// (YYYYMMDDHHMMSS).  Segments end with CR.  Separators are the message's.
std::string buildAck(const MessageHeader& header, std::string_view code, std::string_view text,
                     std::string_view ackControlId, std::string_view timestamp);

// What an acknowledgement says.
struct AckReading {
  bool valid = false;    // an MSA segment was found
  std::string code;      // MSA-1 (AA, AE, AR, CA, CE, CR)
  std::string controlId; // MSA-2
  std::string text;      // MSA-3
};
AckReading readAck(std::string_view ack);

// True for the codes that mean the message was taken (AA and the enhanced
// mode's CA).
bool isAccepted(std::string_view code);

}  // namespace morv::mllp
