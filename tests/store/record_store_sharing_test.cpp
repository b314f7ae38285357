// Two engines (processes) writing one interface database at the same time:
// no row is lost, no key is added twice, no update is overwritten, and the
// table and its index stay sound for other readers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>

#include "tests/support/dbf_mdx_walker.h"
#include "tests/support/record_store_fixture.h"

namespace morv {
namespace {

constexpr int kOwnRows = 30;     // rows each engine adds under its own keys
constexpr int kCommonRows = 60;  // keys both engines add, at the same moment
constexpr int kBumps = 30;       // HOLDFLAG bumps of one shared row per engine

// One engine's work; returns 0 when every step did what it should.
int engineWork(const std::string& mappingPath, int id, int startSignal) {
  RunSettings settings;
  EngineLog log;
  MappingContext ctx;
  ctx.mappingPath = mappingPath;
  LoadMappingHeader(ctx, mappingPath);
  BuildFieldTable(ctx);
  RecordStore store;
  if (store.openTable(mappingPath, settings, log) != StoreResult::kOk) return 10;
  char go = 0;
  if (read(startSignal, &go, 1) != 1) return 11;  // both engines start together
  auto put = [&](const std::string& key, bool bump) {
    if (store.loadKeyTable(mappingPath, ctx) != StoreResult::kOk) return false;
    store.keys().capture("PID", key);
    LookupOutcome o = store.findRecord(ctx, "in", 0);
    if (o == LookupOutcome::kNotFound) {
      if (store.startNewRow() != StoreResult::kOk) return false;
      if (store.writeFieldByNumber(1, key) != StoreResult::kOk) return false;
      if (store.writeFieldByNumber(2, "E" + std::to_string(id)) != StoreResult::kOk) return false;
    }
    if (bump && store.bumpHoldFlag() == 0) return false;
    if (store.stampTime() != StoreResult::kOk) return false;
    if (o == LookupOutcome::kNotFound && store.commitNewRow(log) != StoreResult::kOk) return false;
    if (store.flush() != StoreResult::kOk) return false;
    store.endInput();
    return true;
  };
  for (int i = 0; i < kCommonRows; ++i) {
    if (!put("C" + std::to_string(i), false)) return 2;
  }
  for (int i = 0; i < std::max(kOwnRows, kBumps); ++i) {
    if (i < kOwnRows && !put("E" + std::to_string(id) + "-" + std::to_string(i), false)) return 1;
    if (i < kBumps && !put("SHARED", true)) return 3;
  }
  store.close();
  return 0;
}

TEST(RecordStoreSharing, TwoEnginesLoseNothing) {
  test::StoreFixture fx("[field PID]\nlength = 10\nroles = key\n[field BY]\nlength = 4\n");
  ASSERT_TRUE(fx.open());
  fx.put({{"PID", "SHARED"}}, {{1, "SHARED"}});
  fx.store.close();

  int signal[2];
  ASSERT_EQ(pipe(signal), 0);
  std::vector<pid_t> children;
  for (int id = 1; id <= 2; ++id) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(engineWork(fx.mappingPath, id, signal[0]));
    children.push_back(pid);
  }
  usleep(200000);
  ASSERT_EQ(write(signal[1], "gg", 2), 2);
  close(signal[0]);
  close(signal[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "engine status " << status;
  }

  auto lines = test::readWithDbfread(fx.tablePath);
  ASSERT_FALSE(lines.empty());
  std::map<std::string, int> perKey;
  std::string shared;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("live|", 0), 0u) << lines[i];
    const std::size_t p = lines[i].find("PID='");
    ASSERT_NE(p, std::string::npos) << lines[i];
    const std::string key = lines[i].substr(p + 5, lines[i].find('\'', p + 5) - p - 5);
    ++perKey[key];
    if (key == "SHARED") shared = lines[i];
  }
  EXPECT_EQ(perKey.size(), std::size_t(1 + 2 * kOwnRows + kCommonRows));
  for (const auto& [key, count] : perKey) EXPECT_EQ(count, 1) << key;
  EXPECT_NE(shared.find("HOLDFLAG='" + std::to_string(2 * kBumps) + "'"), std::string::npos)
      << shared;

  auto tags = test::walkMdx(fx.dir.file("DB/PID.MDX"));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].problem, "");
  EXPECT_EQ(tags[0].entries.size(), lines.size() - 1);
  // The engine's own check agrees with the table.
  ASSERT_EQ(fx.store.openTable(fx.mappingPath, fx.settings, fx.log), StoreResult::kOk);
  EXPECT_EQ(fx.logText().find("Cannot open"), std::string::npos) << fx.logText();
}

// A key being added by one engine is found by the other, which waits for the
// new row instead of adding the key a second time.
TEST(RecordStoreSharing, KeyBeingAddedIsNotAddedTwice) {
  test::StoreFixture first("[field PID]\nlength = 10\nroles = key\n");
  ASSERT_TRUE(first.open());
  RecordStore second;
  ASSERT_EQ(second.openTable(first.mappingPath, first.settings, first.log), StoreResult::kOk);

  ASSERT_EQ(first.find({{"PID", "NEW1"}}), LookupOutcome::kNotFound);
  std::atomic<bool> done{false};
  LookupOutcome seen = LookupOutcome::kKeyEmpty;
  std::thread other([&] {
    MappingContext ctx;
    ctx.mappingPath = first.mappingPath;
    LoadMappingHeader(ctx, first.mappingPath);
    BuildFieldTable(ctx);
    EXPECT_EQ(second.loadKeyTable(first.mappingPath, ctx), StoreResult::kOk);
    second.keys().capture("PID", "NEW1");
    seen = second.findRecord(ctx, "in", 0);
    second.endInput();
    done = true;
  });
  usleep(300000);
  EXPECT_FALSE(done) << "the second lookup waits while the key is being added";
  ASSERT_EQ(first.store.startNewRow(), StoreResult::kOk);
  EXPECT_EQ(first.store.writeFieldByNumber(1, "NEW1"), StoreResult::kOk);
  EXPECT_EQ(first.store.commitNewRow(first.log), StoreResult::kOk);
  first.store.endInput();
  other.join();
  EXPECT_EQ(seen, LookupOutcome::kFound);
}

// An engine that found the table missing at start-up, while another engine
// made it in the meantime and added a row, keeps that table and its row.
TEST(RecordStoreSharing, TableMadeMeanwhileIsKept) {
  test::StoreFixture fx("[field PID]\nlength = 10\nroles = key\n");
  ASSERT_TRUE(fx.open());
  fx.put({{"PID", "FIRST"}}, {{1, "FIRST"}});
  RecordStore late;
  EXPECT_EQ(late.createTable(fx.mappingPath, fx.settings, fx.log), StoreResult::kOk);
  ASSERT_EQ(late.openTable(fx.mappingPath, fx.settings, fx.log), StoreResult::kOk);
  ASSERT_EQ(fx.find({{"PID", "FIRST"}}), LookupOutcome::kFound);
  auto lines = test::readWithDbfread(fx.tablePath);
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace morv
