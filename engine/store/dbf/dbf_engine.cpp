// The dBASE file engine; see dbf_engine.h.
#include "engine/store/dbf/dbf_engine.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/store/dbf/dbf_format.h"
#include "platform/path.h"

namespace morv::dbf {

namespace {

constexpr int kTagsPerFile = 64;  // handle = file * 64 + tag (a file holds at most 47 tags)

DbfStatus notOpen() { return DbfStatus(DbfCode::kNotOpen, "no table is open"); }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Formats a decimal number text for an N column of `width` and `decimals`;
// false when the text is not a number or does not fit.
bool formatNumber(std::string_view text, int width, int decimals, std::string* out) {
  text = trimBlanks(text);
  out->clear();
  if (text.empty()) {
    out->assign(std::size_t(width), ' ');
    return true;
  }
  bool negative = false;
  if (text.front() == '-' || text.front() == '+') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string whole, fraction;
  bool point = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      (point ? fraction : whole).push_back(c);
    } else {
      return false;
    }
  }
  if (whole.empty() && fraction.empty()) return false;
  std::size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string::npos ? "0" : whole.substr(lead);
  fraction.resize(std::size_t(decimals), '0');
  std::string s = (negative ? "-" : "") + whole;
  if (decimals > 0) s += "." + fraction;
  if (negative && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);  // no "-0"
  if (s.size() > std::size_t(width)) return false;
  out->assign(std::size_t(width) - s.size(), ' ');
  *out += s;
  return true;
}

// A date column holds "YYYYMMDD" or blanks; anything else would make the
// table unreadable for other programs (they refuse the whole file).
bool formatDate(std::string_view text, std::string* out) {
  text = trimBlanks(text);
  if (text.empty()) {
    out->assign(8, ' ');
    return true;
  }
  if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  auto number = [&](std::size_t at, std::size_t length) {
    int v = 0;
    for (std::size_t i = at; i < at + length; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  out->assign(text);
  return true;
}

// A logical column holds T, F or a blank (unknown).  Accepted: T/Y/F/N in
// either case, words that begin with them ("yes", "false"), the dotted
// forms ".T." and ".F.", and "?" or nothing for unknown.
bool formatLogical(std::string_view text, std::string* out) {
  text = trimBlanks(text);
  if (text.size() >= 2 && text.front() == '.' && text.back() == '.') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.empty() || text == "?") {
    *out = " ";
    return true;
  }
  switch (text.front()) {
    case 'T': case 't': case 'Y': case 'y': *out = "T"; return true;
    case 'F': case 'f': case 'N': case 'n': *out = "F"; return true;
    default: return false;
  }
}

}  // namespace

DbfEngine::DbfEngine(DbfSettings settings) : settings_(settings) {}

DbfEngine::~DbfEngine() { release(); }

void DbfEngine::init(DbfSettings settings) {
  release();
  settings_ = settings;
}

void DbfEngine::release() {
  // Release cannot report: a failed flush has been reported by the call that
  // caused the change, or is noted here.
  DbfStatus s = closeTable();
  if (!s && s.code() != DbfCode::kNotOpen) note("closing: " + s.message());
}

void DbfEngine::setReporter(std::function<void(std::string_view)> reporter) {
  reporter_ = std::move(reporter);
}

void DbfEngine::note(std::string_view text) {
  if (reporter_) reporter_(text);
}

// ---------------------------------------------------------------------------
// Tables

DbfStatus DbfEngine::createTable(std::string_view path, const std::vector<DbfFieldDef>& fields) {
  DbfStatus s = closeTable();
  if (!s && s.code() != DbfCode::kNotOpen) return s;
  s = DbfTable::create(path, fields, settings_.languageId, &table_);
  if (!s) return s;
  tableRepaired_ = false;
  setEof();
  bof_ = true;
  return DbfStatus::ok();
}

DbfStatus DbfEngine::openTable(std::string_view path, bool readOnly) {
  DbfStatus s = closeTable();
  if (!s && s.code() != DbfCode::kNotOpen) return s;
  std::string repair;
  s = DbfTable::open(path, readOnly, &table_, &repair);
  if (!s) return s;
  tableRepaired_ = !repair.empty();
  if (tableRepaired_) note(repair);
  bool restored = false;
  s = RowJournal::recover(table_, &restored, &repair);
  if (!s) return s;
  if (restored) {
    tableRepaired_ = true;
    note(repair);
  }
  s = top();
  if (s.code() == DbfCode::kEof) return DbfStatus::ok();
  return s;
}

DbfStatus DbfEngine::closeTable() {
  if (!table_.isOpen()) return notOpen();
  DbfStatus result = flush();
  for (auto& f : files_) {
    if (f) f->close();
  }
  files_.clear();
  selected_ = kNoTag;
  cursorValid_ = false;
  journal_.close();
  table_.close();
  recno_ = 0;
  eof_ = bof_ = true;
  record_.clear();
  disk_.clear();
  changed_ = appending_ = false;
  return result;
}

