// Fuzz body of the loaders of the files that lie beside a mapping: the rule
// file and its lists, condition lists and their evaluation, dictionaries,
// the field table of a mapping, the input order file and the output-name
// counter file.  Byte 0 chooses the loader; the rest is the file (and, where
// a loader also takes a value, the value after kPartMarker).
#include "tests/fuzz/fuzz_bodies.h"

#include <memory>
#include <string>

#include "engine/output/output_naming.h"
#include "engine/rules/condition_list.h"
#include "engine/rules/dictionary.h"
#include "engine/rules/field_table.h"
#include "engine/rules/mapping_context.h"
#include "engine/rules/rule_file.h"
#include "engine/run/input_listing.h"
#include "engine/run/pass_state.h"
#include "mapping/rule_list.h"
#include "platform/file.h"
#include "tests/fuzz/fuzz_support.h"

namespace morv::fuzz::loaders {
namespace {

std::uint32_t u32At(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return 0;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// The list offsets tried in a rule or condition file: the first ones a
// mapping would name, and offsets taken from the file's own words.
std::vector<std::uint32_t> offsetsOf(std::string_view file) {
  std::vector<std::uint32_t> offsets = {0, 1, 4, 8, 64, static_cast<std::uint32_t>(file.size())};
  for (std::size_t at = 0; at < 32; at += 4) offsets.push_back(u32At(file, at));
  return offsets;
}

void ruleFile(std::string_view file) {
  const std::string path = scratchPath("FZ.MPP");
  writeScratch(path, file);
  RuleFileCache cache;
  if (!cache.load(path)) {
    std::fprintf(stderr, "rule file cannot be loaded\n");
    std::abort();
  }
  for (std::uint32_t offset : offsetsOf(file)) {
    for (const ResolvedRule& r : cache.list(offset)) {
      if (r.spec == nullptr) std::abort();  // every entry is resolved
    }
  }
}

void conditions(std::string_view file, std::string_view value) {
  for (std::uint32_t offset : offsetsOf(file)) {
    MappingDiagnostics diag;
    const RuleList list = readRuleList(file, offset, &diag);
    std::string v(value);
    char mark = 0;
    (void)EvaluateConditions(list, &v, value, &mark);  // holds or fails; either is fine
    std::int64_t position = 0;
    const std::int64_t at = LocateInText(list, &position, value);
    if (at > static_cast<std::int64_t>(value.size())) {
      std::fprintf(stderr, "located at %lld past %zu bytes\n", static_cast<long long>(at), value.size());
      std::abort();
    }
  }
  // The source form compiles to a list the same way.
  const RuleList compiled = compileRuleSource(file);
  std::string v(value);
  char mark = 0;
  (void)EvaluateConditions(compiled, &v, value, &mark);  // holds or fails; either is fine
}

void dictionary(std::string_view text, std::string_view value) {
  DictionaryTree tree;
  tree.build(text);
  std::string result;
  (void)tree.find(value, &result);  // found or not
  (void)tree.find("ELSE", &result);
  for (const DictionaryNode& n : tree.nodes()) {
    if (n.left > tree.size() || n.right > tree.size()) {
      std::fprintf(stderr, "dictionary node points past %zu nodes\n", tree.size());
      std::abort();
    }
  }
  const std::string path = scratchPath("FZ.DIC");
  writeScratch(path, text);
  DictionaryCache cache;
  (void)LookUpDictionary(cache, value, path, /*folderMode=*/false, &result);  // found or not
}

void fieldTable(std::string_view mapping) {
  const std::string path = scratchPath("FZ.MPR");
  writeScratch(path, mapping);
  EngineLog log(scratchFolder());
  MappingContext ctx;
  ctx.log = &log;
  (void)LoadMappingHeader(ctx, path);  // a damaged header loads what it can
  const int fields = BuildFieldTable(ctx);
  if (fields > kMaxFieldTableFields) std::abort();
  for (const FieldTableEntry& e : ctx.fieldTable.entries()) {
    const bool byLabel = ctx.fieldTable.byLabel();
    (void)FindFieldEntry(ctx, byLabel ? e.label : e.name, byLabel);  // the header entry is not found
  }
  (void)ctx.fieldTable.find("PID_3", false);
  (void)ctx.fieldTable.find("PID_3", true);
}

void orderFile(std::string_view file, bool sorted) {
  static PassState* p = [] {
    auto* made = new PassState();
    made->log = EngineLog(scratchFolder());
    made->settings.inputFolder = scratchFolder() + "/";
    return made;
  }();
  const std::string path = scratchPath(std::string(kOrderFileName));
  writeScratch(path, file);
  Listing listing;
  listing.kind = sorted ? ListingKind::kSorted : ListingKind::kFolder;
  listing.orderPath = path;
  const std::size_t size = sorted ? kSortedRecordSize : kFolderRecordSize;
  listing.records = file.size() / size + 2;  // more records than the file holds
  if (!platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                            platform::Disposition::kOpenExisting, &listing.orderFile)
           .isOk()) {
    std::abort();
  }
  Taken taken;
  std::size_t count = 0;
  while (takeNext(*p, listing, &taken)) {
    if (++count > listing.records) std::abort();
  }
}

void counterFile(std::string_view file) {
  const std::string output = scratchPath("OUT.HL7");
  writeScratch(counterFilePath(output), file);
  std::int32_t counter = 0;
  const std::string name = nextExtensionName(output, &counter);
  if (counter < 0 || counter > kExtensionCounterLimit) {
    std::fprintf(stderr, "counter %d after %s\n", static_cast<int>(counter), name.c_str());
    std::abort();
  }
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string_view> parts = splitParts(bytes, kPartMarker, 2);
  const std::string_view file = parts[0];
  const std::string_view value = parts.size() > 1 ? parts[1] : std::string_view();
  switch (data[0] % 7) {
    case 0: ruleFile(bytes); break;
    case 1: conditions(file, value); break;
    case 2: dictionary(file, value); break;
    case 3: fieldTable(bytes); break;
    case 4: orderFile(bytes, true); break;
    case 5: orderFile(bytes, false); break;
    default: counterFile(bytes); break;
  }
  return 0;
}

}  // namespace morv::fuzz::loaders
