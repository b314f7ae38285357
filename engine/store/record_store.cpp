// The interface database: creating and opening the table with its index
// files, and the row operations of one conversion.  The lookup and the
// update-all walks are in record_store_lookup.cpp, the attached report in
// record_store_report.cpp.
#include "engine/store/record_store.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "engine/base/run_settings.h"
#include "engine/rules/mapping_context.h"
#include "engine/rules/rule_file.h"
#include "engine/store/record_store_columns.h"
#include "engine/store/record_store_impl.h"
#include "mapping/mapping_file.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

constexpr int kMaxIndexFields = 40;
constexpr int kNumberedFilters = 4;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

// Reads the mapping for the store; false when it cannot be read.
bool loadMapping(std::string_view mappingPath, MappingFile* out) {
  MappingDiagnostics diag;
  return MappingFile::load(mappingPath, out, &diag);
}

// One index file to create or open: its path (without extension) and tag.
struct IndexPlan {
  std::string path;
  dbf::IndexTagSpec spec;
  bool plain = true;  // the field's unfiltered file (its failure ends the list)
};

// The index files of one field, in order: plain, "I", 1 to 4, "O".
std::vector<IndexPlan> indexPlansOf(MappingContext& rules, const FieldRecord& field,
                                    const std::string& column, const std::string& folder) {
  std::vector<IndexPlan> plans;
  const std::string stem = IndexFileStem(field.name(), column);
  const std::uint32_t in = field.ruleListOffset(InputSet::kPrimary);
  const std::uint32_t out = field.ruleListOffset(InputSet::kSecondary);
  bool descending = false;
  if (in != 0) {
    RuleValueInfo info;
    std::string ignored;
    GetRuleValue(rules, in, &ignored, kIndexMode, "THISINDEXISDESCENDING", nullptr, &info);
    descending = info.descending;
  }
  dbf::IndexTagSpec base{column, column, "", false, descending};
  plans.push_back({folder + stem + ".MDX", base, true});
  auto filtered = [&](std::uint32_t list, const std::string& keyword, const std::string& name) {
    if (list == 0) return;
    std::string filter;
    if (GetRuleValue(rules, list, &filter, kIndexMode, keyword) != 1 || filter.empty()) return;
    dbf::IndexTagSpec spec = base;
    spec.filter = filter;
    plans.push_back({folder + name + ".MDX", spec, false});
  };
  filtered(in, "INDEXFILTER", "I" + stem);
  for (int n = 1; n <= kNumberedFilters; ++n) {
    filtered(in, "INDEXFILTER_" + std::to_string(n), std::to_string(n) + stem);
  }
  filtered(out, "INDEXFILTER", "O" + stem);
  return plans;
}

// The index fields (up to 40, until an empty entry) and the key fields (up
// to 5), as two lists of field records.
void indexedFields(const MappingFile& m, std::vector<const FieldRecord*>* indexFields,
                   std::vector<const FieldRecord*>* keyFields) {
  const auto index = m.indexTable();
  for (int i = 0; i < kMaxIndexFields && i < static_cast<int>(index.size()); ++i) {
    const FieldRecord* f = index[std::size_t(i)] == 0 ? nullptr : m.fieldAtOffset(index[std::size_t(i)]);
    if (f == nullptr) break;
    indexFields->push_back(f);
  }
  const auto keys = m.keyTable();
  for (std::size_t i = 0; i < mpr::kMaxKeyFields; ++i) {
    const FieldRecord* f = keys[i] == 0 ? nullptr : m.fieldAtOffset(keys[i]);
    if (f == nullptr) break;
    keyFields->push_back(f);
  }
}

int fieldPosition(const MappingFile& m, const FieldRecord* f) {
  return static_cast<int>(f - m.fields().data());
}

}  // namespace