// ---------------------------------------------------------------------------
// Index files and tags

MdxFile* DbfEngine::fileOf(TagHandle tag) const {
  if (tag < 0) return nullptr;
  std::size_t f = std::size_t(tag / kTagsPerFile);
  if (f >= files_.size() || !files_[f]) return nullptr;
  if (tag % kTagsPerFile >= files_[f]->tagCount()) return nullptr;
  return files_[f].get();
}

int DbfEngine::tagIndexOf(TagHandle tag) const { return tag % kTagsPerFile; }

int DbfEngine::indexFileOfTag(TagHandle tag) const {
  return fileOf(tag) ? tag / kTagsPerFile : -1;
}

std::vector<MdxFile*> DbfEngine::openFiles() const {
  std::vector<MdxFile*> out;
  for (const auto& f : files_) {
    if (f) out.push_back(f.get());
  }
  return out;
}

TagHandle DbfEngine::firstTag() const { return nextTag(kNoTag); }

TagHandle DbfEngine::nextTag(TagHandle tag) const {
  std::size_t f = tag < 0 ? 0 : std::size_t(tag / kTagsPerFile);
  int t = tag < 0 ? 0 : tag % kTagsPerFile + 1;
  for (; f < files_.size(); ++f, t = 0) {
    if (files_[f] && t < files_[f]->tagCount()) return static_cast<int>(f) * kTagsPerFile + t;
  }
  return kNoTag;
}

TagHandle DbfEngine::findTag(std::string_view name) const {
  for (TagHandle h = firstTag(); h != kNoTag; h = nextTag(h)) {
    if (platform::equalsIgnoreCase(fileOf(h)->tag(tagIndexOf(h)).name, name)) return h;
  }
  return kNoTag;
}

std::string DbfEngine::tagName(TagHandle tag) const {
  MdxFile* f = fileOf(tag);
  return f ? f->tag(tagIndexOf(tag)).name : std::string();
}

DbfStatus DbfEngine::selectTag(std::string_view name) {
  TagHandle h = findTag(name);
  if (h == kNoTag) return DbfStatus(DbfCode::kNotFound, "no tag " + std::string(name));
  return selectTag(h);
}

DbfStatus DbfEngine::selectTag(TagHandle tag) {
  if (tag != kNoTag && fileOf(tag) == nullptr) {
    return DbfStatus(DbfCode::kInvalid, "no such tag handle");
  }
  selected_ = tag;
  cursorValid_ = false;
  return DbfStatus::ok();
}

DbfStatus DbfEngine::createIndex(std::string_view path, const IndexTagSpec& spec, int* file) {
  if (!table_.isOpen()) return notOpen();
  if (table_.readOnly()) return DbfStatus(DbfCode::kInvalid, "table is read-only");
  DbfStatus s = flush();
  if (!s) return s;
  std::string full(path);
  if (platform::extensionOf(full).empty()) full += ".mdx";
  std::string native = platform::resolvePath(full);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i] && platform::resolvePath(files_[i]->path()) == native) {
      s = closeIndex(static_cast<int>(i));
      if (!s) return s;
    }
  }
  auto mdx = std::make_unique<MdxFile>();
  s = MdxFile::create(full, table_, spec, mdx.get());
  if (!s) return s;
  s = mdx->lock(true);
  if (!s) return s;
  s = rebuildLocked(mdx.get());
  (void)mdx->unlock();  // closing would drop it as well
  if (!s) return s;
  if (settings_.syncWrites) {
    s = mdx->sync();
    if (!s) return s;
  }
  files_.push_back(std::move(mdx));
  if (file) *file = static_cast<int>(files_.size() - 1);
  return DbfStatus::ok();
}

DbfStatus DbfEngine::openIndex(std::string_view path, int* file) {
  if (!table_.isOpen()) return notOpen();
  auto mdx = std::make_unique<MdxFile>();
  DbfStatus s = MdxFile::open(path, table_, mdx.get());
  if (!s) return s;
  if (!table_.readOnly()) {
    s = checkOnOpen(mdx.get());
    if (!s) return s;
  }
  files_.push_back(std::move(mdx));
  if (file) *file = static_cast<int>(files_.size() - 1);
  return DbfStatus::ok();
}

