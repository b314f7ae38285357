// The key table, the record lookup by composite key and the update-all walks
// of the interface database.
#include <algorithm>

#include "engine/rules/field_rules.h"
#include "engine/rules/field_table.h"
#include "engine/rules/mapping_context.h"
#include "engine/store/record_store.h"
#include "engine/store/record_store_impl.h"
#include "engine/transform/xml_escape.h"
#include "mapping/mapping_file.h"
#include "platform/path.h"

namespace morv {
namespace {

constexpr std::uint32_t kCaseOffBit = 0x80;  // option flags A: CASEOFF ran

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

void applyCase(std::string* v, int caseRule) {
  switch (static_cast<OutputCase>(caseRule)) {
    case OutputCase::kAsIs:
      return;
    case OutputCase::kUpper:
      for (char& c : *v) c = upperAscii(c);
      return;
    case OutputCase::kLower:
      for (char& c : *v) c = lowerAscii(c);
      return;
    case OutputCase::kTitle:
      for (std::size_t i = 0; i < v->size(); ++i) {
        const char before = i == 0 ? ' ' : (*v)[i - 1];
        const bool start = i == 0 || before == ' ' || before == '\t' || before == '"';
        (*v)[i] = start ? upperAscii((*v)[i]) : lowerAscii((*v)[i]);
      }
      return;
  }
}

int sideOf(int activeSide) { return activeSide == 0 ? 0 : 1; }

const FieldTableEntry* entryOfField(const MappingContext& mapping, int fieldIndex) {
  for (const FieldTableEntry& e : mapping.fieldTable.entries()) {
    if (e.fieldIndex == fieldIndex) return &e;
  }
  return nullptr;
}

void removeSlot(KeyTable* keys, int i) {
  for (int k = i; k + 1 < kKeySlots; ++k) keys->slots[std::size_t(k)] = keys->slots[std::size_t(k + 1)];
  keys->slots[kKeySlots - 1] = KeySlot();
}

}  // namespace

std::string TrimKeyText(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::string PrepareKeyValue(std::string_view value, int caseRule, bool xml, bool xmlEscapeOn) {
  std::string v = TrimKeyText(value.substr(0, std::min(value.size(), kMaxKeyValue)));
  applyCase(&v, caseRule);
  // Whether the key was wrapped in CDATA does not matter: it is compared as written.
  if (xml) (void)EscapeXmlElementText(&v, xmlEscapeOn);
  return v;
}

// ---------------------------------------------------------------------------
// Key table

StoreResult RecordStore::loadKeyTable(std::string_view mappingPath, const MappingContext& mapping) {
  Impl& d = *impl_;
  const int set = mapping.activeInputSet;
  if (!d.pristineLoaded || d.pristineMapping != mappingPath || d.pristineSet != set) {
    d.pristine = KeyTable();
    d.pristineLoaded = false;
    MappingFile m;
    MappingDiagnostics diag;
    if (!MappingFile::load(mappingPath, &m, &diag)) {
      d.keys = KeyTable();
      return StoreResult::kFailed;
    }
    auto slotOf = [&](std::uint32_t offset, KeySlot* slot) {
      const FieldRecord* f = offset == 0 ? nullptr : m.fieldAtOffset(offset);
      if (f == nullptr) return false;
      slot->fieldIndex = MappingFile::fieldNumberOfOffset(offset) - 1;
      slot->name = f->name().substr(0, kMaxKeyFieldName);
      slot->width = f->length();
      const InputSet sets[2] = {InputSet::kPrimary, InputSet::kSecondary};
      for (int s = 0; s < 2; ++s) {
        slot->takesPart[s] = !f->flag(mpr::field::kRuleDontUseThisKeyToUpdate, sets[s]);
        slot->ruleOffset[s] = f->ruleListOffset(sets[s]);
        slot->runsRule[s] = f->hasRules(sets[s]) && slot->ruleOffset[s] != 0;
      }
      slot->flags = f->ruleBitsC();
      return true;
    };
    const auto table = m.keyTable();
    for (std::size_t i = 0; i < mpr::kMaxKeyFields; ++i) {
      if (!slotOf(table[i], &d.pristine.slots[i])) break;
    }
    KeySlot other;
    const FieldRecord* of = m.fieldAtOffset(table[mpr::kOtherKeyEntry]);
    if (table[mpr::kOtherKeyEntry] != 0 && of != nullptr &&
        of->flag(mpr::field::kRuleIfKeyEmptyUseThisIndex, mapping.activeSet()) &&
        slotOf(table[mpr::kOtherKeyEntry], &other)) {
      d.pristine.otherKey = other;
    }
    d.pristineLoaded = true;
    d.pristineMapping = std::string(mappingPath);
    d.pristineSet = set;
  }
  d.keys = d.pristine;
  d.keys.clearValues();
  return StoreResult::kOk;
}

std::string RecordStore::keyValuesText() const {
  const KeyTable& keys = impl_->keys;
  std::string out;
  for (int i = 0; i < keys.count(); ++i) {
    if (i > 0) out += "-";
    out += keys.slots[std::size_t(i)].value;
  }
  return out;
}

void RecordStore::requestUpdateAll(UpdateAllRequest request, bool noAdd,
                                   std::string_view otherKeyName) {
  Impl& d = *impl_;
  if (!d.keyLookupRunning) return;
  d.request = request;
  d.requestNoAdd = noAdd;
  d.requestOtherKey = std::string(otherKeyName);
}

bool RecordStore::inKeyLookup() const { return impl_->keyLookupRunning; }

// ---------------------------------------------------------------------------
// Find record

namespace {

struct LookupPlan {
  std::vector<int> slots;     // slots that take part, in order
  std::string composite;      // the input's composite key
  std::string firstValue;     // the first slot's prepared value
};

// A key value as it is compared: prepared, and cut to its column's width
// (a stored value never holds more).
std::string comparable(RecordStore::Impl& d, const KeySlot& slot, std::string_view raw) {
  std::string v = PrepareKeyValue(raw, d.caseRule, d.xmlKeys, d.xmlEscapeOn);
  const dbf::DbfField* f = d.open ? d.db.field(d.columnOfSlot(slot)) : nullptr;
  if (f != nullptr && f->type != 'M' && v.size() > std::size_t(f->width)) {
    v = TrimKeyText(v.substr(0, std::size_t(f->width)));
  }
  return v;
}

void appendComposite(std::string* composite, const std::string& v) {
  if (composite->size() + v.size() < kMaxCompositeKey) *composite += v;
}

// The composite key of the current row.
std::string rowComposite(RecordStore::Impl& d, const LookupPlan& plan) {
  std::string composite;
  for (int i : plan.slots) {
    const KeySlot& slot = d.keys.slots[std::size_t(i)];
    const int column = d.columnOfSlot(slot);
    if (column == 0) continue;
    appendComposite(&composite, comparable(d, slot, d.readColumn(column)));
  }
  return composite;
}

bool firstColumnEquals(RecordStore::Impl& d, const KeySlot& slot, const std::string& value) {
  const int column = d.columnOfSlot(slot);
  return column != 0 && platform::equalsIgnoreCase(comparable(d, slot, d.readColumn(column)), value);
}

// Positions on the row of the input's key.  kOk: found; kNotFound: no row
// has the key; kDamaged or kFailed: the table or the key's index could not
// be read, so whether the key has a row is not known.  A walk that stops at
// the end of the table or tag (kEof, kBof: kNotFound) has its answer.
StoreResult locate(RecordStore::Impl& d, const LookupPlan& plan, std::string* why) {
  const KeySlot& first = d.keys.slots[std::size_t(plan.slots.front())];
  const int column = d.columnOfSlot(first);
  if (column == 0) return StoreResult::kNotFound;
  const auto matches = [&] { return platform::equalsIgnoreCase(rowComposite(d, plan), plan.composite); };
  // The result of a step that stopped, keeping the engine's reason.
  const auto stop = [&](const dbf::DbfStatus& s) {
    *why = s.message();
    return resultOf(s);
  };
  if (!d.selectSlotTag(first)) {
    // No usable index for the key: look through the table in record order.
    if (const dbf::DbfStatus s = d.db.selectTag(dbf::kNoTag); !s) return stop(s);
    dbf::DbfStatus s = d.db.top();
    for (; s.isOk(); s = d.db.skip(1)) {
      if (d.db.deleted()) continue;
      if (matches()) return StoreResult::kOk;
    }
    return stop(s);
  }
  const StoreResult sought = d.seekValue(plan.firstValue, column, why);
  if (!succeeded(sought)) return sought;
  if (plan.slots.size() == 1) return StoreResult::kOk;
  // Several keys: the rows of the first key's value follow each other in
  // the tag; find the one whose whole key matches.
  const std::uint32_t start = d.db.recordNumber();
  for (;;) {
    if (matches()) return StoreResult::kOk;
    const dbf::DbfStatus s = d.db.skip(1);
    if (!s && resultOf(s) != StoreResult::kNotFound) return stop(s);
    if (!s || !firstColumnEquals(d, first, plan.firstValue)) break;
  }
  if (const dbf::DbfStatus s = d.db.go(start); !s) return stop(s);
  for (;;) {
    const dbf::DbfStatus s = d.db.skip(-1);
    if (!s) return stop(s);
    if (!firstColumnEquals(d, first, plan.firstValue)) return StoreResult::kNotFound;
    if (matches()) return StoreResult::kOk;
  }
}

}  // namespace

LookupOutcome RecordStore::findRecord(MappingContext& mapping, std::string_view inputPath,
                                      int activeSide) {
  Impl& d = *impl_;
  d.forgetRow();
  d.compositeKey.clear();
  d.seekText.clear();
  d.noAddInForce = false;
  d.request = UpdateAllRequest::kNone;
  const int side = sideOf(activeSide);
  const InputSet set = side == 0 ? InputSet::kPrimary : InputSet::kSecondary;
  const FormatBlock& fb = mapping.formatBlock;
  d.caseOff = (fb.optionFlagsA() & kCaseOffBit) != 0;
  d.caseRule = d.caseOff ? static_cast<int>(OutputCase::kAsIs) : static_cast<int>(fb.outputCase(set));
  d.xmlKeys = fb.outputFormat(InputSet::kPrimary) == kFormatXml;
  d.xmlEscapeOn = fb.xmlEscapeData(set);
  d.recordLines = !fb.minimumCpuUsageOn();
  d.outcome = LookupOutcome::kNotFound;
  if (!d.open) return d.outcome;

  // Key values, running each key's own rule list where it has one.
  struct Pending {
    UpdateAllRequest kind = UpdateAllRequest::kNone;
    bool noAdd = false;
    std::string otherKey;
    int slot = -1;
  } pending;
  LookupPlan plan;
  for (int i = 0; i < d.keys.count(); ++i) {
    KeySlot& slot = d.keys.slots[std::size_t(i)];
    if (!slot.takesPart[side]) continue;
    if (slot.runsRule[side]) {
      std::string value = slot.value;
      FieldRuleCall call;
      call.listOffset = slot.ruleOffset[side];
      call.fieldLength = slot.width;
      call.entry = entryOfField(mapping, slot.fieldIndex);
      call.inputPath = inputPath;
      d.request = UpdateAllRequest::kNone;
      d.keyLookupRunning = true;
      ApplyFieldRules(mapping, call, &value);
      d.keyLookupRunning = false;
      if (value.size() > kMaxKeyValue) value.resize(kMaxKeyValue);
      slot.value = value;
      if (d.request != UpdateAllRequest::kNone && pending.kind == UpdateAllRequest::kNone &&
          TrimKeyText(value).empty()) {
        pending = Pending{d.request, d.requestNoAdd, d.requestOtherKey, i};
      }
      d.request = UpdateAllRequest::kNone;
    }
    const std::string v = comparable(d, slot, slot.value);
    appendComposite(&plan.composite, v);
    if (plan.slots.empty()) {
      plan.firstValue = v;
      d.seekText = v + " ";
    }
    plan.slots.push_back(i);
  }
  d.compositeKey = plan.composite;

  if (pending.kind == UpdateAllRequest::kFirstKey) {
    removeSlot(&d.keys, pending.slot);
    d.noAddInForce = pending.noAdd;
    return d.outcome = LookupOutcome::kUpdateAllByFirstKey;
  }
  if (pending.kind == UpdateAllRequest::kOtherKey) {
    for (int j = 0; j < d.keys.count(); ++j) {
      KeySlot& named = d.keys.slots[std::size_t(j)];
      if (!platform::equalsIgnoreCase(TrimKeyText(named.name), TrimKeyText(pending.otherKey))) {
        continue;
      }
      d.keys.otherKey = named;
      d.keys.otherKey.runsRule[side] = d.keys.otherKey.ruleOffset[side] != 0;
      removeSlot(&d.keys, j);
      d.noAddInForce = pending.noAdd;
      return d.outcome = LookupOutcome::kUpdateAllByOtherKey;
    }
  }
  if (plan.composite.empty() || plan.slots.empty()) return d.outcome = LookupOutcome::kKeyEmpty;

  // A key whose row cannot be looked up or held now must not be added: it
  // may have a row already, and a second one would split its record.
  std::string why;
  const auto failed = [&](StoreResult result) {
    d.note("Cannot look up key " + plan.composite + " in " + d.tablePath + ": " + resultName(result) +
           (why.empty() ? "" : " (" + why + ")"));
    d.forgetRow();
    return d.outcome = LookupOutcome::kLookupFailed;
  };
  // A damaged index stays damaged, so waiting would hold the input for
  // ever: the damage is logged and the key counts as not found.  (Index
  // files are named after the key field, so two tables in one folder may
  // share one and each then meets the other's entries.)
  const auto damaged = [&](StoreResult result) {
    if (result != StoreResult::kDamaged) return result;
    d.note("Key " + plan.composite + " looked up in a damaged index of " + d.tablePath + " (" + why +
           "), taken as not found");
    return StoreResult::kNotFound;
  };
  StoreResult found = damaged(locate(d, plan, &why));
  if (succeeded(found) && d.lockCurrentRow()) {
    d.rowFound = true;
    return d.outcome = LookupOutcome::kFound;
  }
  if (found != StoreResult::kOk && found != StoreResult::kNotFound) return failed(found);
  // Not found (or its row changed before it could be held): hold the append
  // lock until the new row is committed, and look once more under it, so
  // that two engines never add the same key.
  if (const dbf::DbfStatus locked = d.db.lockAppend(true); !locked) {
    why = locked.message();
    return failed(resultOf(locked));
  }
  d.appendLocked = true;
  found = damaged(locate(d, plan, &why));
  if (succeeded(found)) {
    // Another engine added the key meanwhile; an append lock whose release
    // fails goes with the close of the table, and nothing is appended here.
    (void)d.db.unlockAppend();
    d.appendLocked = false;
    if (!d.lockCurrentRow()) return failed(StoreResult::kFailed);
    d.rowFound = true;
    return d.outcome = LookupOutcome::kFound;
  }
  if (found != StoreResult::kNotFound) return failed(found);
  return d.outcome = LookupOutcome::kNotFound;
}

// ---------------------------------------------------------------------------
// Update-all walks

UpdateAllResult RecordStore::updateAll(LookupOutcome how, MappingContext& mapping, ConvertCurrentRow convert,
                           void* context, int keyMode, int activeSide) {
  Impl& d = *impl_;
  const int side = sideOf(activeSide);
  const bool byOther = how != LookupOutcome::kUpdateAllByFirstKey;
  const bool noAdd = d.noAddInForce;
  d.forgetRow();
  auto finish = [&](bool matched, UpdateAllResult result) {
    d.forgetRow();
    if (noAdd) return UpdateAllResult::kRefused;
    if (!matched) {
      const bool setAside = byOther ? (keyMode == 3 || (keyMode == 1 && side == 1)) : keyMode == 3;
      if (setAside) return UpdateAllResult::kRefused;
    }
    return result;
  };
  constexpr UpdateAllResult kNone = UpdateAllResult::kNoneUpdated;
  if (!d.open || convert == nullptr) return finish(false, kNone);

  KeySlot slot;
  if (byOther) {
    slot = d.keys.otherKey;
    if (slot.empty()) return finish(false, kNone);
    if (slot.runsRule[side]) {
      FieldRuleCall call;
      call.listOffset = slot.ruleOffset[side];
      call.fieldLength = slot.width;
      call.entry = entryOfField(mapping, slot.fieldIndex);
      std::string value = slot.value;
      ApplyFieldRules(mapping, call, &value);
      if (value.size() > kMaxKeyValue) value.resize(kMaxKeyValue);
      slot.value = value;
    }
  } else {
    int first = -1;
    for (int i = 0; i < d.keys.count() && first < 0; ++i) {
      if (d.keys.slots[std::size_t(i)].takesPart[side]) first = i;
    }
    if (first < 0) return finish(false, kNone);
    slot = d.keys.slots[std::size_t(first)];
  }
  const std::string value = comparable(d, slot, slot.value);
  const int column = d.columnOfSlot(slot);
  if (value.empty() || column == 0 || !d.selectSlotTag(slot)) return finish(false, kNone);
  if (!succeeded(d.seekValue(value, column))) return finish(false, kNone);

  auto matches = [&] {
    return platform::equalsIgnoreCase(comparable(d, slot, d.readColumn(column)), value);
  };
  // Converts the current row and writes it back; false when the conversion failed.
  auto convertRow = [&] {
    const std::uint32_t row = d.db.recordNumber();
    if (!d.lockCurrentRow()) return false;
    d.rowFound = true;
    d.rowIsNew = false;
    const int r = convert(context);
    if (r >= 0) {
      // A row without a TIMESTAMP column keeps no stamp; the update line is
      // skipped only without a log; flush() logs a row it cannot write, and
      // the walk goes on with the other rows of the key.
      (void)stampTime();
      if (d.hasLog) (void)noteUpdate(d.log);
      (void)flush();
    }
    d.forgetRow();
    (void)d.db.go(row);  // the conversion may have moved; stand on the row again
    return r >= 0;
  };

  const std::uint32_t first = d.db.recordNumber();
  if (!convertRow()) return finish(true, kNone);
  while (d.db.skip(-1).isOk() && matches()) {
    if (!convertRow()) break;
  }
  if (d.db.go(first)) {
    while (d.db.skip(1).isOk() && matches()) {
      if (!convertRow()) break;
    }
  }
  return finish(true, UpdateAllResult::kUpdated);
}

}  // namespace morv
