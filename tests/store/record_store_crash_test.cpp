// An engine killed (SIGKILL) at random points while it adds and updates rows
// through the record store, the way the run loop does (key table, lookup,
// new row under the append lock, commit, flush).  After every kill the table
// is opened again through the record store: the header count agrees with
// the file's size, no key has two rows, every memo belongs to its row, and
// both index files hold exactly the table's rows as an independent reader
// sees them.  Index files that disagreed before the open must have been
// found, rebuilt and logged by it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/store/dbf/dbf_engine.h"
#include "tests/support/dbf_mdx_walker.h"
#include "tests/support/record_store_fixture.h"

namespace morv {
namespace {

// PID (key) C 10 at record byte 1, NAME C 20, ORD (index) C 6 at byte 31,
// NOTE memo; then the four added columns.
constexpr char kFields[] =
    "[field PID]\nlength = 10\nroles = key\n"
    "[field NAME]\nlength = 20\n"
    "[field ORD]\nlength = 6\nroles = index\n"
    "[field NOTE]\nlength = 300\n";
constexpr std::size_t kPidAt = 1, kPidWidth = 10, kOrdAt = 31, kOrdWidth = 6;
// Most inputs name one of a few keys (updates); one in eight names a key
// that is most likely new (appends).
constexpr unsigned kOldKeys = 300, kNewKeys = 1000000;

using Pairs = std::vector<std::pair<std::string, std::uint32_t>>;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(b[at + std::size_t(i)]);
  return v;
}

// The table as its header describes it, read straight from the bytes.
struct RawTable {
  std::uint32_t count = 0;
  std::size_t header = 0, record = 0, size = 0;
  Pairs pid, ord;  // (column bytes, row) of every counted row
};

RawTable readRaw(const std::string& path) {
  RawTable t;
  const std::string b = readBytes(path);
  if (b.size() < 32) return t;
  t.size = b.size();
  t.count = le(b, 4, 4);
  t.header = le(b, 8, 2);
  t.record = le(b, 10, 2);
  for (std::uint32_t r = 1; r <= t.count; ++r) {
    const std::size_t at = t.header + (r - 1) * t.record;
    if (at + t.record > b.size()) break;
    t.pid.emplace_back(b.substr(at + kPidAt, kPidWidth), r);
    t.ord.emplace_back(b.substr(at + kOrdAt, kOrdWidth), r);
  }
  std::sort(t.pid.begin(), t.pid.end());
  std::sort(t.ord.begin(), t.ord.end());
  return t;
}

// Entries of an index file's one tag, sorted; `problem` gets the walker's
// complaint about the tree.
Pairs indexPairs(const std::string& path, std::string* problem) {
  Pairs out;
  auto tags = test::walkMdx(path);
  if (tags.size() != 1) {
    *problem = "cannot walk " + path;
    return out;
  }
  *problem = tags[0].problem;
  for (const auto& e : tags[0].entries) out.emplace_back(e.key, e.recno);
  std::sort(out.begin(), out.end());
  return out;
}

// The engine's loop of lookups, new rows and updates (never returns).
[[noreturn]] void engineLoop(const std::string& mappingPath, const std::string& folder,
                             unsigned seed) {
  std::mt19937 rng(seed);
  RunSettings settings;
  EngineLog log(folder);
  MappingContext ctx;
  ctx.mappingPath = mappingPath;
  LoadMappingHeader(ctx, mappingPath);
  BuildFieldTable(ctx);
  RecordStore store;
  store.setSyncWrites(false);  // a killed process loses nothing the system already has
  if (store.openTable(mappingPath, settings, log) != StoreResult::kOk) _exit(2);
  for (;;) {
    const std::string key = rng() % 8 ? "K" + std::to_string(rng() % kOldKeys)
                                      : "N" + std::to_string(rng() % kNewKeys);
    if (store.loadKeyTable(mappingPath, ctx) != StoreResult::kOk) _exit(7);
    store.keys().capture("PID", key);
    const LookupOutcome o = store.findRecord(ctx, "in", 0);
    const bool added = o == LookupOutcome::kNotFound;
    if (added) {
      if (store.startNewRow() != StoreResult::kOk) _exit(3);
      if (store.writeFieldByNumber(1, key) != StoreResult::kOk) _exit(8);
      if (store.writeFieldByNumber(2, "NAME OF " + key) != StoreResult::kOk) _exit(8);
    } else if (o != LookupOutcome::kFound) {
      _exit(4);
    }
    if (store.writeFieldByNumber(3, std::to_string(rng() % 1000)) != StoreResult::kOk) _exit(8);
    if (store.writeFieldByNumber(4, key + ":" + std::string(rng() % 1500, 'm')) != StoreResult::kOk) {
      _exit(8);
    }
    if (store.bumpHoldFlag() == 0) _exit(9);
    if (store.stampTime() != StoreResult::kOk) _exit(9);
    if ((added ? store.commitNewRow(log) : store.noteUpdate(log)) != StoreResult::kOk) _exit(5);
    if (store.flush() != StoreResult::kOk) _exit(6);
    store.endInput();
  }
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST(RecordStoreCrash, KilledEngineLeavesATableThatOpensSound) {
  test::StoreFixture fx(kFields);
  ASSERT_TRUE(fx.open());
  fx.store.close();
  const std::string pidIndex = fx.dir.file("DB/PID.MDX");
  const std::string ordIndex = fx.dir.file("DB/ORD.MDX");

  std::mt19937 rng(4242);
  const auto start = std::chrono::steady_clock::now();
  int kills = 0, disagreements = 0;
  while (kills < 300 && std::chrono::steady_clock::now() - start < std::chrono::seconds(12)) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) engineLoop(fx.mappingPath, fx.dir.path(), rng());
    usleep(1000 + rng() % 16000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the engine ended by itself: " << WEXITSTATUS(status);
    ++kills;
    SCOPED_TRACE("kill " + std::to_string(kills));

    // What the killed engine left, before anyone repairs it.
    const RawTable before = readRaw(fx.tablePath);
    std::string problem;
    const bool agreed = indexPairs(pidIndex, &problem) == before.pid && problem.empty() &&
                        indexPairs(ordIndex, &problem) == before.ord && problem.empty();
    const int rebuiltBefore = countOf(fx.logText(), " rebuilt");

    ASSERT_EQ(fx.store.openTable(fx.mappingPath, fx.settings, fx.log), StoreResult::kOk) << fx.logText();
    const RawTable after = readRaw(fx.tablePath);
    ASSERT_EQ(after.pid.size(), after.count);
    EXPECT_EQ(after.size, after.header + after.count * after.record + 1)
        << "the header count agrees with the size, the end marker follows the rows";
    for (const auto& [index, expected] : {std::pair{pidIndex, after.pid}, {ordIndex, after.ord}}) {
      EXPECT_EQ(indexPairs(index, &problem), expected) << index;
      EXPECT_EQ(problem, "") << index;
    }
    if (!agreed) {
      ++disagreements;
      EXPECT_GT(countOf(fx.logText(), " rebuilt"), rebuiltBefore)
          << "an index that disagreed with the table was not rebuilt and logged";
    }
    std::set<std::string> keys;
    for (const auto& [key, row] : after.pid) {
      EXPECT_TRUE(keys.insert(key).second) << "key " << key << " has two rows";
    }
    // Every memo is there and belongs to its row.
    dbf::DbfEngine reader;
    ASSERT_TRUE(reader.openTable(fx.tablePath, /*readOnly=*/true).isOk());
    for (dbf::DbfStatus s = reader.top(); s.isOk(); s = reader.skip(1)) {
      std::string key, memo;
      ASSERT_TRUE(reader.readField(1, &key).isOk());
      ASSERT_TRUE(reader.readField(4, &memo).isOk()) << "row " << reader.recordNumber();
      key.erase(key.find_last_not_of(' ') + 1);
      EXPECT_EQ(memo.rfind(key + ":", 0), 0u) << "row " << reader.recordNumber();
    }
    fx.store.close();
    if (HasFailure()) return;
  }
  const RawTable last = readRaw(fx.tablePath);
  std::printf("%d kills, %d left indexes that disagreed (all rebuilt), %u rows\n", kills,
              disagreements, last.count);
  RecordProperty("kills", kills);
  RecordProperty("disagreements", disagreements);
  EXPECT_GE(kills, 50);
  EXPECT_GT(last.count, 100u) << "the engine got work done between the kills";
}

}  // namespace
}  // namespace morv
