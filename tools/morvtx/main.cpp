// morvtx: sends the files of an output folder, one HL7 message each, over
// MLLP to a receiving system, in name order, removing each file only after
// the receiver accepted it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "platform/file.h"
#include "platform/folder_watch.h"
#include "tools/mllp/frame.h"
#include "tools/mllp/hl7_ack.h"
#include "tools/mllp/options.h"
#include "tools/mllp/tls.h"
#include "tools/mllp/tool_log.h"

namespace {

using namespace morv::mllp;
namespace pf = morv::platform;
using asio::ip::tcp;
using Ms = std::chrono::milliseconds;

constexpr const char* kUsage = R"(usage: morvtx --folder DIR --to HOST:PORT [OPTION...]

Sends every file of DIR (in name order, new files as they arrive) as one
HL7 message in an MLLP frame over a connection kept open, and waits for the
acknowledgement.  AA (or CA) removes the file; AE, AR, CE or CR move it into
the error folder with a log line.  A lost connection, a refused connection or
a missing answer reconnects with a back-off (1 s doubling up to --retry-max)
and sends the unanswered file again: every file is delivered at least once,
in order.  Names beginning with '.' or '~' and names holding '#' (an engine
output still being written) are left alone.

Options (also as "name = value" lines of a --config file; the command line wins):
  --folder DIR            the folder to send from
  --to HOST:PORT          the receiver ([IPV6]:PORT for an IPv6 address)
  --pattern PATTERN       names to send, e.g. *.HL7 (default *)
  --error-folder DIR      where refused files go (default DIR/error)
  --sent-folder DIR       keep accepted files there instead of deleting them
  --ack-timeout TIME      wait this long for an answer (default 30s)
  --connect-timeout TIME  wait this long for a connection (default 10s)
  --retry-max TIME        longest pause between attempts (default 30s)
  --max-message SIZE      larger files go to the error folder (default 16M)
  --once                  end when the folder is empty instead of waiting
  --tls                   connect with TLS; the receiver's certificate must
                          name HOST and be signed by an authority of
                          --tls-ca (default: the system's store)
  --tls-ca FILE           authorities (PEM) that vouch for the receiver
  --tls-cert FILE         our certificate (PEM), shown when the receiver
  --tls-key FILE          asks for one, and its key
  --config FILE           read settings from FILE
  --quiet                 log lines go to the day log only, not to stderr
  --help                  this text

Logs: stamped lines beginning "morvtx:" in the engine's day log,
$MORV_HOME/Archive!/UPDATE!/YYYYMMDD.TXT, and on standard error.
Exit status: 0 (with --once: the folder was emptied), 2 bad options or a
folder that cannot be read.
)";

std::vector<OptionSpec> optionSpecs() {
  return {{"folder", true, false},       {"to", true, false},
          {"pattern", true, false},      {"error-folder", true, false},
          {"sent-folder", true, false},  {"ack-timeout", true, false},
          {"connect-timeout", true, false}, {"retry-max", true, false},
          {"max-message", true, false},  {"once", false, false},
          {"tls", false, false},         {"tls-ca", true, false},
          {"tls-cert", true, false},     {"tls-key", true, false},
          {"config", true, false},       {"quiet", false, false},
          {"help", false, false}};
}

struct Settings {
  std::string folder;
  std::string host;
  std::uint16_t port = 0;
  std::string pattern = "*";
  std::string errorFolder;
  std::string sentFolder;
  Ms ackTimeout{30000};
  Ms connectTimeout{10000};
  Ms retryMax{30000};
  std::size_t maxMessage = 16 * 1024 * 1024;
  bool once = false;
  bool quiet = false;
  bool useTls = false;
  TlsFiles tls;
};

// Puts a '/' between folder and name unless the folder already ends in '/' or '\'; an empty folder
// yields the name alone.
std::string join(const std::string& folder, const std::string& name) {
  std::string out = folder;
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  return out + name;
}

// A blocking MLLP connection with time limits: every operation runs the
// I/O context for at most its limit and closes the socket when it expires.
class Link {
 public:
  // Each Link has its own I/O context, and nothing runs it except this class, so every public call
  // blocks until it is done or its time runs out.
  explicit Link(std::size_t maxAnswer) : socket_(io_), maxAnswer_(maxAnswer), decoder_(maxAnswer) {}

#if MORV_MLLP_TLS
  // From now on every connection speaks TLS with this context.
  void useTls(asio::ssl::context* context) { tlsContext_ = context; }
#endif

