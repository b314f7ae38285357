// The record-store keyword group: field-rule keywords whose effect depends
// on the stored row (see InstallRecordStoreKeywords in record_store.h).
#include <charconv>

#include "engine/rules/field_table.h"
#include "engine/rules/field_rules.h"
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

void apply(RecordStore& store, const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string_view name = step.spec->name;
  if (name == "IFTHISKEYEMPTYUPDATEALLON") {
    store.requestUpdateAll(UpdateAllRequest::kFirstKey, false, {});
  } else if (name == "IFTHISKEYEMPTYUPDATEALLONOTHERSNOADD") {
    store.requestUpdateAll(UpdateAllRequest::kFirstKey, true, {});
  } else if (name == "IFTHISKEYEMPTYUPDATEALLONKEY") {
    store.requestUpdateAll(UpdateAllRequest::kOtherKey, false, step.value);
  } else if (name == "IFTHISKEYEMPTYUPDATEALLONKEYNOADD") {
    store.requestUpdateAll(UpdateAllRequest::kOtherKey, true, step.value);
  } else if (name == "DONTUPDATE" || name == "DONTUPDATEEVENDBEMPTY") {
    if (!store.recordFound()) return;
    const std::string stored = storedValue(store, env.call);
    if (!stored.empty() || name == "DONTUPDATEEVENDBEMPTY") setValue(st, stored);
  } else if (name == "UNIQUEFORFIRSTUPDATEONLY" || name == "UNIQUEFORFIRSTUPDATEALPHA") {
    if (store.inKeyLookup()) return;
    const std::string stored = store.recordFound() ? storedValue(store, env.call) : std::string();
    setValue(st, stored.empty() ? store.uniqueValue(name == "UNIQUEFORFIRSTUPDATEALPHA") : stored);
  } else if (name == "WRITTENOUTMORETHAN") {
    if (!store.hasCurrentRow()) return;
    if (store.readHoldFlag() >= numberBehind(step.key, name.size(), 0)) setValue(st, step.value);
  } else if (name == "WRITTENOUTMARKRECORDASDELETE") {
    if (!store.hasCurrentRow()) return;
    // The result code is the delete request: the conversion run marks the
    // row deleted at its end.
    if (store.readHoldFlag() >= numberBehind(step.key, name.size(), 1)) {
      st.result = kRuleMarkRecordDeleted;
    }
  } else if (name == "IFEMPTYHOLDFLAG") {
    if (!store.recordFound()) return;
    std::string flag;
    store.readFieldByName("HOLDFLAG", &flag, 2);
    if (TrimKeyText(flag).find_first_not_of(' ') == std::string::npos) setValue(st, step.value);
  }
  // The ONEPATIENTMANYTESTS family is recognised and has no effect here.
}

}  // namespace

void InstallRecordStoreKeywords(KeywordGroupHandlers& handlers, RecordStore& store) {
  RecordStore* s = &store;
  handlers.recordStore = [s](const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
    apply(*s, step, st, env);
  };
}

}  // namespace morv