DbfStatus DbfEngine::checkOnOpen(MdxFile* file) {
  // The lock is free only when no program is in the middle of an update, so
  // a mark seen while holding it was left by an update cut short.
  DbfStatus s = file->lock(true);
  if (!s) return s;
  bool marked = false;
  s = file->readUpdateMark(&marked);
  if (s && (marked || tableRepaired_)) {
    note(std::string("index ") + file->path() +
         (marked ? " was left in the middle of an update; checking it"
                 : " belongs to a repaired table; checking it"));
    DbfStatus v = verifyLocked(file);
    if (!v) {
      note("index " + file->path() + " disagrees with the table (" + v.message() +
           "); rebuilding it");
      s = rebuildLocked(file);
      if (s) note("index " + file->path() + " rebuilt");
    }
    if (s) s = file->setUpdateMark(false);
  }
  (void)file->unlock();  // the file stays open; the lock is taken again per update
  return s;
}

DbfStatus DbfEngine::closeIndex(int file) {
  if (file < 0 || std::size_t(file) >= files_.size() || !files_[std::size_t(file)]) {
    return DbfStatus(DbfCode::kNotOpen, "no such index file");
  }
  DbfStatus s = flush();
  if (selected_ != kNoTag && selected_ / kTagsPerFile == file) {
    selected_ = kNoTag;
    cursorValid_ = false;
  }
  files_[std::size_t(file)]->close();
  files_[std::size_t(file)].reset();
  return s;
}

// ---------------------------------------------------------------------------
// Locking helpers

DbfStatus DbfEngine::lockFiles(const std::vector<MdxFile*>& files) {
  // Always in the same (path) order, so two programs never wait on each other.
  std::vector<MdxFile*> sorted = files;
  std::sort(sorted.begin(), sorted.end(),
            [](MdxFile* a, MdxFile* b) { return a->path() < b->path(); });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    DbfStatus s = sorted[i]->lock(true);
    if (!s) {
      // Let go of those already held; a failed unlock goes with the close.
      for (std::size_t k = 0; k < i; ++k) (void)sorted[k]->unlock();
      return s;
    }
  }
  return DbfStatus::ok();
}

void DbfEngine::unlockFiles(const std::vector<MdxFile*>& files) {
  for (MdxFile* f : files) (void)f->unlock();  // an unlock failure leaves the lock to the close
}

DbfStatus DbfEngine::setMarks(const std::vector<MdxFile*>& files, bool marked) {
  for (MdxFile* f : files) {
    DbfStatus s = f->setUpdateMark(marked);
    if (!s) return s;
  }
  return DbfStatus::ok();
}

DbfStatus DbfEngine::syncFiles(const std::vector<MdxFile*>& files) {
  if (!settings_.syncWrites) return DbfStatus::ok();
  for (MdxFile* f : files) {
    DbfStatus s = f->sync();
    if (!s) return s;
  }
  return DbfStatus::ok();
}

// ---------------------------------------------------------------------------
// Rows

void DbfEngine::setEof() {
  recno_ = table_.recordCount() + 1;
  eof_ = true;
  record_ = table_.blankRecord();
  disk_ = record_;
  changed_ = false;
  appending_ = false;
  cursorValid_ = false;
}

DbfStatus DbfEngine::loadRow(std::uint32_t recno) {
  if (recno > table_.recordCount()) {
    DbfStatus s = table_.refreshCount();
    if (!s) return s;
  }
  DbfStatus s = table_.readRecord(recno, &record_);
  if (!s) {
    setEof();
    return s;
  }
  disk_ = record_;
  recno_ = recno;
  eof_ = bof_ = false;
  changed_ = appending_ = false;
  return DbfStatus::ok();
}

DbfStatus DbfEngine::appendStart() {
  if (!table_.isOpen()) return notOpen();
  DbfStatus s = flush();
  if (!s) return s;
  record_ = table_.blankRecord();
  disk_ = record_;
  appending_ = true;
  changed_ = false;
  recno_ = table_.recordCount() + 1;
  eof_ = bof_ = false;
  cursorValid_ = false;
  return DbfStatus::ok();
}