StoreResult resultOf(const dbf::DbfStatus& status) {
  switch (status.code()) {
    case dbf::DbfCode::kOk:
      return StoreResult::kOk;
    case dbf::DbfCode::kNotFound:
    case dbf::DbfCode::kEof:
    case dbf::DbfCode::kBof:
    case dbf::DbfCode::kMissing:
      return StoreResult::kNotFound;
    case dbf::DbfCode::kCorrupt:
      return StoreResult::kDamaged;
    case dbf::DbfCode::kInvalid:
    case dbf::DbfCode::kUnsupported:
      return StoreResult::kInvalid;
    case dbf::DbfCode::kLocked:
    case dbf::DbfCode::kIoError:
    case dbf::DbfCode::kNotOpen:
      break;
  }
  return StoreResult::kFailed;
}

const char* resultName(StoreResult r) {
  switch (r) {
    case StoreResult::kOk: return "ok";
    case StoreResult::kSkipped: return "skipped";
    case StoreResult::kNotFound: return "not found";
    case StoreResult::kDamaged: return "damaged";
    case StoreResult::kFailed: return "failed";
    case StoreResult::kInvalid: return "invalid";
  }
  return "unknown";
}

// ---------------------------------------------------------------------------
// Impl helpers

void RecordStore::Impl::releaseLocks() {
  if (!open) {
    lockedRow = 0;
    appendLocked = false;
    return;
  }
  // An unlock that fails leaves the lock to the close of the table, which
  // drops every lock; nothing is written under these locks any more.
  if (lockedRow != 0) (void)db.unlockRecord(lockedRow);
  lockedRow = 0;
  if (appendLocked) (void)db.unlockAppend();  // as above
  appendLocked = false;
}

int RecordStore::Impl::columnOf(int field) const {
  if (field < 1) return 0;
  if (field <= static_cast<int>(columnOfField.size())) return columnOfField[std::size_t(field - 1)];
  return field <= db.fieldCount() ? field : 0;
}

int RecordStore::Impl::columnByName(std::string_view name) const {
  if (!open) return 0;
  int c = db.fieldNumber(name);
  if (c > 0) return c;
  auto it = columnOfName.find(upper(name));
  return it == columnOfName.end() ? 0 : it->second;
}

std::string RecordStore::Impl::readColumn(int column) {
  std::string text;
  if (!db.readField(column, &text)) text.clear();
  return text;
}

bool RecordStore::Impl::selectSlotTag(const KeySlot& slot) {
  const int column = columnOfSlot(slot);
  if (column == 0) return false;
  return db.selectTag(db.field(column)->name).isOk();
}

StoreResult RecordStore::Impl::seekValue(std::string_view value, int column, std::string* why) {
  const dbf::DbfField* f = db.field(column);
  if (f == nullptr) return StoreResult::kNotFound;
  std::string text = TrimKeyText(value);
  // The stored value is cut at the column's width, and is followed by a
  // blank only when it is shorter: a value that fills the column is sought
  // as it stands, or it would never be found.
  if (text.size() >= std::size_t(f->width)) {
    text.resize(std::size_t(f->width));
  } else {
    text.push_back(' ');
  }
  const dbf::DbfStatus s = db.seek(text);
  if (!s && why != nullptr) *why = s.message();
  return resultOf(s);
}

bool RecordStore::Impl::lockCurrentRow() {
  if (db.eof()) return false;
  const std::uint32_t row = db.recordNumber();
  if (lockedRow == row) return true;
  if (lockedRow != 0) (void)db.unlockRecord(lockedRow);  // as in releaseLocks: the close drops it
  lockedRow = 0;
  if (!db.lockRecord(row, true)) return false;
  lockedRow = row;
  // Read it again under the lock: another engine may have written it since.
  return db.go(row).isOk();
}

// ---------------------------------------------------------------------------
// Table

dbf::DbfSettings RecordStore::Impl::settings() const {
  dbf::DbfSettings s;
  s.syncWrites = syncWrites;
  return s;
}

RecordStore::RecordStore() : impl_(std::make_unique<Impl>()) {}
RecordStore::~RecordStore() { close(); }

std::string RecordStore::tablePathOf(std::string_view mappingPath, const RunSettings& settings) {
  MappingFile m;
  if (!loadMapping(mappingPath, &m)) return {};
  const FormatBlock fb = m.formatBlock();
  if (fb.noDb() || fb.storeKind() != StoreKind::kDbase) return {};
  std::string path = m.recordStorePath();
  while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
  if (path.empty()) return {};
  substituteDrive(settings, kSlotDatabase, &path);
  return dbf::tablePathOf(path);
}