  bool connected() const { return socket_.is_open(); }

  // Drops any previous connection first; the decoder is replaced too, so bytes left over from an
  // old connection can't be joined to the new one's answers.
  bool connect(const std::string& host, std::uint16_t port, Ms timeout, std::string* error) {
    close();
    decoder_ = FrameDecoder(maxAnswer_);
    bool done = false;
    // Stays timed_out unless a handler runs; the resolve and the connect share the one timeout
    // because the connect is started from inside the resolve handler.
    asio::error_code result = asio::error::timed_out;
    tcp::resolver resolver(io_);
    resolver.async_resolve(host, std::to_string(port),
                           [&](asio::error_code ec, tcp::resolver::results_type endpoints) {
                             if (ec) {
                               result = ec;
                               done = true;
                               return;
                             }
                             asio::async_connect(socket_, endpoints,
                                                 [&](asio::error_code cec, const tcp::endpoint&) {
                                                   result = cec;
                                                   done = true;
                                                 });
                           });
    run(timeout, &done);
    if (!done || result) {
      *error = done ? result.message() : "no connection within " + std::to_string(timeout.count()) + " ms";
      close();
      return false;
    }
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
#if MORV_MLLP_TLS
    if (tlsContext_ != nullptr) {
      tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *tlsContext_);
      asio::error_code hec;
      // A host made of only digits, dots and colons is taken as an address literal and is not sent
      // as SNI; host_name_verification checks the certificate against host in either case.
      if (host.find_first_not_of("0123456789.:") != std::string::npos) {
        // The name the receiver's certificate is chosen by (SNI).
        SSL_set_tlsext_host_name(tls_->native_handle(), host.c_str());
      }
      tls_->set_verify_callback(asio::ssl::host_name_verification(host), hec);
      done = false;
      result = asio::error::timed_out;
      tls_->async_handshake(asio::ssl::stream_base::client, [&](asio::error_code ec) {
        result = ec;
        done = true;
      });
      run(timeout, &done);
      // hec reports a failure to set the verify callback; it is checked here, after the handshake,
      // and its message takes precedence in the error text.
      if (!done || result || hec) {
        *error = "TLS handshake failed: " +
                 (hec ? hec.message() : done ? result.message() : std::string("timed out"));
        close();
        return false;
      }
    }
#endif
    return true;
  }

