// morvrx: receives HL7 messages over MLLP and hands each one durably to an
// input folder of the engine, acknowledging it only once it is on disk.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "tools/mllp/allow_list.h"
#include "tools/mllp/frame.h"
#include "tools/mllp/hl7_ack.h"
#include "tools/mllp/message_store.h"
#include "tools/mllp/options.h"
#include "tools/mllp/tls.h"
#include "tools/mllp/tool_log.h"

namespace {

using namespace morv::mllp;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage = R"(usage: morvrx --listen [ADDRESS:]PORT --folder DIR [OPTION...]

Receives HL7 v2 messages over TCP with MLLP framing (0x0B message 0x1C 0x0D)
and writes each into DIR: under a temporary name in DIR/.morvrx, synced,
renamed to its final name PREFIX<UTC time to the microsecond>EXTENSION (names
sort in arrival order), the folder synced; only then is the message answered
with MSA|AA|<its MSH-10>.  A message that cannot be stored is answered AE, a
frame that is not HL7 or is too large AR.

Options (also as "name = value" lines of a --config file; the command line wins):
  --listen [ADDRESS:]PORT  address and port to listen on; may be repeated.
                           No address: every IPv6 and IPv4 address.  IPv6 as
                           [::1]:2575.  Port 0 lets the system choose; the
                           port is printed ("morvrx: listening on ...").
  --folder DIR             the input folder the messages go to
  --work-folder DIR        folder of the temporary files (default DIR/.morvrx;
                           must be on the same file system as DIR)
  --prefix TEXT            start of the file names (default MLLP)
  --extension TEXT         end of the file names (default .HL7)
  --max-message SIZE       largest message taken, e.g. 16M (default 16M)
  --idle-timeout TIME      close a connection that sent no message for this
                           long, e.g. 300, 30s, 500ms, 5m (default 300s)
  --frame-timeout TIME     close a connection whose frame is not complete
                           this long after it began (default 60s)
  --max-connections N      connections served at once; more are closed with
                           a log line (default 256)
  --allow ADDRESS[/BITS]   accept only these peers; may be repeated
                           (default: every peer)
  --tls-cert FILE          serve TLS with this certificate chain (PEM)
  --tls-key FILE           and this private key (PEM)
  --tls-ca FILE            with TLS, accept only clients whose certificate
                           these authorities (PEM) signed
  --config FILE            read settings from FILE
  --quiet                  log lines go to the day log only, not to stderr
  --help                   this text

Logs: stamped lines beginning "morvrx:" in the engine's day log,
$MORV_HOME/Archive!/UPDATE!/YYYYMMDD.TXT, and on standard error.
Exit status: 0 stopped by SIGTERM or SIGINT, 2 bad options or nothing to listen on.
)";

// Each entry is the option's name and two flags; "listen" and "allow" are the two that are set
// true in the third place, and they are the options whose values are read back as lists with
// options.all().
std::vector<OptionSpec> optionSpecs() {
  return {{"listen", true, true},          {"folder", true, false},
          {"work-folder", true, false},    {"prefix", true, false},
          {"extension", true, false},      {"max-message", true, false},
          {"idle-timeout", true, false},   {"frame-timeout", true, false},
          {"max-connections", true, false}, {"allow", true, true},
          {"tls-cert", true, false},       {"tls-key", true, false},
          {"tls-ca", true, false},
          {"config", true, false},         {"quiet", false, false},
          {"help", false, false}};
}

// Values read from the options by readSettings; each default here stays in force when its option
// is absent, and Server keeps its own copy.
struct Settings {
  std::vector<tcp::endpoint> listen;
  MessageStore::Settings store;
  std::size_t maxMessage = 16 * 1024 * 1024;
  std::chrono::milliseconds idleTimeout{300000};
  std::chrono::milliseconds frameTimeout{60000};
  std::size_t maxConnections = 256;
  AllowList allow;
  TlsFiles tls;
  bool useTls = false;
  bool quiet = false;
};

std::string sizeText(std::size_t bytes) { return std::to_string(bytes) + " bytes"; }

// HL7 time stamp of now, local time (YYYYMMDDHHMMSS).
std::string hl7Now() {
  std::time_t now = std::time(nullptr);
  char buffer[32] = "";
  std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", std::localtime(&now));
  return buffer;
}

class Server;

