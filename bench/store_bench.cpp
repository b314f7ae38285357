// Record store benchmark: find record plus update of the found row on tables
// of 10,000, 100,000 and 1,000,000 rows (lookups per second at each size),
// and the time to add 100,000 rows to a table with two index files.
//
//   store_bench [--quick] [--sync]
//
// Tables are made in a temporary folder.  The store runs with synced writes
// off (each commit still happens in its safe order; only the waits for the
// disk are left out) unless --sync is given; a short run with synced writes
// is reported beside it.  --quick stops at 100,000 rows.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/run_settings.h"
#include "engine/rules/field_table.h"
#include "engine/rules/mapping_context.h"
#include "engine/store/dbf/dbf_engine.h"
#include "engine/store/record_store.h"
#include "mapping/mapping_text.h"

namespace {

using namespace morv;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

std::string keyOf(long i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "K%08ld", i);
  return buf;
}

// A mapping with key PID, index ORD and a NAME column, its table at folder/DB.
struct Bench {
  std::string folder;
  std::string mapping;
  RunSettings settings;
  EngineLog log;
  MappingContext ctx;
  RecordStore store;

  explicit Bench(const std::string& root, bool sync) {
    folder = root;
    std::filesystem::create_directories(folder);
    mapping = folder + "/BENCH.MPR";
    const std::string text = "[mapping]\nstore_path = " + folder + "/DB/BENCH.DBF\n"
                             "[field PID]\nlength = 10\nroles = key\n"
                             "[field NAME]\nlength = 20\n"
                             "[field ORD]\nlength = 8\nroles = index\n";
    MappingDiagnostics diag;
    if (!buildMappingFromText(text, mapping, &diag)) {
      std::fprintf(stderr, "mapping: %s\n", diag.text().c_str());
      std::exit(1);
    }
    UnpackCompanions(mapping);
    log = EngineLog(folder);
    ctx.mappingPath = mapping;
    LoadMappingHeader(ctx, mapping);
    BuildFieldTable(ctx);
    store.setSyncWrites(sync);
    if (store.createTable(mapping, settings, log) != StoreResult::kOk) {
      std::fprintf(stderr, "cannot create the table\n");
      std::exit(1);
    }
  }
  bool open() {
    return store.openTable(mapping, settings, log) == StoreResult::kOk &&
           store.loadKeyTable(mapping, ctx) == StoreResult::kOk;
  }
  LookupOutcome find(const std::string& key) {
    if (store.loadKeyTable(mapping, ctx) != StoreResult::kOk) std::exit(1);
    store.keys().capture("PID", key);
    return store.findRecord(ctx, "in", 0);
  }
};

// Fills the table with `rows` rows in shuffled key order straight through the
// file engine, then builds both index files from it.
void fill(Bench& b, long rows) {
  dbf::DbfSettings fast;
  fast.syncWrites = false;
  dbf::DbfEngine db(fast);
  const std::string table = b.folder + "/DB/BENCH.DBF";
  if (!db.openTable(table)) std::exit(1);
  const long step = 7919;  // prime: i * step mod rows visits every key once
  for (long i = 0; i < rows; ++i) {
    const long k = (i * step) % rows;
    (void)db.appendStart();
    (void)db.assignText(1, keyOf(k));
    (void)db.assignText(2, "NAME");
    (void)db.assignText(3, std::to_string(k % 1000));
    if (!db.append()) std::exit(1);
  }
  (void)db.createIndex(b.folder + "/DB/PID.MDX", {"PID", "PID", "", false, false});
  (void)db.createIndex(b.folder + "/DB/ORD.MDX", {"ORD", "ORD", "", false, false});
  db.release();
}

// Lookups of random existing keys, each followed by an update of the row.
double lookupsPerSecond(Bench& b, long rows, int lookups) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> pick(0, rows - 1);
  const auto start = Clock::now();
  for (int i = 0; i < lookups; ++i) {
    if (b.find(keyOf(pick(random))) != LookupOutcome::kFound) {
      std::fprintf(stderr, "key not found\n");
      std::exit(1);
    }
    // A benchmark that measured failed writes would mean nothing: stop on any.
    if (!succeeded(b.store.writeFieldByNumber(2, "UPDATED" + std::to_string(i % 10))) ||
        !succeeded(b.store.stampTime()) || !succeeded(b.store.noteUpdate(b.log)) ||
        !succeeded(b.store.flush())) {
      std::exit(1);
    }
    b.store.endInput();
  }
  return lookups / seconds(start);
}

double appendRows(Bench& b, long rows) {
  const auto start = Clock::now();
  for (long i = 0; i < rows; ++i) {
    const std::string key = keyOf((i * 7919) % rows);
    if (b.find(key) != LookupOutcome::kNotFound || b.store.startNewRow() != StoreResult::kOk) std::exit(1);
    if (!succeeded(b.store.writeFieldByNumber(1, key)) ||
        !succeeded(b.store.writeFieldByNumber(2, "NEW")) ||
        !succeeded(b.store.writeFieldByNumber(3, std::to_string(i % 1000))) ||
        !succeeded(b.store.stampTime()) || b.store.commitNewRow(b.log) != StoreResult::kOk ||
        !succeeded(b.store.flush())) {
      std::exit(1);
    }
    b.store.endInput();
  }
  return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, sync = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick") quick = true;
    if (std::string(argv[i]) == "--sync") sync = true;
  }
  char pattern[] = "/tmp/morv-store-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;

  std::printf("find record + update (synced writes %s)\n", sync ? "on" : "off");
  std::vector<long> sizes = {10000, 100000};
  if (!quick) sizes.push_back(1000000);
  double first = 0, last = 0;
  for (long rows : sizes) {
    Bench b(root + "/t" + std::to_string(rows), sync);
    const auto t = Clock::now();
    fill(b, rows);
    const double filled = seconds(t);
    if (!b.open()) return 1;
    const double rate = lookupsPerSecond(b, rows, sync ? 300 : 20000);
    std::printf("  %8ld rows: %9.0f lookups/s  (%.1f us each; table filled in %.1f s)\n", rows,
                rate, 1e6 / rate, filled);
    if (first == 0) first = 1e6 / rate;
    last = 1e6 / rate;
    b.store.close();
    std::filesystem::remove_all(b.folder);
  }
  std::printf("  cost per lookup, largest / smallest table: %.2fx\n", last / first);

  {
    Bench b(root + "/append", sync);
    if (!b.open()) return 1;
    const long rows = sync ? 2000 : 100000;
    const double t = appendRows(b, rows);
    std::printf("append %ld rows (lookup, new row, commit) with two index files: %.2f s (%.0f rows/s)\n",
                rows, t, rows / t);
    b.store.close();
  }
  std::filesystem::remove_all(root);
  return 0;
}
