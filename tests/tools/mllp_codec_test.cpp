// Framing, acknowledgements, options and file names of the MLLP programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "platform/file.h"
#include "tools/mllp/allow_list.h"
#include "tools/mllp/frame.h"
#include "tools/mllp/hl7_ack.h"
#include "tools/mllp/message_store.h"
#include "tools/mllp/options.h"

namespace morv::mllp {
namespace {

// The events as one readable line: M(text) message, G(n) garbage,
// N(n) no end block, O(n) oversized.
std::string describe(const std::vector<FrameEvent>& events) {
  // Events are appended in order with no separator, so each expected string in the tests spells
  // the exact event sequence.
  std::string out;
  for (const FrameEvent& e : events) {
    switch (e.kind) {
      case FrameEvent::kMessage: out += "M(" + e.data + ")"; break;
      case FrameEvent::kGarbage: out += "G(" + std::to_string(e.bytes) + ")"; break;
      case FrameEvent::kNoEndBlock: out += "N(" + std::to_string(e.bytes) + ")"; break;
      case FrameEvent::kOversized: out += "O(" + std::to_string(e.bytes) + ")"; break;
    }
  }
  return out;
}

// Feeds the stream in pieces of at most chunk bytes, with the last piece shorter (7 bytes in
// threes go as 3, 3, 1); chunk must be above zero or the loop never advances. finish() lets the
// decoder report what is still pending when the stream ends.
std::string decode(const std::string& stream, std::size_t max, std::size_t chunk) {
  FrameDecoder decoder(max);
  std::vector<FrameEvent> events;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    decoder.feed(stream.data() + at, std::min(chunk, stream.size() - at), &events);
  }
  decoder.finish(&events);
  return describe(events);
}

// The refusal cases show that the decoder recovers. A frame over max is reported as O with its
// length (6 for limit 5) and the next frame still decodes. A new start block inside a frame
// reports the lost bytes as N(4) before the new frame is decoded.
TEST(MllpFrame, DecoderFindsMessagesAndRefusals) {
  // sb is the start block and eb the two-byte end block; a first end-block byte not followed by
  // the second stays plain data, as one case checks.
  const std::string sb = "\x0b", eb = "\x1c\x0d";
  struct Case {
    const char* name;
    std::string stream;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"one message", sb + "MSH|a" + eb, 100, "M(MSH|a)"},
      {"two back to back", sb + "A" + eb + sb + "B" + eb, 100, "M(A)M(B)"},
      {"line breaks between frames are not garbage", sb + "A" + eb + "\r\n" + sb + "B" + eb, 100,
       "M(A)M(B)"},
      {"garbage before a frame", "xyz" + sb + "A" + eb, 100, "G(3)M(A)"},
      {"garbage after the last frame", sb + "A" + eb + "junk", 100, "M(A)G(4)"},
      {"new start block inside a frame", sb + "lost" + sb + "B" + eb, 100, "N(4)M(B)"},
      {"stream ends inside a frame", sb + "A" + eb + sb + "cut", 100, "M(A)N(3)"},
      {"end block byte without CR stays data", sb + "A\x1cZ" + eb, 100, "M(A\x1cZ)"},
      {"exactly the limit is taken", sb + "12345" + eb, 5, "M(12345)"},
      {"one over the limit is refused", sb + "123456" + eb + sb + "ok" + eb, 5, "O(6)M(ok)"},
      {"empty frame", sb + eb, 5, "M()"},
  };
  for (const Case& c : cases) {
    // Whole, and byte by byte: a frame split anywhere decodes the same.
    EXPECT_EQ(decode(c.stream, c.max, c.stream.size()), c.expected) << c.name;
    EXPECT_EQ(decode(c.stream, c.max, 1), c.expected) << c.name << " (byte by byte)";
    EXPECT_EQ(decode(c.stream, c.max, 3), c.expected) << c.name << " (3 bytes at a time)";
  }
}