// One client connection: reads frames, stores each message, answers it.
// Reading pauses while the answers are written, so a client that does not
// read its acknowledgements cannot make the receiver buffer without bound.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Each connection is owned by Server::connections_ under `id`, and every pending handler also
  // holds a shared_ptr to it, so it lives until both have let go; the decoder refuses frames
  // larger than maxMessage.
  Connection(Server& server, tcp::socket socket, std::string peer, std::uint64_t id,
             std::size_t maxMessage)
      : server_(server), socket_(std::move(socket)), peer_(std::move(peer)), id_(id),
        decoder_(maxMessage), lastMessage_(Clock::now()) {}

  void start();
  void close(const std::string& why);
  // Why the connection should be closed now, or empty.
  std::string overdue(Clock::time_point now) const;
  const std::string& peer() const { return peer_; }
  bool closed() const { return closed_; }

  // The steps of a commit that the server runs over every connection
  // waiting for one (see Server::commit).
  void writeMessages(MessageStore& store);
  bool publishMessages(MessageStore& store);
  void finishMessages(const morv::platform::Status& folderSynced);

 private:
  // What one read asks to answer, in order: a ready answer, or a message
  // to store first (answered once stored).
  struct Item {
    // True for a valid HL7 message that still has to be stored; false for an answer (AR) that is
    // ready to send as it is.
    bool message = false;
    std::string ack;
    MessageHeader header;
    std::string data;
    // Filled by MessageStore::write and handed to publish; `status` then carries the first failure
    // of write, publish or the folder sync, and finishMessages uses it to choose AA or AE.
    MessageStore::Pending pending;
    morv::platform::Status status;
  };

  void read();
  void handle(std::vector<FrameEvent>& events);
  void answer(const std::string& message);
  void flush();  // writes the answers of items_, then reads on
  // Reads and writes go through TLS when the listener serves it.
  template <typename Handler>
  void readSome(Handler&& handler) {
#if MORV_MLLP_TLS
    if (tls_) {
      tls_->async_read_some(asio::buffer(buffer_), std::forward<Handler>(handler));
      return;
    }
#endif
    socket_.async_read_some(asio::buffer(buffer_), std::forward<Handler>(handler));
  }
  template <typename Handler>
  void writeAll(Handler&& handler) {
#if MORV_MLLP_TLS
    if (tls_) {
      asio::async_write(*tls_, asio::buffer(out_), std::forward<Handler>(handler));
      return;
    }
#endif
    asio::async_write(socket_, asio::buffer(out_), std::forward<Handler>(handler));
  }

  Server& server_;
  tcp::socket socket_;
  std::string peer_;
  std::uint64_t id_;
  FrameDecoder decoder_;
  std::array<char, 16 * 1024> buffer_;  // per connection: kept small for many idle ones
  std::string out_;
  // Answers in arrival order; a ready answer that follows a message to be stored waits with it, so
  // acknowledgements never overtake one another.
  std::vector<Item> items_;
  // Start of the idle timeout: it is set at the end of the handshake and whenever a frame
  // completes, whether it is taken or refused.
  Clock::time_point lastMessage_;
  // Start of the frame timeout, and of the handshake timeout while handshaking_ is true.
  Clock::time_point frameStart_{};
  // Messages answered AA on this connection; it is reported in the log line written on close.
  std::uint64_t messages_ = 0;
  bool closed_ = false;
  bool handshaking_ = false;  // the TLS handshake has not ended yet
#if MORV_MLLP_TLS
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
#endif
};

class Server {
 public:
  Server(asio::io_context& io, Settings settings, MessageStore store, ToolLog& log)
      : io_(io), settings_(std::move(settings)), store_(std::move(store)), log_(log),
        sweep_(io), signals_(io, SIGINT, SIGTERM) {}

  bool start();
  void log(const std::string& text) { log_.line(text); }
  MessageStore& store() { return store_; }
  // A connection whose messages wait to be stored; they are stored with
  // those of every other connection that is waiting when the loop gets to
  // it, so that one sync of the folder serves them all.
  void queueCommit(std::shared_ptr<Connection> connection) {
    // Only the first connection that waits posts a commit, and the ones queued before that commit
    // runs join the same batch; the post also defers the commit until the current handler has
    // returned.
    waiting_.push_back(std::move(connection));
    if (waiting_.size() == 1) asio::post(io_, [this] { commit(); });
  }
  const Settings& settings() const { return settings_; }
  void remove(std::uint64_t id) { connections_.erase(id); }
#if MORV_MLLP_TLS
  asio::ssl::context* tlsContext() { return tlsContext_.get(); }
  void setTlsContext(std::unique_ptr<asio::ssl::context> context) { tlsContext_ = std::move(context); }
#endif
  // Makes a unique ID for each acknowledgement: microseconds since the epoch, raised by one
  // whenever the clock gives no later value. Two calls in the same microsecond that both read 1000
  // give 1000 and then 1001, and a clock that steps back goes on counting from the last ID.
  std::string ackId() {
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    lastAck_ = now > lastAck_ ? now : lastAck_ + 1;
    return formatStamp(lastAck_);
  }