// The order of a commit.  Without synced writes the order alone protects a
// program that is killed (the system keeps every write it was given); with
// them each step that must precede another on the disk is synced, and no
// more than that:
//   - a memo reaches the disk before the row that points to it;
//   - a new record (and the end-of-file byte) before the header count that
//     makes it part of the table;
//   - an index file's update mark before any change of its entries and
//     before a new record (an open takes in a complete record that the
//     header does not count yet), and the entries before the mark is
//     cleared.  Clearing the mark is not synced:
//     a mark that a power cut leaves set only makes the next open check the
//     file against the table (and rebuild it when they disagree).
// So an append syncs the memo file (when a memo was written), then the index
// files (marks), then the table (record), then the index files once more
// (entries); an update that changes no key syncs the memo file (when
// written), the row journal (see dbf_journal.h) and the table once.
DbfStatus DbfEngine::append() {
  if (!table_.isOpen()) return notOpen();
  if (!appending_) return DbfStatus(DbfCode::kInvalid, "append without a started row");
  if (table_.readOnly()) return DbfStatus(DbfCode::kInvalid, "table is read-only");
  DbfStatus s = table_.lockAppend(true);
  if (!s) return s;
  std::vector<MdxFile*> files = openFiles();
  s = table_.refreshCount();
  if (s) s = lockFiles(files);
  if (!s) {
    (void)table_.unlockAppend();  // nothing was appended; a failed unlock goes with the close
    return s;
  }
  // Only the index files with a tag that takes the row are changed (and marked).
  struct Entry {
    MdxFile* file;
    int tag;
    std::string key;
  };
  std::vector<Entry> entries;
  std::vector<MdxFile*> touched;
  for (MdxFile* f : files) {
    bool any = false;
    for (int t = 0; t < f->tagCount(); ++t) {
      Entry e{f, t, {}};
      if (!f->keyOf(t, table_.fields(), record_, &e.key)) continue;
      entries.push_back(std::move(e));
      any = true;
    }
    if (any) touched.push_back(f);
  }
  bool indexTrouble = false;
  std::uint32_t recno = 0;
  if (settings_.syncWrites) s = table_.syncMemo();
  if (s) s = setMarks(touched, true);
  // The marks reach the disk before the record: an open adopts a complete
  // record beyond the header count, and must then find the index files
  // marked for a check.
  if (s) s = syncFiles(touched);
  if (s) {
    s = table_.appendRecord(
        record_, [&] { return settings_.syncWrites ? table_.syncTable() : DbfStatus::ok(); },
        &recno);
  }
  if (s) {
    for (const Entry& e : entries) {
      DbfStatus k = e.file->insert(e.tag, e.key, recno);
      if (!k) {
        indexTrouble = true;
        note("index " + e.file->path() + ": " + k.message());
      }
    }
    // The marks stay set on trouble, so the next open checks and rebuilds.
    if (!indexTrouble) {
      s = syncFiles(touched);
      if (s) s = setMarks(touched, false);
    }
  }
  unlockFiles(files);
  (void)table_.unlockAppend();  // the row is written; a failed unlock goes with the close
  if (!s) return s;
  appending_ = false;
  changed_ = false;
  disk_ = record_;
  recno_ = recno;
  eof_ = bof_ = false;
  cursorValid_ = false;
  return DbfStatus::ok();
}

DbfStatus DbfEngine::flush() {
  if (!table_.isOpen()) return notOpen();
  if (!changed_ || appending_ || eof_) return DbfStatus::ok();
  if (table_.readOnly()) return DbfStatus(DbfCode::kInvalid, "table is read-only");
  const std::uint32_t recno = recno_;
  DbfStatus s = table_.lockRecord(recno, true);
  if (!s) return s;
  std::vector<MdxFile*> files = openFiles();
  s = lockFiles(files);
  if (!s) {
    (void)table_.unlockRecord(recno);  // nothing was written; a failed unlock goes with the close
    return s;
  }
  // Old keys come from the row as it is on disk now (another program may
  // have changed it since it was read).
  std::string onDisk;
  s = table_.readRecord(recno, &onDisk);
  struct Move {
    MdxFile* file;
    int tag;
    bool hadKey, hasKey;
    std::string oldKey, newKey;
  };
  std::vector<Move> moves;
  std::vector<MdxFile*> touched;
  if (s) {
    for (MdxFile* f : files) {
      bool any = false;
      for (int t = 0; t < f->tagCount(); ++t) {
        Move m{f, t, false, false, {}, {}};
        m.hadKey = f->keyOf(t, table_.fields(), onDisk, &m.oldKey);
        m.hasKey = f->keyOf(t, table_.fields(), record_, &m.newKey);
        if (m.hadKey == m.hasKey && (!m.hasKey || m.oldKey == m.newKey)) continue;
        moves.push_back(std::move(m));
        any = true;
      }
      if (any) touched.push_back(f);
    }
    // A rewritten row is visible at once, so the marks of the index files
    // whose entries move must be on the disk before the row can be.
    if (settings_.syncWrites) s = table_.syncMemo();
    if (s) s = setMarks(touched, true);
    if (s) s = syncFiles(touched);
  }
  bool indexTrouble = false;
  // With synced writes the row's images go to the journal first: a power cut
  // in the middle of the rewrite is undone at the next open.
  if (s && settings_.syncWrites) s = journal_.save(table_.path(), recno, onDisk, record_);
  if (s) s = table_.writeRecord(recno, record_);
  if (s) {
    for (Move& m : moves) {
      if (m.hadKey) {
        DbfStatus k = m.file->remove(m.tag, m.oldKey, recno);
        if (!k) {
          indexTrouble = true;
          note("index " + m.file->path() + ": " + k.message());
        }
      }
      if (m.hasKey) {
        DbfStatus k = m.file->insert(m.tag, m.newKey, recno);
        if (!k) {
          indexTrouble = true;
          note("index " + m.file->path() + ": " + k.message());
        }
      }
    }
    if (settings_.syncWrites) {
      DbfStatus y = table_.syncTable();
      if (y) y = syncFiles(touched);
      if (!y) s = y;
    }
    if (s && !indexTrouble) s = setMarks(touched, false);
    if (s) journal_.clear();
  }
  unlockFiles(files);
  (void)table_.unlockRecord(recno);  // the row is written; a failed unlock goes with the close
  if (!s) return s;
  disk_ = record_;
  changed_ = false;
  if (!moves.empty()) cursorValid_ = false;
  return DbfStatus::ok();
}