  // Sends one frame and reads the one answer frame.
  bool exchange(const std::string& frame, Ms timeout, std::string* answer, std::string* error,
                ToolLog& log) {
    bool done = false;
    asio::error_code result;
    auto wrote = [&](asio::error_code ec, std::size_t) {
      result = ec;
      done = true;
    };
#if MORV_MLLP_TLS
    if (tls_) {
      asio::async_write(*tls_, asio::buffer(frame), wrote);
    } else {
      asio::async_write(socket_, asio::buffer(frame), wrote);
    }
#else
    asio::async_write(socket_, asio::buffer(frame), wrote);
#endif
    // The deadline is taken before the write is run, so writing the frame and waiting for the
    // answer together get `timeout`, not twice that.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    run(timeout, &done);
    if (!done || result) {
      *error = done ? "not sent: " + result.message() : "not sent within the answer time";
      close();
      return false;
    }
    while (true) {
      // Events left from the last feed are looked at before reading again; one read can hold
      // several frames. Every failure below also closes the link, so the caller reconnects before
      // trying again.
      for (FrameEvent& e : pending_) {
        if (e.kind == FrameEvent::kMessage) {
          *answer = std::move(e.data);
          // Whatever the same read delivered after the first answer is cleared along with it and
          // is not kept for the next exchange.
          pending_.clear();
          return true;
        }
        if (e.kind == FrameEvent::kGarbage) {
          log.line(std::to_string(e.bytes) + " bytes outside any frame in the receiver's answer dropped");
        } else if (e.kind == FrameEvent::kOversized) {
          *error = "answer of " + std::to_string(e.bytes) + " bytes is too large";
          close();
          return false;
        }
      }
      pending_.clear();
      // Each read gets only the time that is left until the shared deadline.
      auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        *error = "no answer within " + std::to_string(timeout.count()) + " ms";
        close();
        return false;
      }
      done = false;
      std::size_t got = 0;
      auto readDone = [&](asio::error_code ec, std::size_t n) {
        result = ec;
        got = n;
        done = true;
      };
#if MORV_MLLP_TLS
      if (tls_) {
        tls_->async_read_some(asio::buffer(buffer_), readDone);
      } else {
        socket_.async_read_some(asio::buffer(buffer_), readDone);
      }
#else
      socket_.async_read_some(asio::buffer(buffer_), readDone);
#endif
      run(left, &done);
      if (!done) {
        *error = "no answer within " + std::to_string(timeout.count()) + " ms";
        close();
        return false;
      }
      if (result) {
        *error = result == asio::error::eof ? "the receiver closed the connection" : result.message();
        close();
        return false;
      }
      decoder_.feed(buffer_.data(), got, &pending_);
    }
  }

  void close() {
    asio::error_code ignored;
    if (socket_.is_open()) {
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
#if MORV_MLLP_TLS
    tls_.reset();
#endif
    pending_.clear();
  }

 private:
  // Runs the context until `*done` or the time is up; on timeout cancels
  // what is outstanding and lets the cancelled handlers run.
  void run(Ms timeout, bool* done) {
    // restart is needed because the context stopped when it last ran out of work.
    io_.restart();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!*done && std::chrono::steady_clock::now() < deadline) {
      io_.run_one_until(deadline);
    }
    // Closing the socket cancels the outstanding operations. Running the context to its end lets
    // their handlers run now, while the `done` and `result` locals that they write to still exist
    // on the caller's stack.
    if (!*done) {
      asio::error_code ignored;
      socket_.close(ignored);
      io_.restart();
      io_.run();
    }
  }

  asio::io_context io_;
  tcp::socket socket_;
  std::size_t maxAnswer_;  // an answer is an ACK: anything near this size is not one
  FrameDecoder decoder_;
  // Decoded frames that have not been looked at yet; close empties it.
  std::vector<FrameEvent> pending_;
  std::array<char, 16 * 1024> buffer_{};
#if MORV_MLLP_TLS
  asio::ssl::context* tlsContext_ = nullptr;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
#endif
};

class Sender {
 public:
  // Acknowledgements may be up to 1 MiB, whatever --max-message is.
  Sender(Settings settings, ToolLog& log) : s_(std::move(settings)), log_(log), link_(1024 * 1024) {}
#if MORV_MLLP_TLS
  void useTls(asio::ssl::context* context) { link_.useTls(context); }
#endif

  // Endless loop of list, deliver and wait. It returns 2 only when a listing fails under --once,
  // and 0 under --once once a pass finds nothing it can send.
  int run() {
    pf::FolderWatch watch;
    pf::Status ws = watch.open(s_.folder);
    if (!ws) log_.line("folder not watched, looking every 2 s instead: " + ws.toString());
    while (true) {
      std::vector<std::string> names;
      // Without --once, a failed listing has already slept 2 s and leaves names empty, so the loop
      // then waits and lists again.
      if (!list(&names)) return 2;
      if (names.empty()) {
        if (s_.once) return 0;
        // Reads again at least every 5 s in case a change went unseen
        // (a file system that does not report changes, such as NFS).
        watch.wait(watch.isOpen() ? 5000 : 2000);
        continue;
      }
      bool delivered = false;
      // Each file of a pass is tried, in name order; deliver returns only once its file is done
      // with, so a file that can't be sent stops the ones after it.
      for (const std::string& name : names) delivered = deliver(name) || delivered;
      // Only files still being written (empty ones): wait for them to be closed.
      if (!delivered) {
        if (s_.once) return 0;
        watch.wait(watch.isOpen() ? 5000 : 2000);
      }
    }
  }