 private:
  void accept(std::size_t index);
  void sweep();
  void stop();
  void commit();

  asio::io_context& io_;
  Settings settings_;
  MessageStore store_;
  ToolLog& log_;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  // Every open connection by its ID; its size is checked against --max-connections, and the sweep
  // walks it to find timeouts.
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  // Connections whose messages wait for the next commit, in the order they were queued.
  std::vector<std::shared_ptr<Connection>> waiting_;
  std::uint64_t nextId_ = 1;
  std::int64_t lastAck_ = 0;
  asio::steady_timer sweep_;
  asio::signal_set signals_;
#if MORV_MLLP_TLS
  std::unique_ptr<asio::ssl::context> tlsContext_;
#endif
};

// With TLS, the handshake has to finish before the first read, and a handshake that fails closes
// the connection; without TLS, reading starts at once.
void Connection::start() {
#if MORV_MLLP_TLS
  if (server_.tlsContext() != nullptr) {
    tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *server_.tlsContext());
    handshaking_ = true;
    frameStart_ = Clock::now();  // the handshake is held to the frame time
    auto self = shared_from_this();
    tls_->async_handshake(asio::ssl::stream_base::server, [this, self](asio::error_code ec) {
      if (closed_) return;
      handshaking_ = false;
      if (ec) {
        close("TLS handshake failed: " + ec.message());
        return;
      }
      // Handshake time does not count against the idle timeout.
      lastMessage_ = Clock::now();
      read();
    });
    return;
  }
#endif
  read();
}

// Stops the connection once: a second call, or any handler that runs after it, sees closed_ and
// does nothing. The connection is taken out of the server, so it goes away when the last
// shared_ptr still held by a handler is gone.
void Connection::close(const std::string& why) {
  if (closed_) return;
  closed_ = true;
  std::vector<FrameEvent> events;
  // Bytes of an unfinished frame or stray bytes that are still in the decoder are only logged;
  // they are never stored or answered.
  decoder_.finish(&events);
  for (const FrameEvent& e : events) {
    if (e.kind == FrameEvent::kNoEndBlock) {
      server_.log(peer_ + ": frame of " + sizeText(e.bytes) +
                  " without end block dropped at the end of the connection");
    } else if (e.kind == FrameEvent::kGarbage) {
      server_.log(peer_ + ": " + sizeText(e.bytes) + " outside any frame dropped");
    }
  }
  server_.log(peer_ + ": connection closed" + (why.empty() ? "" : " (" + why + ")") + ", " +
              std::to_string(messages_) + " messages");
  asio::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  server_.remove(id_);  // may destroy this; nothing may follow
}

// The handshake is checked first, then a frame in progress, and the idle time only when neither
// applies, so a slow frame can't be closed for idleness. Timeouts are only noticed when the sweep
// calls this, so a close can come up to one sweep period late.
std::string Connection::overdue(Clock::time_point now) const {
  if (handshaking_) {
    if (now - frameStart_ > server_.settings().frameTimeout) {
      return "TLS handshake not complete after " +
             std::to_string(server_.settings().frameTimeout.count()) + " ms";
    }
  } else if (decoder_.inFrame()) {
    if (now - frameStart_ > server_.settings().frameTimeout) {
      return "frame not complete after " +
             std::to_string(server_.settings().frameTimeout.count()) + " ms, " +
             sizeText(decoder_.frameBytes()) + " received";
    }
  } else if (now - lastMessage_ > server_.settings().idleTimeout) {
    return "no message for " + std::to_string(server_.settings().idleTimeout.count()) + " ms";
  }
  return "";
}