TableState RecordStore::checkTable(std::string_view mappingPath, const RunSettings& settings) {
  std::string stored;
  if (!ReadRecordStorePath(mappingPath, &stored) || stored.empty()) return TableState::kNotNamed;
  const std::string path = tablePathOf(mappingPath, settings);
  if (path.empty()) return TableState::kNotNamed;
  return platform::fileExists(path) ? TableState::kExists : TableState::kMissing;
}

StoreResult RecordStore::createTable(std::string_view mappingPath, const RunSettings& settings,
                             const EngineLog& log) {
  close();
  impl_->log = log;
  impl_->hasLog = true;
  impl_->db.init(impl_->settings());
  MappingFile m;
  if (!loadMapping(mappingPath, &m)) return StoreResult::kFailed;
  StoreColumns cols;
  if (BuildStoreColumns(m, &cols) == 0) {
    log.line("There is no field");
    return StoreResult::kNotFound;
  }
  for (const std::string& msg : cols.messages) log.line(msg);
  const std::string path = tablePathOf(mappingPath, settings);
  if (path.empty()) return StoreResult::kNotFound;
  // The start-up check found no table; another engine started at the same
  // moment may have made it since.  Its table (and the rows it may already
  // hold) is kept: making a new one would overwrite it.
  if (platform::fileExists(path)) return StoreResult::kOk;
  // A folder that cannot be made shows as the table that cannot be created,
  // which is logged with the reason just below.
  (void)platform::createFolders(platform::folderOf(path));
  dbf::DbfStatus s = impl_->db.createTable(path, cols.columns);
  if (!s) {
    log.line("Can't create DBF:");
    log.line(path);
    log.line("  " + s.message());
    return resultOf(s);
  }
  MappingContext rules;
  rules.mappingPath = std::string(mappingPath);
  const std::string folder = platform::folderOf(path);
  std::vector<const FieldRecord*> indexFields, keyFields;
  indexedFields(m, &indexFields, &keyFields);
  std::set<std::string> made;
  for (const auto* list : {&indexFields, &keyFields}) {
    for (const FieldRecord* f : *list) {
      const int position = fieldPosition(m, f);
      if (position >= cols.mappedFields) continue;
      const dbf::DbfFieldDef& def = cols.columns[std::size_t(position)];
      for (const IndexPlan& plan : indexPlansOf(rules, *f, def.name, folder)) {
        if (!made.insert(upper(plan.path)).second) continue;
        dbf::DbfStatus x = impl_->db.createIndex(plan.path, plan.spec);
        if (!x) log.line("Cannot create index file: " + plan.path + " (" + x.message() + ")");
      }
    }
  }
  impl_->db.release();
  return StoreResult::kOk;
}