TEST(MllpFrame, OversizedFrameKeepsOnlyItsHead) {
  FrameDecoder decoder(1000);
  std::vector<FrameEvent> events;
  std::string head = "\x0bMSH|^~\\&|A|B|C|D|||ADT^A01|BIG7|P|2.5\r";
  decoder.feed(head.data(), head.size(), &events);
  std::string block(1 << 20, 'Y');
  for (int i = 0; i < 20; ++i) decoder.feed(block.data(), block.size(), &events);
  // About 20 MiB went into a decoder limited to 1000 bytes, yet nothing is reported until the end
  // block arrives.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(decoder.inFrame());
  decoder.feed("\x1c\x0d", 2, &events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, FrameEvent::kOversized);
  // The count excludes the start block: head.size() - 1 plus 20 blocks of 1 << 20 bytes.
  EXPECT_EQ(events[0].bytes, head.size() - 1 + 20u * (1 << 20));
  EXPECT_LE(events[0].data.size(), FrameDecoder::kHeadKept);
  // The kept head is enough to parse the MSH segment, so the refused frame's control id can still
  // be answered.
  EXPECT_EQ(readHeader(events[0].data).controlId, "BIG7");
}

TEST(MllpAck, AnswersWithSwappedPartiesAndTheControlId) {
  std::string msg = "MSH|^~\\&|LAB|NORTH|MORV|ENGINE|20240101||ORU^R01^ORU_R01|C77|T|2.3\rPID|1\r";
  MessageHeader h = readHeader(msg);
  ASSERT_TRUE(h.valid);
  // The answer swaps the sending and receiving pairs (LAB|NORTH with MORV|ENGINE) and turns
  // ORU^R01 into ACK^R01^ACK. It keeps processing id T and version 2.3, and puts the original
  // control id C77 in MSA-2 after AA.
  EXPECT_EQ(buildAck(h, kAccept, "", "A1", "20240102030405"),
            "MSH|^~\\&|MORV|ENGINE|LAB|NORTH|20240102030405||ACK^R01^ACK|A1|T|2.3\rMSA|AA|C77\r");
  // Another field separator is kept; a text goes to MSA-3 without separators.
  MessageHeader other = readHeader("MSH#^~\\&#S#F#R#G#X##ADT^A08#ID9#P#2.5\nEVN#A08\n");
  ASSERT_TRUE(other.valid);
  // The input's segments end in line feeds but the answer's end in carriage returns, and the '#'
  // in the text is dropped so it cannot split MSA-3.
  EXPECT_EQ(buildAck(other, kError, "disk #full", "A2", "T"),
            "MSH#^~\\&#R#G#S#F#T##ACK^A08^ACK#A2#P#2.5\rMSA#AE#ID9#disk full\r");
  // Not HL7: a minimal answer with an empty MSA-2.
  MessageHeader none = readHeader("HELLO");
  EXPECT_FALSE(none.valid);
  AckReading r = readAck(buildAck(none, kReject, "not an HL7 message", "A3", "T"));
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.code, "AR");
  EXPECT_EQ(r.controlId, "");
  EXPECT_EQ(r.text, "not an HL7 message");
}

