// morvrx and morvtx as programs, against MLLP peers we did not write
// (python3-hl7's hl7.mllp client and server), with crashes and bad input.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace morv::test {
namespace {

// Absolute path of the interpreter used for every peer and for the probe below, so whichever
// python3 comes first on PATH plays no part.
const char* const kPython = "/usr/bin/python3";

// MORV_SOURCE_DIR comes from the build, so the script is found under the source tree whatever the
// working directory of the test is.
std::string peerScript() { return std::string(MORV_SOURCE_DIR) + "/tests/tools/peers/mllp_peer.py"; }

// python3-hl7 with its MLLP module, or why not.
std::string peersMissing() {
  // A function-local static set by a lambda: the probe runs once per test process, and every later
  // call returns the cached reason; an empty string means the peers can be used.
  static const std::string why = [] {
    ChildProcess probe;
    TempFolder t;
    // A failed start means the interpreter could not be launched at all, which is kept apart from
    // a missing module, which shows as a nonzero exit below.
    if (!probe.start(kPython, {"-c", "import hl7.mllp"}, t.file("o"), t.file("e"))) {
      return std::string("python3 cannot be started");
    }
    // A timeout is treated like a failed import; the 20 s allow for a slow first import on a
    // loaded machine.
    if (!probe.wait(20000) || probe.exitCode() != 0) {
      return std::string("python3-hl7 (module hl7.mllp) is not installed; scripts/deps.sh installs it");
    }
    return std::string();
  }();
  return why;
}

// The do/while(0) wrapper makes the macro one statement, even after an unbraced if; GTEST_SKIP
// returns from the test body, so nothing after it runs when the peers are missing.
#define REQUIRE_PEERS()                                             \
  do {                                                              \
    if (!peersMissing().empty()) GTEST_SKIP() << peersMissing();    \
  } while (0)

// The message the peer script sends for a control ID, as the receiver gets
// it (python3-hl7 ends every segment with CR).
std::string peerMessage(const std::string& id) {
  // Must equal, byte for byte, what the peer sends: the id is both MSH-10 and the PID-3
  // identifier, segments end with CR only, and the doubled backslash is one backslash in the
  // encoding characters.
  return "MSH|^~\\&|LAB|NORTH|MORV|ENGINE|20240101120000||ADT^A01^ADT_A01|" + id +
         "|P|2.5\rEVN|A01|20240101120000\rPID|1||" + id +
         "^^^HOSP^MR||DOE^JANE||19700101|F\rPV1|1|I|WARD^1^A\r";
}

// Example: in the peer's message
// "MSH|^~\&|LAB|NORTH|MORV|ENGINE|20240101120000||ADT^A01^ADT_A01|MSG-0-5|P|…" the ninth '|' comes
// right before MSG-0-5, so that is returned. A message with fewer than nine separators gives "".
std::string controlIdOf(const std::string& message) {
  // MSH-10: after the ninth field separator of the first segment.
  std::size_t at = 0;
  for (int i = 0; i < 9; ++i) {
    at = message.find('|', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  // When no later '|' exists, find returns npos, and npos minus at is still huge, so substr takes
  // the rest of the message as the ID.
  return message.substr(at, message.find('|', at) - at);
}

// Regular files of a native folder, sorted by name; empty when missing.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error_code overload, a missing folder gives an empty range instead of throwing;
  // subfolders such as .morvrx or error are left out by the regular-file check.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  }
  // Sorting by name gives the order that the checks below compare against, and the order in which
  // filesOf and the ordering loops visit files.
  std::sort(out.begin(), out.end());
  return out;
}

void writeFile(const std::string& path, const std::string& data) {
  std::error_code ec;
  // Errors in making the parent folders are ignored here; such a failure shows up instead as a bad
  // stream in the check below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // Truncation lets a later call replace a file's content, as the slow-writer test does when it
  // fills a file it first created empty.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  // A fatal assertion in a void helper only returns from this helper; the calling test goes on,
  // with the failure recorded.
  ASSERT_TRUE(out.good()) << path;
}

// Reads VmHWM, the peak resident set size in kB, from Linux /proc; the process must still exist,
// so this is called before it is stopped. stol skips the blanks after "VmHWM:" and stops at " kB".
// Gives -1 when the file cannot be read or lacks the line.
long peakMemoryKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Each test gets its own EngineFixture and temp folder. rx_ and server_ keep the current receiver
// and python3-hl7 server alive for the whole test, and starts_ numbers every process started, so
// their output files never share a tag.
class MllpPrograms : public ::testing::Test {
 protected:
  // Starts morvrx on a port of the system's choice; returns the port, 0 on failure.
  int startReceiver(const std::vector<std::string>& extra, const std::string& folder = "") {
    // By default messages go to the fixture's "in" folder; the extra options are appended after
    // --listen and --folder.
    std::vector<std::string> args = {"--listen", listenAddress_, "--folder",
                                     folder.empty() ? inFolder() : folder};
    args.insert(args.end(), extra.begin(), extra.end());
    // Assigning rx_ drops the earlier receiver object, if any; tags run rx1, rx2, … within a test.
    rx_ = env_.start("morvrx", args, "rx" + std::to_string(++starts_));
    if (!rx_->waitForOutput("listening on", 10000)) {
      ADD_FAILURE() << "morvrx did not start: " << rx_->output() << rx_->errors();
      return 0;
    }
    // Port parsing: rfind from the first comma finds the last ':' before it, and stoi reads digits
    // until the first non-digit. With "[::1]:40123," this picks 40123, not a colon inside the IPv6
    // address.
    std::string out = rx_->output();
    std::size_t colon = out.find(',');
    colon = out.rfind(':', colon);
    return std::stoi(out.substr(colon + 1));
  }

  // Runs the peer script to its end (or `timeoutMs`).
  ProcessResult peer(const std::vector<std::string>& args, int timeoutMs = 60000) {
    ChildProcess p;
    std::string tag = "peer" + std::to_string(++starts_);
    std::vector<std::string> all = {peerScript()};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r;
    if (!p.start(kPython, all, env_.temp().file(tag + ".out"), env_.temp().file(tag + ".err"))) {
      ADD_FAILURE() << "python3 not started";
      return r;
    }
    if (!p.wait(timeoutMs)) {
      r.timedOut = true;
      p.terminate(1000);
    }
    r.exitCode = p.exitCode();
    r.out = p.output();
    r.err = p.errors();
    return r;
  }

  // Starts a peer and returns at once; the caller owns the process and must wait for it or let it
  // be destroyed. A failed start is recorded as a non-fatal failure, and the pointer is still
  // returned.
  std::unique_ptr<ChildProcess> startPeer(const std::vector<std::string>& args) {
    auto p = std::make_unique<ChildProcess>();
    std::string tag = "peer" + std::to_string(++starts_);
    std::vector<std::string> all = {peerScript()};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_TRUE(p->start(kPython, all, env_.temp().file(tag + ".out"), env_.temp().file(tag + ".err")));
    return p;
  }

  // Starts the python3-hl7 MLLP server; returns its port.
  int startServer(const std::string& record, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"serve", "--record", record};
    args.insert(args.end(), extra.begin(), extra.end());
    // Kept in server_ so the server outlives this call and runs until the test ends or replaces
    // it.
    server_ = startPeer(args);
    if (!server_->waitForOutput("listening ", 20000)) {
      ADD_FAILURE() << "server did not start: " << server_->errors();
      return 0;
    }
    std::string out = server_->output();
    // Reads the digits right after "listening "; stoi stops at the first character that is not a
    // digit.
    return std::stoi(out.substr(out.find("listening ") + 10));
  }

  // The messages the server recorded, in arrival order.
  std::vector<std::string> recorded(const std::string& record) {
    std::ifstream in(record, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::vector<std::string> out;
    std::size_t start = 0;
    // Each record ends with a NUL followed by a newline. The two-argument string constructor is
    // needed because a plain "\0\n" literal would stop at the NUL. Text after the last terminator,
    // a record still being written, is not returned.
    for (std::size_t end; (end = text.find(std::string("\0\n", 2), start)) != std::string::npos;
         start = end + 2) {
      out.push_back(text.substr(start, end - start));
    }
    return out;
  }

  // The receiver's default input folder and the sender's output folder, both named under the
  // fixture's temp folder.
  std::string inFolder() const { return env_.temp().file("in"); }
  std::string outFolder() const { return env_.temp().file("out"); }

  // Contents of the files of a folder by name (regular files only).
  std::map<std::string, std::string> filesOf(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const std::string& name : filesIn(folder)) {
      std::ifstream in(folder + "/" + name, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[name] = s.str();
    }
    return out;
  }

  // Writes count files OUT00000.HL7, OUT00001.HL7, … with control IDs T0, T1, …. Five-digit zero
  // padding makes name order equal numeric order up to 99999. A non-empty marker is appended only
  // to the PID-3 of file 3: with "REFUSE" that segment is "PID|1||T3REFUSE\r".
  void writeOutputs(int count, const std::string& marker = "") {
    for (int i = 0; i < count; ++i) {
      char name[32];
      // For i = 7 this gives OUT00007.HL7; 32 bytes hold any five-digit number.
      std::snprintf(name, sizeof name, "OUT%05d.HL7", i);
      std::string id = "T" + std::to_string(i);
      std::string text = "MSH|^~\\&|MORV|ENGINE|HIS|WARD|20240101||ADT^A08|" + id + "|P|2.5\rPID|1||" +
                         id + (i == 3 && !marker.empty() ? marker : "") + "\r";
      writeFile(outFolder() + "/" + name, text);
    }
  }

  EngineFixture env_;
  std::unique_ptr<ChildProcess> rx_;
  std::unique_ptr<ChildProcess> server_;
  // Port 0 lets the system choose a free port; a test may change this before startReceiver, as the
  // IPv6 test does.
  std::string listenAddress_ = "127.0.0.1:0";
  // Shared by receivers and peers alike, so no two processes of one test get the same output tag.
  int starts_ = 0;
};

TEST_F(MllpPrograms, ReceiverAcknowledgesEachMessageOfAForeignClientAfterStoringIt) {
  REQUIRE_PEERS();
  int port = startReceiver({});
  ASSERT_GT(port, 0);
  // 150 messages over three parallel connections; the peer prints how many it sent, how many were
  // answered as accepted, and how many got a wrong answer.
  ProcessResult r = peer({"send", "--port", std::to_string(port), "--count", "150", "--connections", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("sent 150 accepted 150 wrong 0"), std::string::npos) << r.out;

  // Every message is in the folder as sent, and each connection's messages
  // carry names in the order they were sent.
  std::map<std::string, std::string> files = filesOf(inFolder());
  ASSERT_EQ(files.size(), 150u);
  std::map<std::string, int> lastOfConnection;
  for (const auto& [name, text] : files) {
    EXPECT_EQ(name.rfind("MLLP", 0), 0u) << name;
    std::string id = controlIdOf(text);
    EXPECT_EQ(text, peerMessage(id)) << name;
    // IDs are MSG-<connection>-<n>.
    std::string connection = id.substr(0, id.rfind('-'));
    int n = std::stoi(id.substr(id.rfind('-') + 1));
    auto it = lastOfConnection.find(connection);
    if (it != lastOfConnection.end()) {
      EXPECT_EQ(n, it->second + 1) << name;
    }
    lastOfConnection[connection] = n;
  }
  // No regular file may be left in the receiver's .morvrx work subfolder once every message has
  // been stored.
  EXPECT_TRUE(filesIn(inFolder() + "/.morvrx").empty());
}

TEST_F(MllpPrograms, ReceiverListensOnIpv6AndReadsAConfigurationFile) {
  REQUIRE_PEERS();
  // The configuration sets the name prefix and extension that the loop at the end checks on every
  // stored file.
  writeFile(env_.temp().file("rx.conf"), "# test receiver\nprefix = ADT\nextension = .hl7\n");
  listenAddress_ = "[::1]:0";
  int port = startReceiver({"--config", env_.temp().file("rx.conf")});
  // Only a failure to listen skips the test; any other start failure still fails at the port
  // assertion.
  if (port == 0 && rx_->errors().find("cannot listen") != std::string::npos) {
    GTEST_SKIP() << "no IPv6 loopback here: " << rx_->errors();
  }
  ASSERT_GT(port, 0);
  ProcessResult r = peer({"send", "--host", "::1", "--port", std::to_string(port), "--count", "5"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::map<std::string, std::string> files = filesOf(inFolder());
  ASSERT_EQ(files.size(), 5u);
  // The day log shows the IPv6 peer address in brackets.
  EXPECT_NE(env_.dayLog().find("morvrx: [::1]:"), std::string::npos) << env_.dayLog();
  for (const auto& [name, text] : files) {
    EXPECT_EQ(name.rfind("ADT", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".hl7") << name;
  }
}

TEST_F(MllpPrograms, ReceiverAnswersAeWhenAMessageCannotBeStored) {
  REQUIRE_PEERS();
  // The work folder is a file: nothing can be written, so nothing may be
  // acknowledged as taken.
  int port = startReceiver({"--work-folder", env_.temp().file("work")});
  ASSERT_GT(port, 0);
  // The work folder is checked empty while it is still a folder, then replaced by a plain file, so
  // every later write into it fails.
  ASSERT_TRUE(filesIn(env_.temp().file("work")).empty());
  std::error_code ec;
  std::filesystem::remove_all(env_.temp().file("work"), ec);
  writeFile(env_.temp().file("work"), "not a folder");
  ProcessResult r = peer({"send", "--port", std::to_string(port), "--count", "2"});
  // Exit code 1 comes with both messages answered wrong; the AE answer carries the control ID and
  // a reason, and nothing reaches the input folder.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("sent 2 accepted 0 wrong 2"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("MSA|AE|MSG-0-0|message not stored"), std::string::npos) << r.err;
  EXPECT_TRUE(filesOf(inFolder()).empty());
  std::string log = env_.dayLog();
  EXPECT_NE(log.find("morvrx: 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("message MSG-0-0 not stored ("), std::string::npos) << log;
}

TEST_F(MllpPrograms, ReceiverRefusesBadInputAndKeepsServing) {
  REQUIRE_PEERS();
  // The frame time allows the 100 MB frame through a sanitized build too.
  int port = startReceiver({"--max-message", "1M", "--frame-timeout", "4s", "--idle-timeout", "5s",
                            "--max-connections", "1100"});
  ASSERT_GT(port, 0);
  const std::string p = std::to_string(port);
  struct Case {
    const char* abuse;
    std::vector<std::string> answers;  // in the peer's output
    std::string logLine;               // in the day log
  } cases[] = {
      {"no-end-block", {"MSA|AA|LOST-2"}, "without end block dropped (a new frame began)"},
      {"garbage", {"MSA|AA|AFTER-GARBAGE"}, "outside any frame dropped"},
      {"not-hl7", {"MSA|AR||not an HL7 message", "MSA|AA|AFTER-TEXT"}, "not an HL7 message (no MSH"},
      {"oversized=104857600",
       {"MSA|AR|BIG-1|message too large", "MSA|AA|AFTER-BIG"},
       "message BIG-1 refused: 104857599 bytes, more than --max-message 1048576 bytes"},
      {"slow", {"closed by the receiver"}, "(frame not complete after 4000 ms"},
  };
  // All cases run one after another against the same receiver, so each later case also shows that
  // the receiver kept serving after the earlier one.
  for (const Case& c : cases) {
    ProcessResult r = peer({"abuse", "--port", p, "--case", c.abuse}, 30000);
    EXPECT_EQ(r.exitCode, 0) << c.abuse << ": " << r.out << r.err;
    for (const std::string& a : c.answers) {
      EXPECT_NE(r.out.find(a), std::string::npos) << c.abuse << ": " << r.out;
    }
    EXPECT_NE(env_.dayLog().find(c.logLine), std::string::npos) << c.abuse << ": " << env_.dayLog();
  }
  // The second frame of the no-end-block case was stored; the lost one and
  // the frame cut at the end of the connection were not.
  std::string log = env_.dayLog();
  EXPECT_NE(log.find("without end block dropped at the end of the connection"), std::string::npos);
  std::set<std::string> stored;
  for (const auto& [name, text] : filesOf(inFolder())) stored.insert(controlIdOf(text));
  // Comparing whole sets also proves that nothing from the refused, dropped or cut frames (for
  // instance BIG-1) was stored.
  EXPECT_EQ(stored, (std::set<std::string>{"LOST-2", "AFTER-GARBAGE", "AFTER-TEXT", "AFTER-BIG"}));

  // A thousand idle connections: a real client is still served meanwhile.
  std::string release = env_.temp().file("release");
  // The idle peer holds its connections open until its release file exists; that file is created
  // after the busy client is done.
  auto idle = startPeer({"abuse", "--port", p, "--case", "idle=1000", "--release", release});
  // All thousand connections must be open before the busy client starts, so that it competes with
  // them.
  ASSERT_TRUE(idle->waitForOutput("open 1000", 30000)) << idle->errors();
  ProcessResult r = peer({"send", "--port", p, "--count", "20", "--tag", "BUSY"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  writeFile(release, "");
  EXPECT_TRUE(idle->wait(10000));
  // Memory stayed bounded through the 100 MB frame and the connections.
  long peak = peakMemoryKb(rx_->pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 96 * 1024) << "peak resident memory of morvrx in KiB";
  // A 5 s grace for a clean stop; exit code 0 and the "stopped" line show an orderly shutdown.
  rx_->terminate(5000);
  EXPECT_EQ(rx_->exitCode(), 0);
  EXPECT_NE(env_.dayLog().find("morvrx: stopped"), std::string::npos);
}

TEST_F(MllpPrograms, ReceiverLimitsConnectionsAndPeers) {
  REQUIRE_PEERS();
  int port = startReceiver({"--allow", "10.0.0.0/8"});
  ASSERT_GT(port, 0);
  ProcessResult r = peer({"send", "--port", std::to_string(port), "--count", "1"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(env_.dayLog().find("refused: not in the allow-list"), std::string::npos);
  rx_->terminate();
  // Loopback is now allowed, but with one connection at most, the second of two parallel
  // connections is refused.
  port = startReceiver({"--max-connections", "1", "--allow", "127.0.0.1"});
  ASSERT_GT(port, 0);
  r = peer({"send", "--port", std::to_string(port), "--count", "40", "--connections", "2"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(env_.dayLog().find("connections open, --max-connections is 1"), std::string::npos);
}

TEST_F(MllpPrograms, ReceiverKilledAtRandomKeepsEveryAcknowledgedMessage) {
  REQUIRE_PEERS();
  std::random_device device;
  // A fresh seed each run; SCOPED_TRACE prints it with any failure, so the kill times of a failing
  // run are known.
  unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::string acked = env_.temp().file("acked.txt");
  for (int round = 0; round < 3; ++round) {
    int port = startReceiver({});
    ASSERT_GT(port, 0);
    // 100000 messages keep the client busy until the kill. The same acked file is passed in all
    // three rounds, and every ID in it is checked at the end.
    auto client = startPeer({"send", "--port", std::to_string(port), "--count", "100000", "--connections",
                             "2", "--tag", "R" + std::to_string(round), "--acked", acked});
    // The kill falls between 200 and 999 ms after the client starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 800));
    ::kill(rx_->pid(), SIGKILL);
    ASSERT_TRUE(rx_->wait(5000));
    EXPECT_TRUE(client->wait(20000));
    // Exit code 3 is what the peer is expected to return when the receiver disappears mid-send.
    EXPECT_EQ(client->exitCode(), 3) << client->output() << client->errors();
  }
  // A restart clears the unfinished work files and takes messages again.
  int port = startReceiver({});
  ASSERT_GT(port, 0);
  // A restart must clear the work files left by the killed receivers.
  EXPECT_TRUE(filesIn(inFolder() + "/.morvrx").empty());

  std::map<std::string, std::string> byId;
  for (const auto& [name, text] : filesOf(inFolder())) byId[controlIdOf(text)] = text;
  std::ifstream in(acked);
  std::string id;
  int count = 0;
  // Every acknowledged ID must have a stored file with exactly the text sent. Stored messages that
  // never got an acknowledgement are allowed and are not checked.
  while (std::getline(in, id)) {
    ++count;
    auto it = byId.find(id);
    ASSERT_NE(it, byId.end()) << "acknowledged but missing: " << id;
    EXPECT_EQ(it->second, peerMessage(id));
  }
  // Guards against a run where no message was acknowledged before any kill, which would make the
  // loop above prove nothing.
  EXPECT_GT(count, 0);
}

TEST_F(MllpPrograms, SenderDeliversInOrderExactlyOnceAndSetsRefusedFilesAside) {
  REQUIRE_PEERS();
  std::string record = env_.temp().file("record");
  int port = startServer(record, {"--error-marker", "REFUSE"});
  ASSERT_GT(port, 0);
  writeOutputs(200, "REFUSE");
  // The name does not match *.HL7, so it stands for an engine output still being written and must
  // be left alone.
  writeFile(outFolder() + "/OUT00007.H#7", "engine output still being written");
  ProcessResult r;
  auto tx = env_.start("morvtx", {"--folder", outFolder(), "--to", "127.0.0.1:" + std::to_string(port),
                                  "--once", "--pattern", "*.HL7"},
                       "tx");
  // With --once the sender exits after draining the folder, so waiting for its exit is enough.
  ASSERT_TRUE(tx->wait(60000));
  EXPECT_EQ(tx->exitCode(), 0) << tx->errors();
  std::vector<std::string> got = recorded(record);
  ASSERT_EQ(got.size(), 200u);
  // The refused T3 is in the record too, in its place, so the server records a message before
  // answering AE, and the sender goes on after the refusal.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(controlIdOf(got[i]), "T" + std::to_string(i));
  // Only the refused file and the unfinished one are left.
  EXPECT_EQ(filesIn(outFolder()), (std::vector<std::string>{"OUT00007.H#7"}));
  // The refused file is moved into the error subfolder, not deleted, and not sent again.
  EXPECT_EQ(filesIn(outFolder() + "/error"), (std::vector<std::string>{"OUT00003.HL7"}));
  EXPECT_NE(env_.dayLog().find("morvtx: OUT00003.HL7 answered AE"), std::string::npos) << env_.dayLog();
}

TEST_F(MllpPrograms, SenderWaitsForTheReceiverAndForNewFiles) {
  REQUIRE_PEERS();
  writeOutputs(3);
  // No receiver yet: it retries with back-off; the receiver comes on the port.
  auto tx0 = std::make_unique<ChildProcess>();
  std::string record = env_.temp().file("record");
  // Find a free port by starting the server, then stopping it.
  int port = startServer(record);
  ASSERT_GT(port, 0);
  server_->terminate();
  // --retry-max caps the back-off at 1 s, so the sender reconnects soon after the server returns.
  auto tx = env_.start("morvtx", {"--folder", outFolder(), "--to", "127.0.0.1:" + std::to_string(port),
                                  "--retry-max", "1s", "--sent-folder", env_.temp().file("sent")},
                       "tx");
  // The sender logs its failed attempt; on a loaded machine it may take a
  // while to start, so wait for the line rather than for a fixed time.
  auto logged = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (env_.dayLog().find("morvtx: no connection to 127.0.0.1:") == std::string::npos &&
         std::chrono::steady_clock::now() < logged) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(env_.dayLog().find("morvtx: no connection to 127.0.0.1:"), std::string::npos);
  // The server comes back on the same port and appends to the same record file.
  server_ = startPeer({"serve", "--port", std::to_string(port), "--record", record});
  ASSERT_TRUE(server_->waitForOutput("listening", 20000)) << server_->errors();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (recorded(record).size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(recorded(record).size(), 3u);
  // A file created empty and filled later (a slow writer) is sent with its
  // content, never as an empty message; a file that arrives later is sent
  // without a new start.
  writeFile(outFolder() + "/OUT09998.HL7", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  writeFile(outFolder() + "/OUT09998.HL7", "MSH|^~\\&|A|B|C|D|1||ADT^A08|SLOW|P|2.5\r");
  writeFile(outFolder() + "/OUT09999.HL7", "MSH|^~\\&|A|B|C|D|1||ADT^A08|LATE|P|2.5\r");
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (recorded(record).size() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(recorded(record).size(), 5u);
  EXPECT_EQ(controlIdOf(recorded(record)[3]), "SLOW");
  // OUT09998 sorts before OUT09999, so SLOW must be recorded before LATE.
  EXPECT_EQ(controlIdOf(recorded(record)[4]), "LATE");
  // No --once was given, so the sender keeps watching the folder.
  EXPECT_TRUE(tx->running());
  // Accepted files were kept in the sent folder.
  EXPECT_EQ(filesIn(env_.temp().file("sent")).size(), 5u);
  EXPECT_TRUE(filesIn(outFolder()).empty());
}

TEST_F(MllpPrograms, SenderKilledAtRandomLosesNothingAndRepeatsOnlyTheUnansweredFile) {
  REQUIRE_PEERS();
  std::random_device device;
  unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::string record = env_.temp().file("record");
  int port = startServer(record);
  ASSERT_GT(port, 0);
  const int total = 600;
  writeOutputs(total);
  // killsWhileSending counts rounds in which something was recorded while files still remained,
  // which proves that a kill fell mid-delivery.
  int kills = 0, killsWhileSending = 0;
  // A round in which nothing was sent (a slow start on a loaded machine)
  // doubles the time before the next kill.
  int delayMs = 20;
  // At most 30 rounds, ending early once the output folder is empty.
  for (int round = 0; round < 30 && !filesIn(outFolder()).empty(); ++round) {
    std::size_t before = recorded(record).size();
    auto tx = env_.start("morvtx", {"--folder", outFolder(), "--to", "127.0.0.1:" + std::to_string(port)},
                         "tx" + std::to_string(round));
    // The kill falls delayMs plus 0–59 ms after the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs + random() % 60));
    ::kill(tx->pid(), SIGKILL);
    tx->wait(5000);
    ++kills;
    if (recorded(record).size() > before && !filesIn(outFolder()).empty()) ++killsWhileSending;
    // Example: with rounds that record nothing, the delay grows 20, 40, 80, … and stops at 2000
    // ms.
    if (recorded(record).size() == before) delayMs = std::min(delayMs * 2, 2000);
  }
  EXPECT_GT(killsWhileSending, 0) << "no kill fell while files were being sent";
  // A last run with --once sends whatever the killed runs left.
  auto last = env_.start("morvtx", {"--folder", outFolder(), "--to", "127.0.0.1:" + std::to_string(port),
                                    "--once"},
                         "txlast");
  ASSERT_TRUE(last->wait(60000));
  EXPECT_TRUE(filesIn(outFolder()).empty());
  std::vector<std::string> got = recorded(record);
  // In order; a repeat only right after the first delivery of the same file.
  int expected = 0, repeats = 0;
  std::string previous;
  // IDs must run T0, T1, … with none missing. A repeated ID is allowed only right after its first
  // delivery, and then it does not advance the expected count.
  for (const std::string& m : got) {
    std::string id = controlIdOf(m);
    if (id == previous) {
      ++repeats;
      continue;
    }
    ASSERT_EQ(id, "T" + std::to_string(expected)) << "out of order or lost";
    ++expected;
    previous = id;
  }
  EXPECT_EQ(expected, total);
  // At most one file is repeated per kill: the one whose answer the killed sender never read.
  EXPECT_LE(repeats, kills);
}

TEST_F(MllpPrograms, TlsBothWaysAndRefusedWithoutIt) {
  REQUIRE_PEERS();
  // A certificate for 127.0.0.1, made here.
  std::string cert = env_.temp().file("cert.pem"), key = env_.temp().file("key.pem");
  ChildProcess openssl;
  ASSERT_TRUE(openssl.start("/usr/bin/openssl",
                            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                             "-days", "2", "-subj", "/CN=localhost", "-addext",
                             "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                            env_.temp().file("openssl.out"), env_.temp().file("openssl.err")));
  ASSERT_TRUE(openssl.wait(30000));
  // The program started but could not make the certificate, so the test is skipped rather than
  // failed.
  if (openssl.exitCode() != 0) GTEST_SKIP() << "no openssl program to make a certificate";
  int port = startReceiver({"--tls-cert", cert, "--tls-key", key});
  // A receiver built without OpenSSL refuses the TLS options; only that reason skips the test.
  if (port == 0 && rx_->errors().find("without TLS") != std::string::npos) {
    GTEST_SKIP() << "built without OpenSSL";
  }
  ASSERT_GT(port, 0);
  // --tls-ca makes the peer trust the self-signed certificate.
  ProcessResult r = peer({"send", "--port", std::to_string(port), "--count", "20", "--tls-ca", cert});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("accepted 20 wrong 0"), std::string::npos) << r.out;
  // A client without TLS is refused, the listener goes on.
  r = peer({"send", "--port", std::to_string(port), "--count", "1"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(env_.dayLog().find("(TLS handshake failed: "), std::string::npos);
  // Only the 20 TLS messages were stored; the plain client's message was not.
  EXPECT_EQ(filesIn(inFolder()).size(), 20u);

  // morvtx to a TLS receiver: refused while it does not trust the
  // certificate (the file stays), delivered once it does.
  std::string record = env_.temp().file("record");
  int sport = startServer(record, {"--tls-cert", cert, "--tls-key", key});
  ASSERT_GT(sport, 0);
  writeOutputs(5);
  std::string to = "127.0.0.1:" + std::to_string(sport);
  // Without --tls-ca the sender cannot verify the certificate; it keeps retrying every second at
  // most until it is killed.
  auto untrusting = env_.start("morvtx", {"--folder", outFolder(), "--to", to, "--tls", "--retry-max", "1s"},
                               "txu");
  auto refused = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (env_.dayLog().find("TLS handshake failed: certificate verify failed") == std::string::npos &&
         std::chrono::steady_clock::now() < refused) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(untrusting->pid(), SIGKILL);
  untrusting->wait(5000);
  EXPECT_NE(env_.dayLog().find("TLS handshake failed: certificate verify failed"), std::string::npos);
  // The refused sender left all five files in place.
  EXPECT_EQ(filesIn(outFolder()).size(), 5u);
  auto tx = env_.start("morvtx", {"--folder", outFolder(), "--to", to, "--tls", "--tls-ca", cert, "--once"},
                       "tx");
  ASSERT_TRUE(tx->wait(30000));
  EXPECT_EQ(tx->exitCode(), 0) << tx->errors();
  ASSERT_EQ(recorded(record).size(), 5u);
  EXPECT_TRUE(filesIn(outFolder()).empty());
}

// The whole chain of the README: a sending system -> morvrx -> input folder
// -> morv (the shipped ADT interface) -> output folder -> morvtx -> a
// receiving system, which gets every message once, in the order sent.
TEST_F(MllpPrograms, EndToEndThroughTheEngine) {
  REQUIRE_PEERS();
  // The example mapping text is built into C:\MAP\ADT.MPR inside the fixture's drive, the name the
  // engine pass is given below.
  std::ifstream mappingText(std::string(MORV_SOURCE_DIR) + "/examples/adt/ADT.txt", std::ios::binary);
  std::stringstream text;
  text << mappingText.rdbuf();
  ASSERT_TRUE(env_.buildMapping(text.str(), "C:\\MAP\\ADT.MPR"));
  const std::string in = env_.driveC() + "/MORVDEMO/IN";
  const std::string out = env_.driveC() + "/MORVDEMO/OUT/HL7";
  std::filesystem::create_directories(out);  // the engine writes into an existing folder
  // The receiver writes straight into the engine's input folder.
  int port = startReceiver({}, in);
  ASSERT_GT(port, 0);
  ProcessResult r = peer({"send", "--port", std::to_string(port), "--count", "12", "--tag", "E2E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_EQ(filesIn(in).size(), 12u);

  ProcessResult pass = env_.runMorv({"C:\\MAP\\ADT.MPR"});
  EXPECT_EQ(pass.exitCode, 0) << pass.out << pass.err << env_.dayLog();
  // The engine pass must consume every input file.
  EXPECT_TRUE(filesIn(in).empty()) << pass.out << pass.err << env_.dayLog() << env_.earlyLog();
  // Twelve outputs, and the engine's own marker of its output names (a name
  // holding '#', which morvtx leaves alone).
  std::vector<std::string> outputs = filesIn(out);
  // Output names holding '#' are counted apart; only the other twelve are messages for morvtx.
  int marked = int(std::count_if(outputs.begin(), outputs.end(),
                                 [](const std::string& n) { return n.find('#') != std::string::npos; }));
  ASSERT_EQ(outputs.size() - marked, 12u) << ::testing::PrintToString(outputs);

  std::string record = env_.temp().file("record");
  int sport = startServer(record);
  ASSERT_GT(sport, 0);
  auto tx = env_.start("morvtx", {"--folder", out, "--to", "127.0.0.1:" + std::to_string(sport), "--once"},
                       "tx");
  ASSERT_TRUE(tx->wait(30000));
  EXPECT_EQ(tx->exitCode(), 0) << tx->errors();
  std::vector<std::string> got = recorded(record);
  ASSERT_EQ(got.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    // The engine kept the control IDs and their order (E2E-0-0 … E2E-0-11) and the patient name.
    EXPECT_EQ(controlIdOf(got[i]), "E2E-0-" + std::to_string(i));
    EXPECT_NE(got[i].find("DOE^JANE"), std::string::npos) << got[i];
  }
  // After sending, only the '#'-marked files remain in the output folder.
  EXPECT_EQ(filesIn(out).size(), std::size_t(marked));
}

TEST_F(MllpPrograms, HelpAndBadOptions) {
  // No peers are needed here, so REQUIRE_PEERS is not used.
  for (const char* program : {"morvrx", "morvtx"}) {
    auto help = env_.start(program, {"--help"}, std::string(program) + "help");
    ASSERT_TRUE(help->wait(10000));
    EXPECT_EQ(help->exitCode(), 0);
    EXPECT_NE(help->output().find(std::string("usage: ") + program), std::string::npos);
    EXPECT_NE(help->output().find("Archive!/UPDATE!"), std::string::npos);
    // --folder with no value must fail with exit code 2 and a "needs a value" message.
    auto bad = env_.start(program, {"--folder"}, std::string(program) + "bad");
    ASSERT_TRUE(bad->wait(10000));
    EXPECT_EQ(bad->exitCode(), 2);
    EXPECT_NE(bad->errors().find("needs a value"), std::string::npos);
  }
}

}  // namespace
}  // namespace morv::test