DbfStatus DbfEngine::setDeleted(bool deleted) {
  if (!table_.isOpen()) return notOpen();
  if (eof_) return DbfStatus(DbfCode::kInvalid, "no current row");
  char flag = deleted ? table::kDeleted : table::kActive;
  if (record_[0] != flag) {
    record_[0] = flag;
    changed_ = true;
  }
  return DbfStatus::ok();
}

bool DbfEngine::deleted() const { return !record_.empty() && record_[0] == table::kDeleted; }

// ---------------------------------------------------------------------------
// Navigation

DbfStatus DbfEngine::go(std::uint32_t recno) {
  if (!table_.isOpen()) return notOpen();
  DbfStatus s = flush();
  if (!s) return s;
  if (recno == 0 || recno > table_.recordCount()) {
    s = table_.refreshCount();
    if (!s) return s;
    if (recno == 0 || recno > table_.recordCount()) {
      return DbfStatus(DbfCode::kInvalid, "no row " + std::to_string(recno));
    }
  }
  cursorValid_ = false;
  return loadRow(recno);
}

DbfStatus DbfEngine::positionFromCursor() {
  if (!cursor_.valid) {
    setEof();
    return DbfStatus(DbfCode::kEof, "end of file");
  }
  std::uint32_t recno = cursor_.recno;
  if (recno > table_.recordCount()) {
    DbfStatus s = table_.refreshCount();
    if (!s) return s;
  }
  if (recno > table_.recordCount()) {
    setEof();
    note("index tag " + tagName(selected_) + " refers to row " + std::to_string(recno) +
         " beyond the table");
    return DbfStatus(DbfCode::kCorrupt, "index refers to a row beyond the table");
  }
  DbfStatus s = loadRow(recno);
  cursorValid_ = s.isOk();
  return s;
}

// Brings the tag cursor onto the current row; `*exact` false when the row
// has no entry (a filter keeps it out), the cursor then being on the next one.
DbfStatus DbfEngine::syncCursor(bool* exact) {
  *exact = true;
  if (cursorValid_) return DbfStatus::ok();
  MdxFile* f = fileOf(selected_);
  int t = tagIndexOf(selected_);
  std::string key;
  DbfStatus s = f->lock(false);
  if (!s) return s;
  if (f->keyOf(t, table_.fields(), record_, &key)) {
    s = f->locate(t, key, recno_, &cursor_);
    if (s.code() == DbfCode::kNotFound) {
      bool found = false;
      *exact = false;
      s = f->seek(t, key, &cursor_, &found);
    }
  } else {
    // Filtered out: stand before the entries with an equal or greater key.
    std::string probe;
    buildKey(f->tag(t).key, table_.fields(), record_, &probe);
    bool found = false;
    *exact = false;
    s = f->seek(t, probe, &cursor_, &found);
  }
  (void)f->unlock();  // the file was only read or is consistent; a failed unlock goes with the close
  if (s.code() == DbfCode::kEof) s = DbfStatus::ok();
  if (s) cursorValid_ = true;
  return s;
}

DbfStatus DbfEngine::top() {
  if (!table_.isOpen()) return notOpen();
  DbfStatus s = flush();
  if (!s) return s;
  bof_ = false;
  if (selected_ == kNoTag) {
    s = table_.refreshCount();
    if (!s) return s;
    if (table_.recordCount() == 0) {
      setEof();
      bof_ = true;
      return DbfStatus(DbfCode::kEof, "table is empty");
    }
    return loadRow(1);
  }
  MdxFile* f = fileOf(selected_);
  s = f->lock(false);
  if (!s) return s;
  s = f->first(tagIndexOf(selected_), &cursor_);
  (void)f->unlock();  // the file was only read or is consistent; a failed unlock goes with the close
  if (!s && s.code() != DbfCode::kEof) return s;
  s = positionFromCursor();
  if (s.code() == DbfCode::kEof) bof_ = true;
  return s;
}