StoreResult RecordStore::openTable(std::string_view mappingPath, const RunSettings& settings,
                           const EngineLog& log) {
  close();
  Impl& d = *impl_;
  d.log = log;
  d.hasLog = true;
  d.db.init(impl_->settings());
  d.db.setReporter([this](std::string_view note) { impl_->note(std::string(note)); });
  MappingFile m;
  if (!loadMapping(mappingPath, &m)) return StoreResult::kFailed;
  const std::string path = tablePathOf(mappingPath, settings);
  if (path.empty()) return StoreResult::kNotFound;
  dbf::DbfStatus s = d.db.openTable(path);
  if (!s) {
    log.line("Cannot open database file:");
    log.line(path);
    log.line("  " + s.message());
    d.db.release();
    return resultOf(s);
  }
  d.open = true;
  d.tablePath = path;

  // Columns of the fields, by the names the table was created with.
  StoreColumns cols;
  BuildStoreColumns(m, &cols);
  d.fieldNames = cols.fieldNames;
  d.columnOfField.assign(std::size_t(cols.mappedFields), 0);
  d.columnOfName.clear();
  for (int i = 0; i < cols.mappedFields; ++i) {
    const int c = d.db.fieldNumber(cols.columns[std::size_t(i)].name);
    d.columnOfField[std::size_t(i)] = c;
    if (c > 0) d.columnOfName.emplace(upper(cols.fieldNames[std::size_t(i)]), c);
  }

  MappingContext rules;
  rules.mappingPath = std::string(mappingPath);
  const std::string folder = platform::folderOf(path);
  std::vector<const FieldRecord*> indexFields, keyFields;
  indexedFields(m, &indexFields, &keyFields);
  std::set<std::string> opened;
  for (const auto* list : {&indexFields, &keyFields}) {
    for (const FieldRecord* f : *list) {
      const int position = fieldPosition(m, f);
      if (position >= cols.mappedFields) break;
      const int column = d.columnOfField[std::size_t(position)];
      if (column == 0) break;
      bool endList = false;
      for (const IndexPlan& plan : indexPlansOf(rules, *f, d.db.field(column)->name, folder)) {
        if (!opened.insert(upper(plan.path)).second) continue;
        dbf::DbfStatus x = d.db.openIndex(plan.path);
        if (x) continue;
        // An index file is derived from the table: one that is missing or
        // cannot be read is made again, so that lookups keep finding rows
        // and new rows keep reaching it.
        log.line("Cannot open database file:");
        log.line(plan.path);
        log.line("  " + x.message());
        if (x.code() == dbf::DbfCode::kMissing || x.code() == dbf::DbfCode::kCorrupt) {
          x = d.db.createIndex(plan.path, plan.spec);
          log.line(x ? "  index file built again from the table" : "  " + x.message());
        }
        if (!x && plan.plain) {
          endList = true;
          break;
        }
      }
      if (endList) break;
    }
  }
  return StoreResult::kOk;
}

void RecordStore::close() {
  Impl& d = *impl_;
  d.forgetRow();
  if (d.open) d.db.release();
  d.open = false;
  d.tablePath.clear();
  d.columnOfField.clear();
  d.columnOfName.clear();
}

bool RecordStore::isOpen() const { return impl_->open; }
void RecordStore::setSyncWrites(bool on) { impl_->syncWrites = on; }
KeyTable& RecordStore::keys() { return impl_->keys; }
const KeyTable& RecordStore::keys() const { return impl_->keys; }
const std::string& RecordStore::compositeKey() const { return impl_->compositeKey; }
const std::string& RecordStore::seekText() const { return impl_->seekText; }

void RecordStore::endInput() { impl_->forgetRow(); }

// ---------------------------------------------------------------------------
// Row operations

StoreResult RecordStore::selectTag(std::string_view fieldName) {
  Impl& d = *impl_;
  if (!d.open) return StoreResult::kSkipped;
  if (d.db.selectTag(fieldName)) return StoreResult::kOk;
  const int c = d.columnByName(fieldName);
  if (c == 0) return StoreResult::kNotFound;
  return resultOf(d.db.selectTag(d.db.field(c)->name));
}

StoreResult RecordStore::seek(std::string_view text) {
  if (!impl_->open) return StoreResult::kSkipped;
  return resultOf(impl_->db.seek(text));
}

long RecordStore::recordNumber() const {
  return impl_->open ? static_cast<long>(impl_->db.recordNumber()) : 0;
}

StoreResult RecordStore::go(long row) {
  if (!impl_->open) return StoreResult::kSkipped;
  if (row < 1 || row > static_cast<long>(impl_->db.recordCount())) return StoreResult::kNotFound;
  return resultOf(impl_->db.go(static_cast<std::uint32_t>(row)));
}

SkipResult RecordStore::skip(long count) {
  if (!impl_->open) return SkipResult::kEndOfFile;
  dbf::DbfStatus s = impl_->db.skip(count);
  if (s.code() == dbf::DbfCode::kBof) return SkipResult::kBeginningOfFile;
  if (!s) return SkipResult::kEndOfFile;
  return SkipResult::kOk;
}