TEST(MllpAck, ReadsTheAnswersOfOtherSystems) {
  struct Case {
    std::string ack;
    bool valid;
    std::string code, id;
  } cases[] = {
      {"MSH|^~\\&|R|F|S|G|1||ACK|9|P|2.5\rMSA|AA|X1\r", true, "AA", "X1"},
      {"MSH|^~\\&|R|F|S|G|1||ACK|9|P|2.5\nMSA|AE|X2|bad\n", true, "AE", "X2"},
      {"MSH|^~\\&|R|F|S|G|1||ACK|9|P|2.5\rERR|x\rMSA|CA|X3", true, "CA", "X3"},
      {"MSH|^~\\&|R|F|S|G|1||ACK|9|P|2.5\r", false, "", ""},
      {"garbage", false, "", ""},
      {"", false, "", ""},
  };
  // The cases show that either segment ending is read, that other segments may come before MSA,
  // that the last segment needs no terminator, and that an answer without MSA is invalid.
  for (const Case& c : cases) {
    AckReading r = readAck(c.ack);
    EXPECT_EQ(r.valid, c.valid) << c.ack;
    EXPECT_EQ(r.code, c.code) << c.ack;
    EXPECT_EQ(r.controlId, c.id) << c.ack;
  }
  // Only AA and CA count as accepted; the error and reject codes do not.
  EXPECT_TRUE(isAccepted("AA"));
  EXPECT_TRUE(isAccepted("CA"));
  EXPECT_FALSE(isAccepted("AE"));
  EXPECT_FALSE(isAccepted("AR"));
}