DbfStatus DbfEngine::bottom() {
  if (!table_.isOpen()) return notOpen();
  DbfStatus s = flush();
  if (!s) return s;
  bof_ = false;
  if (selected_ == kNoTag) {
    s = table_.refreshCount();
    if (!s) return s;
    if (table_.recordCount() == 0) {
      setEof();
      bof_ = true;
      return DbfStatus(DbfCode::kEof, "table is empty");
    }
    return loadRow(table_.recordCount());
  }
  MdxFile* f = fileOf(selected_);
  s = f->lock(false);
  if (!s) return s;
  s = f->last(tagIndexOf(selected_), &cursor_);
  (void)f->unlock();  // the file was only read or is consistent; a failed unlock goes with the close
  if (s.code() == DbfCode::kBof) {
    setEof();
    bof_ = true;
    return DbfStatus(DbfCode::kEof, "tag is empty");
  }
  if (!s) return s;
  return positionFromCursor();
}

DbfStatus DbfEngine::skip(long count) {
  if (!table_.isOpen()) return notOpen();
  DbfStatus s = flush();
  if (!s) return s;
  if (appending_) {  // a row that was never appended: continue from the end
    appending_ = false;
    setEof();
  }
  if (count == 0) return DbfStatus::ok();
  bof_ = false;
  if (selected_ == kNoTag) {
    s = table_.refreshCount();
    if (!s) return s;
    long long target = (eof_ ? (long long)table_.recordCount() + 1 : (long long)recno_) + count;
    if (target < 1) {
      if (table_.recordCount() == 0) {
        setEof();
      } else {
        s = loadRow(1);
        if (!s) return s;
      }
      bof_ = true;
      return DbfStatus(DbfCode::kBof, "beginning of file");
    }
    if (target > (long long)table_.recordCount()) {
      setEof();
      return DbfStatus(DbfCode::kEof, "end of file");
    }
    return loadRow(static_cast<std::uint32_t>(target));
  }
  MdxFile* f = fileOf(selected_);
  if (eof_) {
    if (count > 0) return DbfStatus(DbfCode::kEof, "end of file");
    s = bottom();
    if (!s) {
      if (s.code() == DbfCode::kEof) bof_ = true;
      return s.code() == DbfCode::kEof ? DbfStatus(DbfCode::kBof, "beginning of file") : s;
    }
    ++count;
  }
  bool exact = true;
  s = syncCursor(&exact);
  if (!s) return s;
  s = f->lock(false);
  if (!s) return s;
  long steps = count > 0 ? count : -count;
  // A row without an entry stands just before the cursor's entry: the
  // first step forward lands on that entry itself.
  if (!exact && count > 0) --steps;
  DbfStatus move;
  for (long i = 0; i < steps && move; ++i) {
    move = count > 0 ? f->next(&cursor_) : f->prev(&cursor_);
  }
  if (!exact && count > 0 && !cursor_.valid) move = DbfStatus(DbfCode::kEof, "end of tag");
  (void)f->unlock();  // the file was only read or is consistent; a failed unlock goes with the close
  if (move.code() == DbfCode::kBof) {
    s = top();
    if (!s && s.code() != DbfCode::kEof) return s;
    bof_ = true;
    return DbfStatus(DbfCode::kBof, "beginning of file");
  }
  if (move.code() == DbfCode::kEof) {
    setEof();
    return DbfStatus(DbfCode::kEof, "end of file");
  }
  if (!move) return move;
  return positionFromCursor();
}

DbfStatus DbfEngine::seek(std::string_view text) {
  if (!table_.isOpen()) return notOpen();
  DbfStatus s = flush();
  if (!s) return s;
  MdxFile* f = fileOf(selected_);
  if (f == nullptr) return DbfStatus(DbfCode::kInvalid, "no tag selected");
  s = f->lock(false);
  if (!s) return s;
  bool found = false;
  s = f->seek(tagIndexOf(selected_), text, &cursor_, &found);
  (void)f->unlock();  // the file was only read or is consistent; a failed unlock goes with the close
  if (!s && s.code() != DbfCode::kEof) return s;
  bof_ = false;
  s = positionFromCursor();
  if (!s) return s;
  if (!found) return DbfStatus(DbfCode::kNotFound, "not found");
  return DbfStatus::ok();
}

// ---------------------------------------------------------------------------
// Columns

int DbfEngine::fieldNumber(std::string_view name) const { return table_.findField(name) + 1; }

const DbfField* DbfEngine::field(int number) const {
  if (number < 1 || number > fieldCount()) return nullptr;
  return &table_.fields()[std::size_t(number - 1)];
}

