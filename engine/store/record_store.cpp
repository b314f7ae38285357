// Record store without a dBASE engine behind it yet: every operation reports
// that no table is open, which is what the run does for a mapping that keeps
// no interface database.
#include "engine/store/record_store.h"

#include "engine/run/run_settings.h"
#include "engine/rules/mapping_context.h"

namespace morv {

struct RecordStore::Impl {
  KeyTable keys;
  std::string compositeKey;
  bool noRecord = false;
  bool suspended = false;
};

RecordStore::RecordStore() : impl_(std::make_unique<Impl>()) {}
RecordStore::~RecordStore() = default;

int RecordStore::checkTable(std::string_view mappingPath, const RunSettings& settings) {
  std::string path;
  if (!ReadRecordStorePath(mappingPath, &path) || path.empty()) return -1;
  return -1;
}
int RecordStore::createTable(std::string_view, const RunSettings&, const EngineLog&) { return -1; }
int RecordStore::openTable(std::string_view, const RunSettings&, const EngineLog&) { return 0; }
void RecordStore::close() {}
bool RecordStore::isOpen() const { return false; }
KeyTable& RecordStore::keys() { return impl_->keys; }
const KeyTable& RecordStore::keys() const { return impl_->keys; }
int RecordStore::loadKeyTable(std::string_view, const MappingContext&) { return 0; }
LookupOutcome RecordStore::findRecord(MappingContext&, std::string_view, int) {
  return LookupOutcome::kNotFound;
}
const std::string& RecordStore::compositeKey() const { return impl_->compositeKey; }
int RecordStore::selectTag(std::string_view) { return 0; }
int RecordStore::seek(std::string_view) { return 1; }
long RecordStore::recordNumber() const { return 0; }
int RecordStore::go(long) { return 0; }
SkipResult RecordStore::skip(long) { return SkipResult::kEndOfFile; }
int RecordStore::startNewRow() { return 0; }
int RecordStore::writeFieldByName(std::string_view, std::string_view) { return 0; }
int RecordStore::writeFieldByNumber(int, std::string_view) { return 0; }
int RecordStore::readFieldByNumber(int, std::string* out, std::size_t) const {
  out->clear();
  return 0;
}
int RecordStore::readFieldByName(std::string_view, std::string* out, std::size_t) const {
  out->clear();
  return 0;
}
int RecordStore::readHoldFlag() { return 0; }
int RecordStore::bumpHoldFlag() { return 0; }
int RecordStore::writeHoldFlag(std::string_view) { return 0; }
int RecordStore::stampTime() { return 0; }
int RecordStore::commitNewRow(const EngineLog&) { return 0; }
int RecordStore::noteUpdate(const EngineLog&) { return 0; }
int RecordStore::flush() { return 0; }
int RecordStore::markRowDeleted() { return 0; }
int RecordStore::updateAll(LookupOutcome, MappingContext&, ConvertCurrentRow, void*, int, int) {
  return 0;
}
int RecordStore::attachReport(std::string_view, const MappingContext&) { return 0; }
void RecordStore::setNoRecord(bool on) { impl_->noRecord = on; }
bool RecordStore::noRecord() const { return impl_->noRecord; }
void RecordStore::setWritingSuspended(bool on) { impl_->suspended = on; }
bool RecordStore::writingSuspended() const { return impl_->suspended; }
bool RecordStore::rowIsNew() const { return false; }
bool RecordStore::hasCurrentRow() const { return false; }

}  // namespace morv