 private:
  // When --once is not given, a read error is logged and retried after 2 s rather than ending the
  // program.
  bool list(std::vector<std::string>* names) {
    std::vector<pf::FindEntry> entries;
    pf::Status st = pf::findFiles(join(s_.folder, s_.pattern), &entries);
    if (!st) {
      log_.line("folder not read: " + st.toString());
      if (s_.once) return false;
      std::this_thread::sleep_for(Ms(2000));
      return true;
    }
    // Folders, names beginning with '.' or '~', and names holding '#' are skipped.
    for (const pf::FindEntry& e : entries) {
      if (e.isFolder || e.name.empty() || e.name[0] == '.' || e.name[0] == '~' ||
          e.name.find('#') != std::string::npos) {
        continue;
      }
      names->push_back(e.name);
    }
    std::sort(names->begin(), names->end());  // byte order: the order the names were made in
    return true;
  }

  // Sleeps the current back-off, then doubles it up to --retry-max: with the default this gives 1,
  // 2, 4, 8, 16, 30, 30 ... seconds.
  void pause() {
    std::this_thread::sleep_for(backoff_);
    backoff_ = std::min(backoff_ * 2, s_.retryMax);
  }

  // Sends one file until it is answered (or set aside).  False when the file
  // was left for later without being sent: an empty file is one that a
  // writer has created and not yet filled, and is never a message.
  bool deliver(const std::string& name) {
    std::string path = join(s_.folder, name);
    std::string data;
    std::int64_t size = 0;
    // A file that can't be sized is taken as gone and counts as handled.
    if (!pf::fileSize(path, &size)) return true;  // gone since the listing
    if (size == 0) return false;
    // Too large to be worth sending: it is moved to the error folder without being read.
    if (size > static_cast<std::int64_t>(s_.maxMessage)) {
      setAside(name, "is " + std::to_string(size) + " bytes, more than --max-message");
      return true;
    }
    pf::Status rs = pf::readWholeFile(path, &data);
    // A file that vanished in the meantime is simply skipped; one that is still there is paused on
    // and left for the next pass, still in name order.
    if (!rs) {
      if (pf::fileExists(path)) {
        log_.line(name + " not read, tried again later: " + rs.toString());
        pause();
      }
      return true;
    }
    if (data.empty()) return false;
    // The header is read only so the control ID of the answer can be compared with it; a file that
    // is not HL7 is still sent as it is.
    MessageHeader header = readHeader(data);
    std::string frame = frameMessage(data);
    // Tries the same file until it gets an answer with an MSA segment, reconnecting with back-off;
    // this is what keeps delivery in order and at least once.
    while (true) {
      std::string error;
      if (!link_.connected()) {
        if (!link_.connect(s_.host, s_.port, s_.connectTimeout, &error)) {
          log_.line("no connection to " + target() + ": " + error + "; next try in " +
                    std::to_string(backoff_.count()) + " ms");
          pause();
          continue;
        }
        log_.line("connected to " + target());
      }
      std::string answer;
      if (!link_.exchange(frame, s_.ackTimeout, &answer, &error, log_)) {
        log_.line(name + " not acknowledged (" + error + "); sent again after reconnecting in " +
                  std::to_string(backoff_.count()) + " ms");
        pause();
        continue;
      }
      AckReading ack = readAck(answer);
      if (!ack.valid) {
        log_.line(name + ": the answer holds no MSA segment; sent again after reconnecting in " +
                  std::to_string(backoff_.count()) + " ms");
        // exchange leaves the link open when the answer is a frame; it is closed here so that the
        // next try starts on a new connection.
        link_.close();
        pause();
        continue;
      }
      // Any valid answer, even a refusal, shows that the receiver is up, so the back-off starts
      // again at 1 s.
      backoff_ = Ms(1000);
      if (header.valid && ack.controlId != header.controlId) {
        log_.line(name + ": the answer names message " + ack.controlId + ", not " +
                  header.controlId + "; taken as its answer");
      }
      if (isAccepted(ack.code)) {
        accepted(name);
      } else {
        setAside(name, "answered " + ack.code + (ack.text.empty() ? "" : " (" + ack.text + ")"));
      }
      return true;
    }
  }