StoreResult RecordStore::startNewRow() {
  Impl& d = *impl_;
  if (!d.open || d.noRecord || d.suspended) return StoreResult::kSkipped;
  // The found row is given up for a new one; the close drops a lock whose
  // release fails, and nothing more is written under it.
  if (d.lockedRow != 0) (void)d.db.unlockRecord(d.lockedRow);
  d.lockedRow = 0;
  const dbf::DbfStatus s = d.db.appendStart();
  if (!s) return resultOf(s);
  d.rowIsNew = true;
  d.rowFound = false;
  return StoreResult::kOk;
}

StoreResult RecordStore::writeFieldByNumber(int field, std::string_view text) {
  Impl& d = *impl_;
  if (!d.rowUsable()) return StoreResult::kSkipped;
  const int column = d.columnOf(field);
  const dbf::DbfField* f = d.db.field(column);
  if (f == nullptr) return StoreResult::kNotFound;
  // A memo is written anew at the end of the memo file: leave an unchanged
  // one alone so that repeated updates do not grow the file.
  if (f->type == 'M' && d.readColumn(column) == text) return StoreResult::kOk;
  return resultOf(d.db.assignText(column, text));
}

StoreResult RecordStore::writeFieldByName(std::string_view name, std::string_view text) {
  Impl& d = *impl_;
  if (!d.rowUsable()) return StoreResult::kSkipped;
  const int column = d.columnByName(name);
  if (column == 0) return StoreResult::kNotFound;
  const dbf::DbfField* f = d.db.field(column);
  if (f->type == 'M' && d.readColumn(column) == text) return StoreResult::kOk;
  return resultOf(d.db.assignText(column, text));
}

int RecordStore::readFieldByNumber(int field, std::string* out, std::size_t size) const {
  out->clear();
  Impl& d = *impl_;
  if (!d.rowUsable()) return 0;
  const int column = d.columnOf(field);
  if (column == 0) return 0;
  *out = d.readColumn(column);
  if (out->size() > size) out->resize(size);
  return static_cast<int>(out->size());
}

int RecordStore::readFieldByName(std::string_view name, std::string* out, std::size_t size) const {
  out->clear();
  Impl& d = *impl_;
  if (!d.rowUsable()) return 0;
  const int column = d.columnByName(name);
  if (column == 0) return 0;
  *out = d.readColumn(column);
  if (out->size() > size) out->resize(size);
  return static_cast<int>(out->size());
}

int RecordStore::readHoldFlag() {
  std::string text;
  if (readFieldByName("HOLDFLAG", &text, 2) == 0) return 0;
  const std::string t = TrimKeyText(text);
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  int value = 0;
  auto r = std::from_chars(t.data() + i, t.data() + t.size(), value);
  return r.ec == std::errc() ? value : 0;
}

int RecordStore::bumpHoldFlag() {
  if (!impl_->rowUsable()) return 0;
  const int value = readHoldFlag();
  if (value >= 99) return 99;
  // The count is returned only once it is in the row: a caller that acts on
  // it (WRITTENOUTMORETHAN) must not see a count the table does not hold.
  if (!succeeded(writeFieldByName("HOLDFLAG", std::to_string(value + 1)))) return 0;
  return value + 1;
}

StoreResult RecordStore::writeHoldFlag(std::string_view code) {
  return writeFieldByName("HOLDFLAG", code);
}

StoreResult RecordStore::stampTime() {
  Impl& d = *impl_;
  if (!d.open || d.noRecord || !(d.rowIsNew || d.rowFound)) return StoreResult::kSkipped;
  const int column = d.columnByName("TIMESTAMP");
  if (column == 0) return StoreResult::kNotFound;
  return resultOf(d.db.assignLong(column, static_cast<long>(platform::calendarSeconds())));
}

StoreResult RecordStore::commitNewRow(const EngineLog& log) {
  Impl& d = *impl_;
  if (!d.open || d.noRecord || d.suspended || !d.rowIsNew) return StoreResult::kSkipped;
  dbf::DbfStatus s = d.db.append();
  d.appendLocked = false;  // append took the append lock and let it go
  if (!s) {
    d.note("Cannot add record to " + d.tablePath + ": " + s.message());
    return resultOf(s);
  }
  d.rowIsNew = false;
  d.rowFound = true;  // the row is now in the file; later writes update it
  appendRecordLine(log, "  +New Record# " + std::to_string(d.db.recordNumber()),
                   !d.recordLines);
  return StoreResult::kOk;
}

