// The record-store keyword group: field-rule keywords whose effect depends
// on the stored row (see RegisterRecordStoreKeywords in record_store.h).
#include <charconv>

#include "engine/rules/field_table.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/keyword_registry.h"
#include "engine/rules/rule_state.h"
#include "engine/store/record_store.h"
#include "engine/store/record_store_impl.h"

namespace morv {
namespace {

constexpr std::size_t kStoredReadLimit = 65536;

// The decimal number behind a keyword's name in its key ("WRITTENOUTMORETHAN3"),
// or `fallback` when there is none.
int numberBehind(std::string_view key, std::size_t nameLength, int fallback) {
  if (key.size() <= nameLength) return fallback;
  std::string_view rest = key.substr(nameLength);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '[' || rest.front() == '_')) {
    rest.remove_prefix(1);
  }
  int n = 0;
  auto r = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  return r.ec == std::errc() ? n : fallback;
}

void setValue(FieldRuleState& st, std::string_view v) {
  st.pending.clear();
  st.setText(v);
  st.cursor = 0;
}

std::string storedValue(RecordStore& store, const FieldRuleCall& call) {
  std::string v;
  if (call.entry != nullptr) store.readFieldByNumber(call.entry->fieldNumber(), &v, kStoredReadLimit);
  return TrimKeyText(v);
}

// A record-store keyword's handler; bound with the store it acts on.
using StoreKeyword = void (*)(RecordStore&, const RuleStep&, FieldRuleState&, RuleEnv&);

template <UpdateAllRequest kRequest, bool kNoAdd>
void ifThisKeyEmptyUpdateAllOn(RecordStore& store, const RuleStep& step, FieldRuleState&,
                               RuleEnv&) {
  store.requestUpdateAll(kRequest, kNoAdd,
                         kRequest == UpdateAllRequest::kOtherKey ? step.value : std::string_view());
}

// DONTUPDATE keeps a non-empty stored value; DONTUPDATEEVENDBEMPTY keeps
// the stored value even when it is empty.
template <bool kEvenEmpty>
void dontUpdate(RecordStore& store, const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  if (!store.recordFound()) return;
  const std::string stored = storedValue(store, env.call);
  if (!stored.empty() || kEvenEmpty) setValue(st, stored);
}

template <bool kAlpha>
void uniqueForFirstUpdate(RecordStore& store, const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  if (store.inKeyLookup()) return;
  const std::string stored = store.recordFound() ? storedValue(store, env.call) : std::string();
  setValue(st, stored.empty() ? store.uniqueValue(kAlpha) : stored);
}

constexpr std::string_view kWrittenOutMoreThan = "WRITTENOUTMORETHAN";
constexpr std::string_view kWrittenOutMarkRecordAsDelete = "WRITTENOUTMARKRECORDASDELETE";

void writtenOutMoreThan(RecordStore& store, const RuleStep& step, FieldRuleState& st, RuleEnv&) {
  if (!store.hasCurrentRow()) return;
  if (store.readHoldFlag() >= numberBehind(step.key, kWrittenOutMoreThan.size(), 0)) {
    setValue(st, step.value);
  }
}

void writtenOutMarkRecordAsDelete(RecordStore& store, const RuleStep& step, FieldRuleState& st,
                                  RuleEnv&) {
  if (!store.hasCurrentRow()) return;
  // The result code is the delete request: the conversion run marks the
  // row deleted at its end.
  if (store.readHoldFlag() >= numberBehind(step.key, kWrittenOutMarkRecordAsDelete.size(), 1)) {
    st.result = kRuleMarkRecordDeleted;
  }
}

void ifEmptyHoldFlag(RecordStore& store, const RuleStep& step, FieldRuleState& st, RuleEnv&) {
  if (!store.recordFound()) return;
  std::string flag;
  store.readFieldByName("HOLDFLAG", &flag, 2);
  if (TrimKeyText(flag).find_first_not_of(' ') == std::string::npos) setValue(st, step.value);
}

}  // namespace

void RegisterRecordStoreKeywords(KeywordRegistry& registry, RecordStore& store) {
  using U = UpdateAllRequest;
  const struct {
    std::string_view name;
    StoreKeyword apply;
  } keywords[] = {
      {"IFTHISKEYEMPTYUPDATEALLON", ifThisKeyEmptyUpdateAllOn<U::kFirstKey, false>},
      {"IFTHISKEYEMPTYUPDATEALLONOTHERSNOADD", ifThisKeyEmptyUpdateAllOn<U::kFirstKey, true>},
      {"IFTHISKEYEMPTYUPDATEALLONKEY", ifThisKeyEmptyUpdateAllOn<U::kOtherKey, false>},
      {"IFTHISKEYEMPTYUPDATEALLONKEYNOADD", ifThisKeyEmptyUpdateAllOn<U::kOtherKey, true>},
      {"DONTUPDATE", dontUpdate<false>},
      {"DONTUPDATEEVENDBEMPTY", dontUpdate<true>},
      {"UNIQUEFORFIRSTUPDATEONLY", uniqueForFirstUpdate<false>},
      {"UNIQUEFORFIRSTUPDATEALPHA", uniqueForFirstUpdate<true>},
      {kWrittenOutMoreThan, writtenOutMoreThan},
      {kWrittenOutMarkRecordAsDelete, writtenOutMarkRecordAsDelete},
      {"IFEMPTYHOLDFLAG", ifEmptyHoldFlag},
  };
  // The ONEPATIENTMANYTESTS family has no effect on the store yet and stays
  // unbound, so that a mapping using it is told.
  RecordStore* s = &store;
  for (const auto& k : keywords) {
    registry.bind(k.name, [s, apply = k.apply](const RuleStep& step, FieldRuleState& st,
                                               RuleEnv& env) { apply(*s, step, st, env); });
  }
}

}  // namespace morv