  std::string target() const {
    bool v6 = s_.host.find(':') != std::string::npos;
    return (v6 ? "[" + s_.host + "]" : s_.host) + ":" + std::to_string(s_.port);
  }

  // With --sent-folder the file is moved there; otherwise it is deleted.
  void accepted(const std::string& name) {
    std::string path = join(s_.folder, name);
    if (!s_.sentFolder.empty()) {
      std::string moved;
      pf::Status ms = moveAside(name, s_.sentFolder, &moved);
      if (!ms) log_.line(name + " accepted but not moved to " + s_.sentFolder + ": " + ms.toString());
      return;
    }
    pf::Status ds = pf::deleteFile(path);
    if (!ds) {
      // Left in place it would be sent again and again: set it aside.
      log_.line(name + " accepted but not deleted: " + ds.toString());
      std::string moved;
      // A failed delete moves the file to the folder's "sent" subfolder; the return value is only
      // used to decide whether to log the new name.
      if (moveAside(name, s_.sentFolder.empty() ? join(s_.folder, "sent") : s_.sentFolder, &moved)) {
        log_.line(name + " moved to " + moved + " instead");
      }
    }
  }

  void setAside(const std::string& name, const std::string& why) {
    std::string moved;
    pf::Status ms = moveAside(name, s_.errorFolder, &moved);
    // The file has been moved away, so the next pass can't send it again.
    if (ms) {
      log_.line(name + " " + why + ": moved to " + moved);
    } else {
      log_.line(name + " " + why + " and not moved to " + s_.errorFolder + " (" + ms.toString() +
                "); sending stops until it is moved away");
      // Sending the next file would break the order the receiver expects.
      std::this_thread::sleep_for(s_.retryMax);
    }
  }

  // Moves a file into `folder` without replacing anything there: a name
  // already taken gets "-2", "-3", ... before its extension.
  pf::Status moveAside(const std::string& name, const std::string& folder, std::string* moved) {
    // The target folder is created if missing; its failure ends the move.
    pf::Status cs = pf::createFolders(folder);
    if (!cs) return cs;
    std::string base = name, ext;
    std::size_t dot = name.rfind('.');
    // dot > 0 keeps a name such as ".x" whole; "A.HL7" is tried as "A.HL7", then "A-2.HL7",
    // "A-3.HL7" up to "A-999.HL7".
    if (dot != std::string::npos && dot > 0) {
      base = name.substr(0, dot);
      ext = name.substr(dot);
    }
    for (int n = 1; n < 1000; ++n) {
      std::string target = join(folder, n == 1 ? name : base + "-" + std::to_string(n) + ext);
      pf::Status ms = pf::moveOrCopy(join(s_.folder, name), target);
      // kExists means the target name is taken, so the next number is tried; any other failure
      // ends the attempt and is returned.
      if (ms.code() == pf::StatusCode::kExists) continue;
      if (ms) {
        *moved = target;
        (void)pf::syncFolder(folder);
      }
      return ms;
    }
    return pf::Status::error(pf::StatusCode::kExists, folder + ": no free name for " + name);
  }

  Settings s_;
  ToolLog& log_;
  Link link_;
  Ms backoff_{1000};
};