StoreResult RecordStore::noteUpdate(const EngineLog& log) {
  Impl& d = *impl_;
  if (!d.open || d.noRecord || !d.rowFound) return StoreResult::kSkipped;
  appendRecordLine(log, "  @Update Record# " + std::to_string(d.db.recordNumber()),
                   !d.recordLines);
  return StoreResult::kOk;
}

StoreResult RecordStore::flush() {
  Impl& d = *impl_;
  if (!d.open || d.noRecord || d.suspended) return StoreResult::kSkipped;
  dbf::DbfStatus s = d.db.flush();
  if (!s) {
    d.note("Cannot write record to " + d.tablePath + ": " + s.message());
    return resultOf(s);
  }
  return StoreResult::kOk;
}

namespace {

// FNV-1a over the bytes, continued from `h`.
std::uint64_t digestBytes(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// The digest of the current row buffer: deletion mark and every column but
// memos (a memo's block number is only known once the commit wrote it).
std::uint64_t rowDigest(dbf::DbfEngine& db) {
  std::uint64_t h = 1469598103934665603ULL;
  h = digestBytes(h, db.deleted() ? "*" : " ");
  std::string value;
  for (int column = 1; column <= db.fieldCount(); ++column) {
    const dbf::DbfField* f = db.field(column);
    if (f == nullptr || f->type == 'M') continue;
    value.clear();
    if (!db.readField(column, &value)) value = "?";
    h = digestBytes(h, value);
    h = digestBytes(h, std::string_view("\x1f", 1));
  }
  return h;
}

}  // namespace

bool RecordStore::pendingCommitMark(CommitMark* out) {
  Impl& d = *impl_;
  *out = CommitMark{};
  if (!d.rowUsable()) return false;
  out->row = d.rowIsNew ? static_cast<long>(d.db.recordCount()) + 1
                        : static_cast<long>(d.db.recordNumber());
  out->digest = rowDigest(d.db);
  return true;
}

StoreResult RecordStore::rowShowsCommit(const CommitMark& mark, bool* landed) {
  Impl& d = *impl_;
  *landed = false;
  if (!d.open) return StoreResult::kSkipped;
  if (mark.row < 1 || mark.row > static_cast<long>(d.db.recordCount())) return StoreResult::kOk;
  const StoreResult r = resultOf(d.db.go(static_cast<std::uint32_t>(mark.row)));
  if (!succeeded(r)) return r;
  *landed = rowDigest(d.db) == mark.digest;
  return StoreResult::kOk;
}

StoreResult RecordStore::markRowDeleted() {
  Impl& d = *impl_;
  if (!d.open || d.db.eof()) return StoreResult::kSkipped;
  return resultOf(d.db.setDeleted(true));
}

void RecordStore::setNoRecord(bool on) { impl_->noRecord = on; }
bool RecordStore::noRecord() const { return impl_->noRecord; }
void RecordStore::setWritingSuspended(bool on) { impl_->suspended = on; }
bool RecordStore::writingSuspended() const { return impl_->suspended; }
bool RecordStore::rowIsNew() const { return impl_->rowIsNew; }
bool RecordStore::hasCurrentRow() const { return impl_->rowIsNew || impl_->rowFound; }
bool RecordStore::recordFound() const { return impl_->rowUsable() && impl_->rowFound; }

std::string RecordStore::uniqueValue(bool alpha) {
  Impl& d = *impl_;
  long long v = static_cast<long long>(platform::calendarSeconds()) * 1000 +
                static_cast<long long>(platform::tickCount() % 1000);
  if (v <= d.lastUnique) v = d.lastUnique + 1;
  d.lastUnique = v;
  if (!alpha) return std::to_string(v);
  std::string out;
  do {
    const int digit = static_cast<int>(v % 36);
    out.insert(out.begin(), char(digit < 10 ? '0' + digit : 'A' + digit - 10));
    v /= 36;
  } while (v > 0);
  return out;
}

}  // namespace morv