// Reads at most one buffer per call; the next read is started only from flush, once every answer
// this read produced has been written.
void Connection::read() {
  auto self = shared_from_this();
  readSome([this, self](asio::error_code ec, std::size_t n) {
    if (closed_) return;
    if (ec) {
      bool quietEnd = ec == asio::error::eof;
#if MORV_MLLP_TLS
      // A TLS peer that closes without its close-notify ends the same way.
      quietEnd = quietEnd || ec == asio::ssl::error::stream_truncated;
#endif
      close(quietEnd ? "" : ec.message());
      return;
    }
    // frameStart_ is reset only when a new frame starts. If one read holds the end of message A
    // and the start of message B, wasInFrame is true and A's kMessage event sets `ended`, so B's
    // frame timeout starts now and not when A began.
    bool wasInFrame = decoder_.inFrame();
    std::vector<FrameEvent> events;
    decoder_.feed(buffer_.data(), n, &events);
    bool ended = false;
    for (const FrameEvent& e : events) {
      if (e.kind != FrameEvent::kGarbage) ended = true;
    }
    if (decoder_.inFrame() && (!wasInFrame || ended)) frameStart_ = Clock::now();
    // Closing is checked again because handle can lead to a close, and nothing may touch the
    // connection after that.
    handle(events);
    if (closed_) return;
    // A single message to be stored holds back every answer of this read, the ready AR answers
    // included, until the commit has run, so the answers go out in the order the frames came.
    for (const Item& item : items_) {
      if (item.message) {
        // Reading waits until the messages are stored and answered.
        server_.queueCommit(self);
        return;
      }
    }
    flush();
  });
}

// Frames every ready answer into one write. When there is none, for example after a read that held
// only stray bytes or part of a frame, reading simply goes on.
void Connection::flush() {
  for (const Item& item : items_) out_ += frameMessage(item.ack);
  items_.clear();
  if (out_.empty()) {
    read();
    return;
  }
  auto self = shared_from_this();
  writeAll([this, self](asio::error_code wec, std::size_t) {
    if (closed_) return;
    if (wec) {
      close("answer not sent: " + wec.message());
      return;
    }
    // out_ is only emptied after the write completed, because asio::async_write reads the buffer
    // until then.
    out_.clear();
    read();
  });
}

void Connection::answer(const std::string& ack) {
  Item item;
  item.ack = ack;
  items_.push_back(std::move(item));
}

// First step of a commit: each message is written under its work name; any failure is kept in
// item.status, and nothing is answered yet.
void Connection::writeMessages(MessageStore& store) {
  for (Item& item : items_) {
    if (item.message) item.status = store.write(item.data, &item.pending);
  }
}

// Second step: only messages whose write succeeded are renamed. The result is true when at least
// one rename succeeded, which is what tells the server that the folder needs a sync.
bool Connection::publishMessages(MessageStore& store) {
  bool any = false;
  for (Item& item : items_) {
    if (!item.message || !item.status) continue;
    item.status = store.publish(item.pending);
    any = any || item.status.isOk();
  }
  return any;
}

// Last step: a message whose own steps succeeded is still answered AE when the shared folder sync
// failed, because its name might not survive a crash. After that the stored data is released and
// the answers are written.
void Connection::finishMessages(const morv::platform::Status& folderSynced) {
  for (Item& item : items_) {
    if (!item.message) continue;
    if (item.status && !folderSynced) item.status = folderSynced;
    const MessageHeader& h = item.header;
    if (!item.status) {
      server_.log(peer_ + ": message " + h.controlId + " not stored (" + item.status.toString() +
                  "); answered AE");
      // Both AE and AA get a fresh ID from ackId and the local time from hl7Now.
      item.ack = buildAck(h, kError, "message not stored", server_.ackId(), hl7Now());
    } else {
      ++messages_;
      item.ack = buildAck(h, kAccept, "", server_.ackId(), hl7Now());
    }
    item.data = std::string();
  }
  flush();
}