DbfStatus DbfEngine::readField(int number, std::string* out) {
  out->clear();
  if (!table_.isOpen()) return notOpen();
  const DbfField* f = field(number);
  if (f == nullptr) return DbfStatus(DbfCode::kInvalid, "no column " + std::to_string(number));
  std::string_view bytes = std::string_view(record_).substr(f->offset, std::size_t(f->width));
  if (f->type != 'M') {
    out->assign(bytes);
    return DbfStatus::ok();
  }
  std::string_view digits = trimBlanks(bytes);
  std::uint32_t block = 0;
  if (!digits.empty()) {
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), block);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
      return DbfStatus(DbfCode::kCorrupt, "bad memo reference in column " + f->name);
    }
  }
  if (block == 0) return DbfStatus::ok();
  if (table_.memo() == nullptr) return DbfStatus(DbfCode::kNotOpen, "memo file is not open");
  return table_.memo()->read(block, out);
}

DbfStatus DbfEngine::fieldForWrite(int number, const DbfField** out) {
  if (!table_.isOpen()) return notOpen();
  if (table_.readOnly()) return DbfStatus(DbfCode::kInvalid, "table is read-only");
  if (eof_ && !appending_) return DbfStatus(DbfCode::kInvalid, "no current row");
  *out = field(number);
  if (*out == nullptr) return DbfStatus(DbfCode::kInvalid, "no column " + std::to_string(number));
  return DbfStatus::ok();
}

DbfStatus DbfEngine::assignText(int number, std::string_view text) {
  const DbfField* f = nullptr;
  DbfStatus s = fieldForWrite(number, &f);
  if (!s) return s;
  if (f->type == 'M') return assignMemo(number, text);
  std::string value;
  if (f->type == 'N' || f->type == 'F') {
    if (!formatNumber(text, f->width, f->decimals, &value)) {
      return DbfStatus(DbfCode::kInvalid, "not a number for column " + f->name + ": " +
                                              std::string(text));
    }
  } else if (f->type == 'D' || f->type == 'L') {
    if (!(f->type == 'D' ? formatDate(text, &value) : formatLogical(text, &value)) ||
        value.size() != std::size_t(f->width)) {
      const char* what = f->type == 'D' ? "not a date" : "not a logical value";
      return DbfStatus(DbfCode::kInvalid,
                       std::string(what) + " for column " + f->name + ": " + std::string(text));
    }
  } else {
    value.assign(text.substr(0, std::size_t(f->width)));
    value.resize(std::size_t(f->width), ' ');
  }
  record_.replace(f->offset, std::size_t(f->width), value);
  changed_ = true;
  return DbfStatus::ok();
}

DbfStatus DbfEngine::assignLong(int number, long value) {
  const DbfField* f = nullptr;
  DbfStatus s = fieldForWrite(number, &f);
  if (!s) return s;
  std::string text = std::to_string(value);
  if (f->type == 'N' || f->type == 'F' || f->type == 'C') {
    if (text.size() > std::size_t(f->width)) {
      return DbfStatus(DbfCode::kInvalid, "number too wide for column " + f->name);
    }
    if (f->type == 'C') return assignText(number, text);
    return assignText(number, text);
  }
  return DbfStatus(DbfCode::kInvalid, "column " + f->name + " does not take a number");
}

DbfStatus DbfEngine::assignMemo(int number, std::string_view text) {
  const DbfField* f = nullptr;
  DbfStatus s = fieldForWrite(number, &f);
  if (!s) return s;
  if (f->type != 'M') return DbfStatus(DbfCode::kInvalid, "column " + f->name + " is no memo");
  if (table_.memo() == nullptr) return DbfStatus(DbfCode::kNotOpen, "memo file is not open");
  std::uint32_t block = 0;
  s = table_.memo()->write(text, &block);
  if (!s) return s;
  std::string value = block == 0 ? std::string() : std::to_string(block);
  value.insert(0, std::size_t(f->width) - std::min(value.size(), std::size_t(f->width)), ' ');
  record_.replace(f->offset, std::size_t(f->width), value);
  changed_ = true;
  return DbfStatus::ok();
}

// ---------------------------------------------------------------------------
// Checks

DbfStatus DbfEngine::expectedEntries(MdxFile* file, int tag, std::vector<MdxEntry>* out) {
  out->clear();
  DbfStatus s = table_.refreshCount();
  if (!s) return s;
  std::string record;
  MdxEntry e;
  for (std::uint32_t r = 1; r <= table_.recordCount(); ++r) {
    s = table_.readRecord(r, &record);
    if (!s) return s;
    if (file->keyOf(tag, table_.fields(), record, &e.key)) {
      e.recno = r;
      out->push_back(e);
    }
  }
  return DbfStatus::ok();
}

