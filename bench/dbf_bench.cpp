// Speed of the dBASE file engine: seek + update on tables of 10,000,
// 100,000 and 1,000,000 rows, and appending 100,000 rows with two index
// files open.  Usage: dbf_bench [FOLDER] (default: a folder under /tmp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/store/dbf/dbf_engine.h"

using morv::dbf::DbfCode;
using morv::dbf::DbfEngine;
using morv::dbf::DbfSettings;
using morv::dbf::DbfStatus;

namespace {

// Returns the wall time in seconds since `since` on the steady clock; each benchmark phase is
// timed this way.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Returns true for an ok status; otherwise prints the step label and the engine's message to
// stderr and returns false, so callers can chain steps with || and return on the first failure.
bool check(const DbfStatus& s, const char* what) {
  if (s.isOk()) return true;
  std::fprintf(stderr, "%s: %s\n", what, s.message().c_str());
  return false;
}

// Builds "K" plus the number zero-padded to eight digits, e.g. 42 -> "K00000042", so keys up to
// 99,999,999 have 9 characters and their text order matches their numeric order.
std::string keyOf(std::uint32_t i) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "K%08u", i);
  return buffer;
}

// Builds the table and its index unsynced inside an inner scope, so that engine is gone before the
// table is reopened with the requested `sync` setting for the timed part.
bool seekAndUpdate(const std::string& folder, std::uint32_t rows, bool sync) {
  std::string table = folder + "/seek" + std::to_string(rows) + ".dbf";
  DbfSettings settings;
  settings.syncWrites = false;
  {
    DbfEngine db(settings);
    if (!check(db.createTable(table, {{"K", 'C', 10}, {"V", 'C', 10}}), "create")) return false;
    std::vector<std::uint32_t> order(rows);
    for (std::uint32_t i = 0; i < rows; ++i) order[i] = i;
    // The fixed seed gives the same shuffled order on every run, so rows are appended out of key
    // order and the index is not built from sorted rows.
    std::shuffle(order.begin(), order.end(), std::mt19937(1));
    for (std::uint32_t i : order) {
      if (!check(db.appendStart(), "start") || !check(db.assignText(1, keyOf(i)), "assign") ||
          !check(db.append(), "append")) {
        return false;
      }
    }
    // The index over K is created after all rows are in place.
    if (!check(db.createIndex(folder + "/K" + std::to_string(rows), {"K", "K", "", false, false}),
               "index")) {
      return false;
    }
  }
  settings.syncWrites = sync;
  DbfEngine db(settings);
  if (!check(db.openTable(table), "open") ||
      !check(db.openIndex(folder + "/K" + std::to_string(rows)), "open index") ||
      !check(db.selectTag("K"), "tag")) {
    return false;
  }
  std::mt19937 rng(2);
  // Synced runs take 500 lookups instead of 50,000.
  const int lookups = sync ? 500 : 50000;
  auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < lookups; ++n) {
    // keyOf gives 9 characters, and the trailing space pads the key to the field width of 10.
    // rng() % rows always names an existing key from 0 to rows-1.
    if (!check(db.seek(keyOf(rng() % rows) + " "), "seek")) return false;
  }
  double seekTime = seconds(start);
  start = std::chrono::steady_clock::now();
  // The same generator continues here, so the update pass seeks a different key sequence than the
  // seek pass. Each step seeks, writes n into field 2, then flushes, all inside the timed span.
  for (int n = 0; n < lookups; ++n) {
    if (!check(db.seek(keyOf(rng() % rows) + " "), "seek") ||
        !check(db.assignText(2, std::to_string(n)), "assign") || !check(db.flush(), "flush")) {
      return false;
    }
  }
  double updateTime = seconds(start);
  // Example: 50,000 seeks in 0.5 s print 10.00 us each and 100000/s.
  std::printf("%9u rows%s: seek %8.2f us (%9.0f/s); seek+update %8.2f us (%9.0f/s)\n", rows,
              sync ? " synced" : "       ", 1e6 * seekTime / lookups, lookups / seekTime,
              1e6 * updateTime / lookups, lookups / updateTime);
  return true;
}

// Both indexes are created before any row is added, so each append happens with both index files
// open.
bool appendWithTwoIndexes(const std::string& folder, std::uint32_t rows, bool sync) {
  DbfSettings settings;
  settings.syncWrites = sync;
  DbfEngine db(settings);
  std::string table = folder + "/append.dbf";
  if (!check(db.createTable(table, {{"K", 'C', 10}, {"V", 'C', 20}, {"TIMESTAMP", 'N', 10}}),
             "create") ||
      !check(db.createIndex(folder + "/AK", {"K", "K", "", false, false}), "index") ||
      !check(db.createIndex(folder + "/AV", {"V", "V", ".NOT. DELETED()", false, true}), "index")) {
    return false;
  }
  std::mt19937 rng(3);
  auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < rows; ++i) {
    // Keys are drawn with rng() % rows, so one key can repeat; field 3 takes the row number i.
    if (!check(db.appendStart(), "start") || !check(db.assignText(1, keyOf(rng() % rows)), "a") ||
        !check(db.assignText(2, "value " + std::to_string(rng())), "a") ||
        !check(db.assignLong(3, static_cast<long>(i)), "a") || !check(db.append(), "append")) {
      return false;
    }
  }
  // The final flush is included in the measured time.
  if (!check(db.flush(), "flush")) return false;
  double t = seconds(start);
  std::printf("append %u rows with two index files%s: %.2f s (%.0f rows/s)\n", rows,
              sync ? " (synced)" : "", t, rows / t);
  // Both index files, 0 and 1, are checked after timing, so verification cost is not counted.
  for (int f = 0; f < 2; ++f) {
    if (!check(db.verifyIndex(f), "verify")) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp/dbf_bench";
  std::error_code ec;
  // The folder is cleared first; errors land in `ec` and are ignored.
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  bool ok = true;
  // Because of &&, every run after the first failure is skipped.
  for (std::uint32_t rows : {10000u, 100000u, 1000000u}) {
    ok = ok && seekAndUpdate(folder, rows, false);
  }
  ok = ok && seekAndUpdate(folder, 100000u, true);
  ok = ok && appendWithTwoIndexes(folder, 100000u, false);
  ok = ok && appendWithTwoIndexes(folder, 2000u, true);
  // The folder is removed even after a failure; the exit code is then 1.
  std::filesystem::remove_all(folder, ec);
  return ok ? 0 : 1;
}