TEST(MllpOptions, CommandLineAndConfigurationFile) {
  std::vector<OptionSpec> specs = {{"listen", true, true}, {"folder", true, false},
                                   {"quiet", false, false}, {"config", true, false}};
  test::TempFolder temp;
  temp.write("rx.conf", "# receiver\nlisten = 2575\nlisten = [::1]:2576\nfolder = /srv/in\n"
                        "quiet = yes\n");
  Options o;
  std::string error;
  // The config file is read first and --folder=/other then replaces its folder, while both listen
  // lines are kept in order.
  ASSERT_TRUE(parseOptions(specs, {"--config", temp.file("rx.conf"), "--folder=/other"}, &o, &error))
      << error;
  EXPECT_EQ(o.all("listen"), (std::vector<std::string>{"2575", "[::1]:2576"}));
  EXPECT_EQ(o.get("folder"), "/other");  // the command line wins
  EXPECT_TRUE(o.has("quiet"));

  struct Bad {
    std::vector<std::string> args;
    const char* why;
  } bad[] = {
      {{"--nope"}, "unknown option"},
      {{"--folder"}, "needs a value"},
      {{"--folder", "a", "--folder", "b"}, "given twice"},
      {{"--quiet=1"}, "takes no value"},
      {{"stray"}, "unexpected argument"},
      {{"--config", temp.file("missing.conf")}, "not read"},
  };
  for (const Bad& b : bad) {
    Options x;
    EXPECT_FALSE(parseOptions(specs, b.args, &x, &error)) << b.why;
    EXPECT_NE(error.find(b.why), std::string::npos) << error;
  }
  Options x;
  // A line without '=' and a line with an unknown name are both refused, and the error names the
  // line.
  EXPECT_FALSE(parseConfigText(specs, "folder\n", &x, &error));
  EXPECT_FALSE(parseConfigText(specs, "colour = red\n", &x, &error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
}

TEST(MllpOptions, SizesTimesAndAddresses) {
  std::uint64_t v = 0;
  // A size may carry a suffix: 16M is 16 << 20 = 16777216 bytes. An unknown suffix, an empty text
  // or a value too big for 64 bits is refused.
  EXPECT_TRUE(parseSize("16M", &v));
  EXPECT_EQ(v, 16u << 20);
  EXPECT_TRUE(parseSize("512", &v));
  EXPECT_EQ(v, 512u);
  EXPECT_FALSE(parseSize("12X", &v));
  EXPECT_FALSE(parseSize("", &v));
  EXPECT_FALSE(parseSize("99999999999999999999999", &v));
  EXPECT_TRUE(parseDuration("500ms", &v));
  EXPECT_EQ(v, 500u);
  // A bare duration is in seconds and results are in milliseconds: 30 gives 30000, 5m gives 300000
  // and 500ms stays 500.
  EXPECT_TRUE(parseDuration("30", &v));
  EXPECT_EQ(v, 30000u);
  EXPECT_TRUE(parseDuration("5m", &v));
  EXPECT_EQ(v, 300000u);
  EXPECT_FALSE(parseDuration("soon", &v));

  struct Case {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"2575", true, "", 2575},          {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"[::1]:2575", true, "::1", 2575}, {"host.example:80", true, "host.example", 80},
      {"::1:2575", false, "", 0},        {"[::1]", false, "", 0},
      {"a:65536", false, "", 0},         {"a:", false, "", 0},
      {":80", false, "", 0},             {"a:8x", false, "", 0},
  };
  // An IPv6 host needs brackets so that its colons are not taken for the port separator. A bare
  // number is a port with an empty host. Ports above 65535, empty ports or hosts, and non-digit
  // ports are refused.
  for (const Case& c : cases) {
    std::string host;
    std::uint16_t port = 0;
    EXPECT_EQ(splitHostPort(c.text, &host, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(MllpAllowList, AddressesAndNetworks) {
  AllowList list;
  EXPECT_TRUE(list.allows(asio::ip::make_address("203.0.113.9")));  // empty: everyone
  ASSERT_TRUE(list.add("10.1.0.0/16"));
  ASSERT_TRUE(list.add("192.0.2.7"));
  ASSERT_TRUE(list.add("fd00::/8"));
  EXPECT_FALSE(list.add("10.0.0.0/33"));
  EXPECT_FALSE(list.add("not-an-address"));
  struct Case {
    const char* peer;
    bool allowed;
  } cases[] = {
      {"10.1.200.3", true},         {"10.2.0.1", false},      {"192.0.2.7", true},
      {"192.0.2.8", false},         {"::ffff:10.1.0.9", true}, {"fd12::1", true},
      {"fe80::1", false},           {"::1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.allows(asio::ip::make_address(c.peer)), c.allowed) << c.peer;
  }
}

TEST(MllpStore, StampsRoundTripAndNamesSortInArrivalOrder) {
  std::int64_t micros = 0;
  // A stamp is 20 digits: the date and time to the second, then six digits of microseconds. It
  // must name a real calendar date and be exactly 20 digits long.
  ASSERT_TRUE(parseStamp("20240229235959123456", &micros));
  EXPECT_EQ(formatStamp(micros), "20240229235959123456");
  EXPECT_FALSE(parseStamp("20230229000000000000", &micros));  // no 29 February in 2023
  EXPECT_FALSE(parseStamp("2024022923595912345", &micros));
  EXPECT_FALSE(parseStamp("2024022923595912345x", &micros));

  test::TempFolder temp;
  MessageStore::Settings settings;
  settings.folder = temp.file("in");
  // A crash left a work file and a message stamped in the future (a clock
  // that later stepped back).
  temp.write("in/.morvrx/MLLP20240101000000000001.part", "half a mes");
  temp.write("in/MLLP29990101000000000000.HL7", "MSH|later");
  MessageStore store;
  int removed = 0;
  // Opening the store deletes the leftover .part work file and reports one removal; the finished
  // message is left in place.
  ASSERT_TRUE(store.open(settings, &removed));
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(temp.exists("in/.morvrx/MLLP20240101000000000001.part"));
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    std::string name;
    ASSERT_TRUE(store.store("MSH|" + std::to_string(i), &name));
    names.push_back(name);
  }
  // New names sort after the existing future-stamped name even though the clock is earlier, so
  // file-name order stays arrival order.
  EXPECT_GT(names[0], "MLLP29990101000000000000.HL7");
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      EXPECT_LT(names[i - 1], names[i]);
    }
    EXPECT_EQ(temp.read("in/" + names[i]), "MSH|" + std::to_string(i));
  }
  // Nothing is left behind in the work folder.
  std::vector<platform::FindEntry> work;
  ASSERT_TRUE(platform::findFiles(temp.file("in/.morvrx/*"), &work));
  EXPECT_TRUE(work.empty());
}

}  // namespace
}  // namespace morv::mllp
