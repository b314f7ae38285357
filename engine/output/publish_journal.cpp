#include "engine/output/publish_journal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "platform/path.h"

namespace morv {
namespace {

namespace pf = platform;

constexpr std::string_view kMagic = "MORVJ 1 ";
constexpr int kMaxSetAsideTries = 1000;

std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFU;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

// Reads the fields of a record body one after the other; every read is
// checked against the end of the text.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : rest_(text) {}

  template <typename T>
  bool number(T* out) {
    skipBlank();
    const char* end = rest_.data() + rest_.size();
    auto r = std::from_chars(rest_.data(), end, *out);
    if (r.ec != std::errc() || r.ptr == rest_.data()) return false;
    rest_.remove_prefix(static_cast<std::size_t>(r.ptr - rest_.data()));
    return rest_.empty() || rest_.front() == ' ';
  }
  // A string written as "<length>:<bytes>".
  bool text(std::string* out) {
    std::size_t length = 0;
    skipBlank();
    const char* end = rest_.data() + rest_.size();
    auto r = std::from_chars(rest_.data(), end, length);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ':') return false;
    rest_.remove_prefix(static_cast<std::size_t>(r.ptr - rest_.data()) + 1);
    if (length > rest_.size()) return false;
    out->assign(rest_.substr(0, length));
    rest_.remove_prefix(length);
    return true;
  }
  // Characters up to the next blank.
  bool word(std::string* out) {
    skipBlank();
    const std::size_t n = std::min(rest_.find(' '), rest_.size());
    if (n == 0) return false;
    out->assign(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return true;
  }
  bool atEnd() {
    skipBlank();
    return rest_.empty();
  }

 private:
  void skipBlank() {
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
  }
  std::string_view rest_;
};

void addText(std::string* body, std::string_view text) {
  *body += ' ';
  *body += std::to_string(text.size());
  *body += ':';
  *body += text;
}

std::string entryBody(const JournalEntry& e) {
  std::string body = "B " + std::to_string(e.seq);
  const InputIdentity& id = e.identity;
  for (long long v : {static_cast<long long>(id.device), static_cast<long long>(id.inode),
                      static_cast<long long>(id.size), static_cast<long long>(id.writeSeconds),
                      static_cast<long long>(id.writeNanos), static_cast<long long>(e.row)}) {
    body += ' ' + std::to_string(v);
  }
  body += ' ' + std::to_string(e.digest);
  body += ' ';
  body += e.disposeInput ? 'd' : 'k';
  body += e.dontOverwrite ? 'n' : 'r';
  addText(&body, e.inputPath);
  addText(&body, e.progressPath);
  addText(&body, e.finalPath);
  return body;
}

bool parseEntry(std::string_view body, JournalEntry* e) {
  FieldReader r(body.substr(1));
  long long device = 0, inode = 0;
  std::string flags;
  if (!r.number(&e->seq) || !r.number(&device) || !r.number(&inode) ||
      !r.number(&e->identity.size) || !r.number(&e->identity.writeSeconds) ||
      !r.number(&e->identity.writeNanos) || !r.number(&e->row) || !r.number(&e->digest)) {
    return false;
  }
  e->identity.device = static_cast<std::uint64_t>(device);
  e->identity.inode = static_cast<std::uint64_t>(inode);
  if (!r.word(&flags) || flags.size() != 2 || (flags[0] != 'd' && flags[0] != 'k') ||
      (flags[1] != 'n' && flags[1] != 'r')) {
    return false;
  }
  e->disposeInput = flags[0] == 'd';
  e->dontOverwrite = flags[1] == 'n';
  return r.text(&e->inputPath) && r.text(&e->progressPath) && r.text(&e->finalPath) &&
         r.atEnd() && !e->inputPath.empty() && !e->progressPath.empty() &&
         !e->finalPath.empty();
}

}  // namespace

std::string journalRecordLine(std::string_view body) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32(body)));
  std::string line(body);
  line += " *";
  line += crc;
  line += '\n';
  return line;
}

bool parseJournalRecordLine(std::string_view line, std::string* body) {
  body->clear();
  if (line.empty() || line.back() != '\n') return false;
  line.remove_suffix(1);
  if (line.size() < 11) return false;
  const std::string_view tail = line.substr(line.size() - 10);
  if (tail[0] != ' ' || tail[1] != '*') return false;
  std::uint32_t crc = 0;
  auto r = std::from_chars(tail.data() + 2, tail.data() + tail.size(), crc, 16);
  if (r.ec != std::errc() || r.ptr != tail.data() + tail.size()) return false;
  const std::string_view text = line.substr(0, line.size() - 10);
  if (crc32(text) != crc) return false;
  body->assign(text);
  return true;
}