DbfStatus DbfEngine::verifyLocked(MdxFile* file) {
  for (int t = 0; t < file->tagCount(); ++t) {
    const std::string& name = file->tag(t).name;
    std::vector<MdxEntry> inTree, expected;
    DbfStatus s = file->walk(t, &inTree);
    if (!s) return s;
    s = expectedEntries(file, t, &expected);
    if (!s) return s;
    auto order = [&](const MdxEntry& a, const MdxEntry& b) {
      int r = file->compare(t, a.key, b.key);
      return r != 0 ? r < 0 : a.recno < b.recno;
    };
    std::sort(inTree.begin(), inTree.end(), order);
    std::sort(expected.begin(), expected.end(), order);
    if (file->tag(t).unique) {
      // Which row of a duplicate key a unique tag keeps depends on its
      // history; compare the keys only.
      auto same = [&](const MdxEntry& a, const MdxEntry& b) {
        return file->compare(t, a.key, b.key) == 0;
      };
      expected.erase(std::unique(expected.begin(), expected.end(), same), expected.end());
      for (MdxEntry& e : expected) e.recno = 0;
      for (MdxEntry& e : inTree) e.recno = 0;
    }
    if (inTree.size() != expected.size()) {
      return DbfStatus(DbfCode::kCorrupt, "tag " + name + " holds " +
                                              std::to_string(inTree.size()) + " entries, the table gives " +
                                              std::to_string(expected.size()));
    }
    for (std::size_t i = 0; i < inTree.size(); ++i) {
      if (inTree[i].recno != expected[i].recno || inTree[i].key != expected[i].key) {
        return DbfStatus(DbfCode::kCorrupt,
                         "tag " + name + " has a wrong entry for row " +
                             std::to_string(expected[i].recno));
      }
    }
  }
  return DbfStatus::ok();
}

DbfStatus DbfEngine::rebuildLocked(MdxFile* file) {
  // The mark goes to the disk before the new tree: a rebuild cut short by a
  // power cut is then found and done again at the next open.
  DbfStatus s = file->setUpdateMark(true);
  if (s) s = syncFiles({file});
  if (!s) return s;
  for (int t = 0; t < file->tagCount(); ++t) {
    std::vector<MdxEntry> entries;
    s = expectedEntries(file, t, &entries);
    if (!s) return s;
    s = file->build(t, std::move(entries));
    if (!s) return s;
  }
  if (settings_.syncWrites) {
    s = file->sync();
    if (!s) return s;
  }
  s = file->setUpdateMark(false);
  if (!s) return s;
  cursorValid_ = false;
  return DbfStatus::ok();
}

DbfStatus DbfEngine::verifyIndex(int file) {
  if (!table_.isOpen()) return notOpen();
  if (file < 0 || std::size_t(file) >= files_.size() || !files_[std::size_t(file)]) {
    return DbfStatus(DbfCode::kNotOpen, "no such index file");
  }
  DbfStatus s = flush();
  if (!s) return s;
  MdxFile* f = files_[std::size_t(file)].get();
  s = f->lock(false);
  if (!s) return s;
  s = verifyLocked(f);
  (void)f->unlock();  // the file was only read or is consistent; a failed unlock goes with the close
  return s;
}

DbfStatus DbfEngine::rebuildIndex(int file) {
  if (!table_.isOpen()) return notOpen();
  if (file < 0 || std::size_t(file) >= files_.size() || !files_[std::size_t(file)]) {
    return DbfStatus(DbfCode::kNotOpen, "no such index file");
  }
  if (table_.readOnly()) return DbfStatus(DbfCode::kInvalid, "table is read-only");
  DbfStatus s = flush();
  if (!s) return s;
  MdxFile* f = files_[std::size_t(file)].get();
  s = f->lock(true);
  if (!s) return s;
  s = rebuildLocked(f);
  (void)f->unlock();  // the file was only read or is consistent; a failed unlock goes with the close
  return s;
}

// ---------------------------------------------------------------------------
// Locks

DbfStatus DbfEngine::lockRecord(std::uint32_t recno, bool wait) {
  if (!table_.isOpen()) return notOpen();
  return table_.lockRecord(recno, wait);
}
DbfStatus DbfEngine::unlockRecord(std::uint32_t recno) {
  if (!table_.isOpen()) return notOpen();
  return table_.unlockRecord(recno);
}
DbfStatus DbfEngine::lockTable(bool wait) {
  if (!table_.isOpen()) return notOpen();
  return table_.lockTable(wait);
}
DbfStatus DbfEngine::unlockTable() {
  if (!table_.isOpen()) return notOpen();
  return table_.unlockTable();
}
DbfStatus DbfEngine::lockAppend(bool wait) {
  if (!table_.isOpen()) return notOpen();
  return table_.lockAppend(wait);
}
DbfStatus DbfEngine::unlockAppend() {
  if (!table_.isOpen()) return notOpen();
  return table_.unlockAppend();
}

}  // namespace morv::dbf