bool readSettings(const Options& options, Settings* s, std::string* error) {
  if (!options.has("folder") || !options.has("to")) {
    *error = options.has("folder") ? "--to is missing" : "--folder is missing";
    return false;
  }
  s->folder = options.get("folder");
  // An empty host or port 0 is refused here even when splitHostPort accepts it.
  if (!splitHostPort(options.get("to"), &s->host, &s->port) || s->host.empty() || s->port == 0) {
    *error = "--to " + options.get("to") + ": not HOST:PORT";
    return false;
  }
  s->pattern = options.get("pattern", "*");
  // The pattern is joined to the folder when listing, so a folder part in it would list some other
  // folder.
  if (s->pattern.find_first_of("/\\") != std::string::npos) {
    *error = "--pattern may not hold a folder";
    return false;
  }
  s->errorFolder = options.get("error-folder", join(s->folder, "error"));
  s->sentFolder = options.get("sent-folder");
  std::uint64_t value = 0;
  for (auto [name, target] : {std::pair{"ack-timeout", &s->ackTimeout},
                              std::pair{"connect-timeout", &s->connectTimeout},
                              std::pair{"retry-max", &s->retryMax}}) {
    if (!options.has(name)) continue;
    // The value is taken as milliseconds; zero is refused, because a zero --retry-max would turn
    // the back-off into a busy loop.
    if (!parseDuration(options.get(name), &value) || value == 0) {
      *error = std::string("--") + name + " " + options.get(name) + ": not a time such as 30s";
      return false;
    }
    *target = Ms(value);
  }
  if (options.has("max-message")) {
    if (!parseSize(options.get("max-message"), &value) || value == 0 || value > (1ull << 31)) {
      *error = "--max-message " + options.get("max-message") + ": not a size from 1 to 2G";
      return false;
    }
    s->maxMessage = static_cast<std::size_t>(value);
  }
  s->once = options.has("once");
  s->quiet = options.has("quiet");
  s->tls.certificate = options.get("tls-cert");
  s->tls.key = options.get("tls-key");
  s->tls.authority = options.get("tls-ca");
  s->useTls = options.has("tls");
  // The certificate files are only read when --tls is given, so giving them without it is refused
  // instead of being silently ignored.
  if (!s->useTls && (!s->tls.certificate.empty() || !s->tls.key.empty() || !s->tls.authority.empty())) {
    *error = "--tls-ca, --tls-cert and --tls-key need --tls";
    return false;
  }
  if (s->useTls && !kTlsBuilt) {
    *error = "this morvtx was built without TLS (OpenSSL)";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options options;
  std::string error;
  if (!parseOptions(optionSpecs(), args, &options, &error)) {
    std::cerr << "morvtx: " << error << "\n" << kUsage;
    return 2;
  }
  if (options.has("help")) {
    std::cout << kUsage;
    return 0;
  }
  Settings settings;
  if (!readSettings(options, &settings, &error)) {
    std::cerr << "morvtx: " << error << "\n(morvtx --help shows the options)\n";
    return 2;
  }
  // A missing folder is an option error and goes to stderr only, before the day log is opened.
  if (!pf::folderExists(settings.folder)) {
    std::cerr << "morvtx: folder " << settings.folder << " does not exist\n";
    return 2;
  }
  ToolLog log("morvtx", !settings.quiet);
  log.line("sending " + settings.folder + " to " + settings.host + ":" + std::to_string(settings.port));
#if MORV_MLLP_TLS
  // Declared before the sender, so the context outlives it: Link keeps only a raw pointer to it.
  std::unique_ptr<asio::ssl::context> tls;
  if (settings.useTls) {
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    if (!makeClientContext(tls.get(), settings.tls, &error)) {
      log.line("TLS not set up: " + error);
      return 2;
    }
  }
#endif
  Sender sender(std::move(settings), log);
#if MORV_MLLP_TLS
  if (tls) sender.useTls(tls.get());
#endif
  int status = sender.run();
  // run only returns 0 under --once once the folder has been emptied; every other return ends with
  // "ending".
  log.line(status == 0 ? "folder empty, ending" : "ending");
  return status;
}