bool identifyInput(std::string_view path, InputIdentity* out) {
  *out = InputIdentity{};
  pf::FileInfo info;
  if (!pf::fileInfo(path, &info).isOk() || !info.isRegular) return false;
  out->device = info.device;
  out->inode = info.inode;
  out->size = info.size;
  out->writeSeconds = static_cast<std::int64_t>(info.lastWrite);
  out->writeNanos = info.lastWriteNanos;
  return true;
}

std::string PublishJournal::pathFor(std::string_view mappingPath,
                                    std::string_view instanceSuffix) {
  const std::string folder = pf::folderOf(mappingPath);
  return folder + pf::baseNameOf(mappingPath) + std::string(instanceSuffix) + "." +
         std::string(kJournalExtension);
}

void PublishJournal::close() {
  (void)file_.close();  // every record that mattered was written (and synced) already
  openSeqs_.clear();
}

bool PublishJournal::writeHeader() {
  const std::string header = journalRecordLine(std::string(kMagic) + owner_);
  if (!file_.resize(0).isOk() || !file_.writeAt(0, header.data(), header.size()).isOk()) {
    return false;
  }
  end_ = headerEnd_ = static_cast<std::int64_t>(header.size());
  return true;
}

bool PublishJournal::open(std::string_view path, std::string_view owner, const EngineLog& log,
                          std::vector<JournalEntry>* openEntries) {
  close();
  openEntries->clear();
  path_.assign(path);
  owner_.assign(owner);
  nextSeq_ = 1;

  // Read what an earlier run left.
  std::string bytes;
  bool setAside = false;
  bool foreign = false;  // not this mapping's: moved aside whole, nothing of it used
  std::string why;
  std::int64_t size = 0;
  const bool exists = pf::fileSize(path_, &size).isOk();
  if (exists && size > kJournalReadLimit) {
    setAside = foreign = true;
    why = "too large";
  } else if (exists && !pf::readWholeFile(path_, &bytes).isOk()) {
    log.stamped(pf::withLastSystemError("Publishing journal cannot be read: " + path_));
    return false;
  }
  std::vector<JournalEntry> entries;
  std::size_t pos = 0;
  std::size_t validEnd = 0;  // after the last whole record
  bool first = true;
  int damaged = 0;
  while (pos < bytes.size()) {
    std::size_t eol = bytes.find('\n', pos);
    const bool torn = eol == std::string::npos;
    const std::string_view line =
        torn ? std::string_view(bytes).substr(pos)
             : std::string_view(bytes).substr(pos, eol - pos + 1);
    pos = torn ? bytes.size() : eol + 1;
    std::string body;
    if (!torn) validEnd = pos;
    if (!parseJournalRecordLine(line, &body)) {
      // A record cut short at the very end is an append that a crash
      // interrupted: it never counted.  Anything else is damage.
      if (!(torn && pos == bytes.size())) ++damaged;
      if (first) {
        setAside = true;
        why = "no header";
      }
      first = false;
      continue;
    }
    if (first) {
      first = false;
      if (body.compare(0, kMagic.size(), kMagic) != 0) {
        setAside = true;
        why = "no header";
        continue;
      }
      if (!pf::equalsIgnoreCase(std::string_view(body).substr(kMagic.size()), owner_)) {
        setAside = foreign = true;
        why = "written for another mapping: " + body.substr(kMagic.size());
        entries.clear();
        break;
      }
      continue;
    }
    const char kind = body[0];
    if (kind == 'B') {
      JournalEntry e;
      if (!parseEntry(body, &e)) {
        ++damaged;
        continue;
      }
      nextSeq_ = std::max(nextSeq_, e.seq + 1);
      entries.push_back(std::move(e));
      continue;
    }
    FieldReader r(std::string_view(body).substr(1));
    std::uint64_t seq = 0;
    if ((kind != 'C' && kind != 'D') || !r.number(&seq) || !r.atEnd()) {
      ++damaged;
      continue;
    }
    auto it = std::find_if(entries.begin(), entries.end(),
                           [seq](const JournalEntry& e) { return e.seq == seq; });
    if (it == entries.end()) continue;  // its B record was cut back or damaged
    if (kind == 'C') {
      it->committed = true;
    } else {
      entries.erase(it);
    }
  }
  if (damaged > 0) {
    setAside = true;
    if (why.empty()) why = std::to_string(damaged) + " damaged record(s)";
  }
  // A file without one whole record (a journal whose first write a crash
  // cut short) holds nothing: it is started afresh.
  const bool empty = exists && !foreign && validEnd == 0;
  if (empty) setAside = false;
  if (setAside) {
    // The damaged journal is kept for someone to look at.  A journal of
    // another mapping (or one without its header) moves aside whole; one of
    // this mapping is copied aside, and its sound records go on in a fresh
    // journal that replaces it in one step, so that a crash on the way
    // never loses an open entry.
    std::string aside;
    for (int n = 1; n <= kMaxSetAsideTries; ++n) {
      const std::string candidate = path_ + "." + std::to_string(n);
      if (!pf::fileExists(candidate)) {
        aside = candidate;
        break;
      }
    }
    const bool kept = !aside.empty() && (foreign ? pf::moveFile(path_, aside)
                                                 : pf::copyFile(path_, aside, true))
                                            .isOk();
    if (!kept) {
      log.stamped(pf::withLastSystemError("Publishing journal (" + why +
                                          ") cannot be set aside, not used: " + path_));
      return false;
    }
    log.stamped("Publishing journal (" + why + ") set aside as: " + aside);
    if (!foreign && !rewrite(entries)) {
      log.stamped(pf::withLastSystemError("Publishing journal cannot be written: " + path_));
      return false;
    }
  }

  // Open (or make) the journal and go on after its last whole record.
  if (!pf::File::open(path_, pf::Access::kReadWrite, pf::Share::kExclusive,
                      pf::Disposition::kOpenAlways, &file_)
           .isOk()) {
    log.stamped(pf::withLastSystemError("Publishing journal cannot be opened: " + path_));
    return false;
  }
  bool ok = false;
  if (exists && !setAside && !empty) {
    end_ = static_cast<std::int64_t>(validEnd);
    headerEnd_ = static_cast<std::int64_t>(bytes.find('\n') + 1);
    // a record cut short at the end is written over by the next one
    ok = static_cast<std::int64_t>(bytes.size()) == end_ || file_.resize(end_).isOk();
  } else if (setAside && !foreign) {
    std::int64_t size = 0;
    ok = file_.size(&size).isOk();
    end_ = size;
    headerEnd_ = static_cast<std::int64_t>(journalRecordLine(std::string(kMagic) + owner_).size());
  } else {
    ok = writeHeader() && file_.sync().isOk();
  }
  // A journal made or replaced here must keep its name across a power loss.
  if (ok && (!exists || setAside || empty)) ok = pf::syncFolder(pf::folderOf(path_)).isOk();
  if (!ok) {
    log.stamped(pf::withLastSystemError("Publishing journal cannot be written: " + path_));
    (void)file_.close();
    return false;
  }
  openSeqs_.clear();
  for (const JournalEntry& e : entries) openSeqs_.push_back(e.seq);
  *openEntries = std::move(entries);
  return true;
}