void Connection::handle(std::vector<FrameEvent>& events) {
  for (FrameEvent& e : events) {
    switch (e.kind) {
      case FrameEvent::kGarbage:
        server_.log(peer_ + ": " + sizeText(e.bytes) + " outside any frame dropped");
        break;
      case FrameEvent::kNoEndBlock:
        server_.log(peer_ + ": frame of " + sizeText(e.bytes) +
                    " without end block dropped (a new frame began)");
        break;
      // A frame longer than --max-message is answered AR right away; readHeader only gets what the
      // event carries, so the log line says "(not HL7)" when no header can be read from it.
      case FrameEvent::kOversized: {
        MessageHeader h = readHeader(e.data);
        server_.log(peer_ + ": message " + (h.valid ? h.controlId : std::string("(not HL7)")) +
                    " refused: " + sizeText(e.bytes) + ", more than --max-message " +
                    sizeText(server_.settings().maxMessage) + "; answered AR");
        answer(buildAck(h, kReject, "message too large", server_.ackId(), hl7Now()));
        lastMessage_ = Clock::now();
        break;
      }
      // A frame is counted as activity for the idle timeout even when it turns out not to be HL7.
      case FrameEvent::kMessage: {
        lastMessage_ = Clock::now();
        MessageHeader h = readHeader(e.data);
        if (!h.valid) {
          server_.log(peer_ + ": frame of " + sizeText(e.bytes) +
                      " refused: not an HL7 message (no MSH segment); answered AR");
          answer(buildAck(h, kReject, "not an HL7 message", server_.ackId(), hl7Now()));
          break;
        }
        Item item;
        item.message = true;
        item.header = std::move(h);
        item.data = std::move(e.data);
        items_.push_back(std::move(item));
        break;
      }
    }
  }
}

// Opens every --listen address in the given order and returns false at the first one that fails;
// main then ends with status 2. Accepting, the signal wait and the sweep are only started once
// every listener is open.
bool Server::start() {
  for (const tcp::endpoint& wanted : settings_.listen) {
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    asio::error_code ec;
    tcp::endpoint endpoint = wanted;
    acceptor->open(endpoint.protocol(), ec);
    // reuse_address lets a restarted receiver bind its port again while connections of the
    // previous run are still in TIME_WAIT.
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
      // Every address, IPv4 included (as mapped addresses).
      acceptor->set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec) acceptor->bind(endpoint, ec);
    // The fallback is only taken for the default address "every address"; a failure on an address
    // that was named is reported as it is.
    if (ec && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
      // No IPv6 on this machine: every IPv4 address instead.
      endpoint = tcp::endpoint(tcp::v4(), wanted.port());
      acceptor = std::make_unique<tcp::acceptor>(io_);
      ec.clear();
      acceptor->open(endpoint.protocol(), ec);
      if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) acceptor->bind(endpoint, ec);
    }
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      log("cannot listen on " + wanted.address().to_string() + " port " +
          std::to_string(wanted.port()) + ": " + ec.message());
      return false;
    }
    // The bound port is read back so that --listen 0 reports the port the system chose.
    tcp::endpoint bound = acceptor->local_endpoint(ec);
    std::string where = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                : bound.address().to_string();
    std::string text = "listening on " + where + ":" + std::to_string(bound.port()) +
                       ", messages into " + store_.settings().folder;
#if MORV_MLLP_TLS
    if (tlsContext_) text += ", TLS";
#endif
    log(text);
    // Goes to standard output as well as the log, so that whoever started the receiver with port 0
    // can read the port that was chosen.
    std::cout << "morvrx: " << text << std::endl;
    acceptors_.push_back(std::move(acceptor));
  }
  for (std::size_t i = 0; i < acceptors_.size(); ++i) accept(i);
  signals_.async_wait([this](asio::error_code ec, int signal) {
    if (ec) return;
    log("stopping on signal " + std::to_string(signal));
    stop();
  });
  sweep();
  return true;
}

// One pending accept per listener; each completion starts the next accept on the same index,
// whether the connection was taken or refused.
void Server::accept(std::size_t index) {
  tcp::acceptor& acceptor = *acceptors_[index];
  acceptor.async_accept([this, index](asio::error_code ec, tcp::socket socket) {
    // Only Server::stop closing the acceptor aborts it, and then accepting ends.
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory for a moment: log, pause, go on.
      log("accept failed: " + ec.message());
      // The timer is captured in its own handler, which keeps it alive until it fires; accepting
      // resumes after 100 ms.
      auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
      timer->async_wait([this, index, timer](asio::error_code) { accept(index); });
      return;
    }
    asio::error_code pec;
    tcp::endpoint remote = socket.remote_endpoint(pec);
    std::string peer = "unknown peer";
    if (!pec) {
      std::string address = peerText(remote.address());
      if (address.find(':') != std::string::npos) address = "[" + address + "]";
      peer = address + ":" + std::to_string(remote.port());
    }
    // A refused peer is closed at once, without a word: no HL7 answer is ever sent to it.
    if (pec) {
      log("connection refused: peer address unknown (" + pec.message() + ")");
    } else if (!settings_.allow.allows(remote.address())) {
      log("connection from " + peer + " refused: not in the allow-list");
    } else if (connections_.size() >= settings_.maxConnections) {
      log("connection from " + peer + " refused: " + std::to_string(connections_.size()) +
          " connections open, --max-connections is " + std::to_string(settings_.maxConnections));
    } else {
      asio::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // IDs are never reused, so a closing connection's remove(id) can never drop a newer
      // connection.
      std::uint64_t id = nextId_++;
      auto connection = std::make_shared<Connection>(*this, std::move(socket), peer, id,
                                                     settings_.maxMessage);
      connections_[id] = connection;
      connection->start();
      accept(index);
      return;
    }
    asio::error_code ignored;
    socket.close(ignored);
    accept(index);
  });
}