bool PublishJournal::rewrite(const std::vector<JournalEntry>& entries) const {
  std::string text = journalRecordLine(std::string(kMagic) + owner_);
  for (const JournalEntry& e : entries) {
    text += journalRecordLine(entryBody(e));
    if (e.committed) text += journalRecordLine("C " + std::to_string(e.seq));
  }
  const std::string work = path_ + "~";
  if (!pf::writeWholeFile(work, text, /*sync=*/true).isOk() ||
      !pf::replaceFile(work, path_).isOk()) {
    (void)pf::deleteFile(work);  // a work file left behind is written anew next time
    return false;
  }
  return true;
}

bool PublishJournal::append(const std::string& record) {
  if (!file_.isOpen()) return false;
  if (!file_.writeAt(end_, record.data(), record.size()).isOk()) {
    // A record written only in part fails its CRC; the next append writes
    // over it.
    return false;
  }
  end_ += static_cast<std::int64_t>(record.size());
  return true;
}

bool PublishJournal::begin(JournalEntry* entry, bool syncIt) {
  // A record is one line: a path holding a line break cannot be journaled.
  for (const std::string* p : {&entry->inputPath, &entry->progressPath, &entry->finalPath}) {
    if (p->find('\n') != std::string::npos) return false;
  }
  entry->seq = nextSeq_++;
  if (!append(journalRecordLine(entryBody(*entry)))) return false;
  if (syncIt && !file_.sync().isOk()) return false;
  openSeqs_.push_back(entry->seq);
  return true;
}

bool PublishJournal::committed(std::uint64_t seq) {
  return append(journalRecordLine("C " + std::to_string(seq)));
}

bool PublishJournal::done(std::uint64_t seq) {
  const bool written = append(journalRecordLine("D " + std::to_string(seq)));
  openSeqs_.erase(std::remove(openSeqs_.begin(), openSeqs_.end(), seq), openSeqs_.end());
  if (written && openSeqs_.empty() && end_ > kJournalCompactBytes) {
    // Nothing is open: the records before are of no further use.  Cutting
    // the file back is a single step; a crash on either side of it leaves
    // a journal with nothing open.
    if (file_.resize(headerEnd_).isOk()) end_ = headerEnd_;
  }
  return written;
}

bool PublishJournal::sync() { return file_.isOpen() && file_.sync().isOk(); }

}  // namespace morv