// Stores the messages of every waiting connection: each written and synced
// under its work name, then all renamed, then the folder synced once; only
// then is any of them answered AA.
void Server::commit() {
  std::vector<std::shared_ptr<Connection>> batch;
  // waiting_ is swapped out and starts empty again, so a connection that queues itself later
  // starts a new batch with a new post.
  batch.swap(waiting_);
  // A connection closed meanwhile (the receiver stopping) is not answered,
  // so its messages are not stored either: the sender still owes them.
  std::erase_if(batch, [](const std::shared_ptr<Connection>& c) { return c->closed(); });
  // All writes come before all renames, and there is one folder sync after them. Three connections
  // with one message each cost three file syncs and a single folder sync before the three AAs go
  // out.
  for (auto& connection : batch) connection->writeMessages(store_);
  bool published = false;
  for (auto& connection : batch) published = connection->publishMessages(store_) || published;
  morv::platform::Status synced = published ? store_.syncFolder() : morv::platform::Status::ok();
  for (auto& connection : batch) connection->finishMessages(synced);
}

// Wakes every quarter of the shorter timeout, kept between 20 ms and 1 s. With the defaults,
// min(300 s, 60 s) / 4 = 15 s, which becomes 1 s; with --frame-timeout 50ms, 12 ms becomes 20 ms.
void Server::sweep() {
  auto shortest = std::min(settings_.idleTimeout, settings_.frameTimeout);
  auto period = std::clamp(shortest / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
  sweep_.expires_after(period);
  sweep_.async_wait([this](asio::error_code ec) {
    if (ec) return;
    Clock::time_point now = Clock::now();
    // Late connections are gathered first and closed afterwards, because close erases from
    // connections_ while it is being walked; the shared_ptrs in `late` keep each connection alive
    // through its own close.
    std::vector<std::pair<std::shared_ptr<Connection>, std::string>> late;
    for (auto& [id, connection] : connections_) {
      std::string why = connection->overdue(now);
      if (!why.empty()) late.emplace_back(connection, why);
    }
    for (auto& [connection, why] : late) connection->close(why);
    sweep();
  });
}

// Once the acceptors are closed and the sweep is cancelled, each connection is closed; when every
// handler has finished, io.run() in main returns.
void Server::stop() {
  asio::error_code ignored;
  for (auto& acceptor : acceptors_) acceptor->close(ignored);
  sweep_.cancel();
  // A copy, because each close removes its connection from the map.
  std::vector<std::shared_ptr<Connection>> all;
  for (auto& [id, connection] : connections_) all.push_back(connection);
  for (auto& connection : all) connection->close("receiver stopping");
}

bool readSettings(const Options& options, Settings* s, std::string* error) {
  if (!options.has("listen")) {
    *error = "--listen is missing";
    return false;
  }
  if (!options.has("folder")) {
    *error = "--folder is missing";
    return false;
  }
  for (const std::string& text : options.all("listen")) {
    std::string host;
    std::uint16_t port = 0;
    if (!splitHostPort(text, &host, &port)) {
      *error = "--listen " + text + ": not [ADDRESS:]PORT";
      return false;
    }
    // With no address the default is the IPv6 "any" address, which Server::start widens to IPv4 or
    // replaces with IPv4.
    asio::ip::address address = asio::ip::address_v6::any();
    if (!host.empty()) {
      asio::error_code ec;
      // "localhost" is the only name accepted; it is taken as IPv4 loopback, and any other host
      // has to be a numeric address.
      address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
      if (ec) {
        *error = "--listen " + text + ": " + host + " is not an IP address";
        return false;
      }
    }
    s->listen.emplace_back(address, port);
  }
  s->store.folder = options.get("folder");
  s->store.workFolder = options.get("work-folder");
  s->store.prefix = options.get("prefix", "MLLP");
  s->store.extension = options.get("extension", ".HL7");
  // Prefix and extension become part of the file names in the folder, so folder separators and
  // wildcard characters are refused.
  for (const std::string* part : {&s->store.prefix, &s->store.extension}) {
    if (part->find_first_of("/\\*?:") != std::string::npos) {
      *error = "--prefix and --extension may not hold / \\ * ? or :";
      return false;
    }
  }
  std::uint64_t value = 0;
  if (options.has("max-message")) {
    // parseSize's result is limited to 1 byte up to 2^31 bytes (2G).
    if (!parseSize(options.get("max-message"), &value) || value == 0 || value > (1ull << 31)) {
      *error = "--max-message " + options.get("max-message") + ": not a size from 1 to 2G";
      return false;
    }
    s->maxMessage = static_cast<std::size_t>(value);
  }
  for (auto [name, target] : {std::pair{"idle-timeout", &s->idleTimeout},
                              std::pair{"frame-timeout", &s->frameTimeout}}) {
    if (!options.has(name)) continue;
    // The value is used as milliseconds; zero is refused because a zero timeout would close every
    // connection at the next sweep.
    if (!parseDuration(options.get(name), &value) || value == 0) {
      *error = std::string("--") + name + " " + options.get(name) + ": not a time such as 30s";
      return false;
    }
    *target = std::chrono::milliseconds(value);
  }
  if (options.has("max-connections")) {
    if (!parseSize(options.get("max-connections"), &value) || value == 0 || value > 1000000) {
      *error = "--max-connections " + options.get("max-connections") + ": not a count";
      return false;
    }
    s->maxConnections = static_cast<std::size_t>(value);
  }
  for (const std::string& entry : options.all("allow")) {
    if (!s->allow.add(entry)) {
      *error = "--allow " + entry + ": not an address or ADDRESS/BITS";
      return false;
    }
  }
  s->tls.certificate = options.get("tls-cert");
  s->tls.key = options.get("tls-key");
  s->tls.authority = options.get("tls-ca");
  // Any of the three TLS files turns TLS on; whether the combination given works is checked later,
  // by makeServerContext in main.
  s->useTls = !s->tls.certificate.empty() || !s->tls.key.empty() || !s->tls.authority.empty();
  if (s->useTls && !kTlsBuilt) {
    *error = "this morvrx was built without TLS (OpenSSL)";
    return false;
  }
  s->quiet = options.has("quiet");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options options;
  std::string error;
  if (!parseOptions(optionSpecs(), args, &options, &error)) {
    std::cerr << "morvrx: " << error << "\n" << kUsage;
    return 2;
  }
  if (options.has("help")) {
    std::cout << kUsage;
    return 0;
  }
  Settings settings;
  if (!readSettings(options, &settings, &error)) {
    std::cerr << "morvrx: " << error << "\n(morvrx --help shows the options)\n";
    return 2;
  }
  // The log is made only after the options have been read: option errors go to stderr alone, and
  // so does the usage text.
  ToolLog log("morvrx", !settings.quiet);
  MessageStore store;
  int removed = 0;
  // Opening the store removes leftover temporary files; their messages were never acknowledged, so
  // the senders still owe them.
  morv::platform::Status s = store.open(settings.store, &removed);
  if (!s) {
    log.line("input folder not usable: " + s.toString());
    return 2;
  }
  if (removed > 0) {
    log.line(std::to_string(removed) +
             " unfinished temporary files removed (never acknowledged)");
  }
  asio::io_context io;
#if MORV_MLLP_TLS
  std::unique_ptr<asio::ssl::context> tls;
  if (settings.useTls) {
    // The context is built before the server so that a bad certificate or key ends the program
    // before anything listens.
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    if (!makeServerContext(tls.get(), settings.tls, &error)) {
      log.line("TLS not set up: " + error);
      return 2;
    }
  }
#endif
  Server server(io, std::move(settings), std::move(store), log);
#if MORV_MLLP_TLS
  server.setTlsContext(std::move(tls));
#endif
  if (!server.start()) return 2;
  // Runs every connection on this one thread until stop has left no work, so the server's state
  // needs no locking.
  io.run();
  log.line("stopped");
  return 0;
}
