// With synced writes, the steps of a commit reach the disk in the order that
// crash safety needs, with one sync between steps and no more: the test runs
// a few commits under strace and checks the order of the writes and syncs
// the system saw (memo before the row pointing to it, record before the
// header count, index mark before entries, entries before the mark is
// cleared, the row journal before a row is rewritten in place), and how
// many syncs each commit made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/store/dbf/dbf_engine.h"
#include "tests/support/temp_folder.h"

namespace morv::dbf {
namespace {

constexpr char kFolderVariable[] = "MORV_SYNC_ORDER_FOLDER";
constexpr std::int64_t kMarkOffset = 47;  // update mark in an index file's header
constexpr std::int64_t kCountOffset = 1;  // date and record count in the table header

// A sync of a file named SENTINEL_<name> separates the steps in the trace.
void sentinel(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/SENTINEL_" + name;
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::fsync(fd);
  ::close(fd);
}

// The traced program: a table with a memo column and two index files, one
// whose filter the rows never pass; an append, an update that changes no
// key and one that does.
TEST(DbfSyncOrder, DISABLED_TracedCommits) {
  const char* folder = std::getenv(kFolderVariable);
  ASSERT_NE(folder, nullptr);
  const std::string dir = folder;
  DbfEngine db;  // synced writes, the default
  ASSERT_TRUE(db.createTable(dir + "/T.dbf", {{"K", 'C', 8}, {"NOTE", 'M', 10}}).isOk());
  ASSERT_TRUE(db.createIndex(dir + "/KA", {"KA", "K", "", false, false}).isOk());
  ASSERT_TRUE(db.createIndex(dir + "/KB", {"KB", "K", "K = 'X'", false, false}).isOk());
  sentinel(dir, "APPEND");
  ASSERT_TRUE(db.appendStart().isOk());
  ASSERT_TRUE(db.assignText(1, "ROW1").isOk());
  ASSERT_TRUE(db.assignMemo(2, "first note").isOk());
  ASSERT_TRUE(db.append().isOk());
  sentinel(dir, "SAMEKEY");
  ASSERT_TRUE(db.assignMemo(2, "second note").isOk());
  ASSERT_TRUE(db.flush().isOk());
  sentinel(dir, "NEWKEY");
  ASSERT_TRUE(db.assignText(1, "ROW2").isOk());
  ASSERT_TRUE(db.flush().isOk());
  sentinel(dir, "END");
}

struct Event {
  bool sync = false;  // fsync; otherwise pwrite64
  std::string file;   // name without folder
  std::string data;   // first bytes written, as strace shows them
  std::int64_t size = 0, offset = 0;
};

// Lines of `strace -y -s 2` such as
//   123 pwrite64(5</tmp/x/KA.mdx>, "\1", 1, 47) = 1
//   123 fsync(4</tmp/x/T.dbf>) = 0
std::vector<Event> parseTrace(const std::string& path) {
  std::vector<Event> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    Event e;
    std::size_t at = line.find("pwrite64(");
    e.sync = at == std::string::npos;
    if (e.sync) at = line.find("fsync(");
    const std::size_t open = at == std::string::npos ? at : line.find('<', at);
    const std::size_t close = open == std::string::npos ? open : line.find('>', open);
    if (close == std::string::npos) continue;
    const std::string file = line.substr(open + 1, close - open - 1);
    e.file = file.substr(file.rfind('/') + 1);
    if (!e.sync) {
      std::size_t q = line.find('"', close);
      if (q == std::string::npos) continue;
      std::size_t end = q + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.size()) continue;
      e.data = line.substr(q + 1, end - q - 1);
      const std::size_t numbers = line.find(", ", end);
      long long size = 0, offset = 0;
      if (numbers == std::string::npos ||
          std::sscanf(line.c_str() + numbers + 2, "%lld, %lld", &size, &offset) != 2) {
        continue;
      }
      e.size = size;
      e.offset = offset;
    }
    events.push_back(e);
  }
  return events;
}

// The events between two sentinels.
std::vector<Event> step(const std::vector<Event>& all, const std::string& from,
                        const std::string& to) {
  std::vector<Event> out;
  bool inside = false;
  for (const Event& e : all) {
    if (e.sync && e.file == "SENTINEL_" + from) inside = true;
    else if (e.sync && e.file == "SENTINEL_" + to) break;
    else if (inside) out.push_back(e);
  }
  return out;
}

// Positions of the events that match; -1 stands for "none".
template <typename Pred>
int firstOf(const std::vector<Event>& ev, Pred pred) {
  for (std::size_t i = 0; i < ev.size(); ++i) {
    if (pred(ev[i])) return static_cast<int>(i);
  }
  return -1;
}
template <typename Pred>
int lastOf(const std::vector<Event>& ev, Pred pred) {
  for (std::size_t i = ev.size(); i-- > 0;) {
    if (pred(ev[i])) return static_cast<int>(i);
  }
  return -1;
}

auto writeTo(const std::string& file) {
  return [file](const Event& e) { return !e.sync && e.file == file; };
}
auto syncOf(const std::string& file) {
  return [file](const Event& e) { return e.sync && e.file == file; };
}
auto markOf(const std::string& file, bool set) {
  return [file, set](const Event& e) {
    return !e.sync && e.file == file && e.offset == kMarkOffset && e.data == (set ? "\\1" : "\\0");
  };
}
auto entriesOf(const std::string& file) {  // tree pages lie past the header blocks
  return [file](const Event& e) { return !e.sync && e.file == file && e.offset >= 1024; };
}
auto recordOf(std::int64_t headerLength) {
  return [headerLength](const Event& e) {
    return !e.sync && e.file == "T.dbf" && e.offset >= headerLength;
  };
}
auto countWrite() {
  return [](const Event& e) { return !e.sync && e.file == "T.dbf" && e.offset == kCountOffset; };
}
int syncs(const std::vector<Event>& ev) {
  int n = 0;
  for (const Event& e : ev) n += e.sync ? 1 : 0;
  return n;
}

// a happens (first) before b, both present.
#define EXPECT_BEFORE(a, b)    \
  do {                         \
    EXPECT_GE((a), 0) << #a;   \
    EXPECT_GE((b), 0) << #b;   \
    EXPECT_LT((a), (b)) << #a " before " #b; \
  } while (0)

TEST(DbfSyncOrder, CommitStepsReachTheDiskInOrder) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  test::TempFolder dir;
  const std::string trace = dir.file("trace.txt");
  ::setenv(kFolderVariable, dir.path().c_str(), 1);
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The leak checker of sanitizer builds cannot run under a tracer.
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -y -s 2 -e trace=pwrite64,fsync -o '" + trace + "' '" + self +
      "' --gtest_also_run_disabled_tests "
      "--gtest_filter=DbfSyncOrder.DISABLED_TracedCommits > '" + dir.file("out.txt") + "' 2>&1";
  const int rc = std::system(command.c_str());
  ::unsetenv(kFolderVariable);
  ASSERT_EQ(rc, 0) << dir.read("out.txt");
  const std::vector<Event> all = parseTrace(trace);
  const std::int64_t header = 32 + 2 * 32 + 1;

  {
    SCOPED_TRACE("append");
    const auto ev = step(all, "APPEND", "SAMEKEY");
    const int record = firstOf(ev, recordOf(header));
    EXPECT_BEFORE(lastOf(ev, writeTo("T.dbt")), firstOf(ev, syncOf("T.dbt")));
    EXPECT_BEFORE(firstOf(ev, syncOf("T.dbt")), record);
    EXPECT_BEFORE(record, firstOf(ev, syncOf("T.dbf")));
    EXPECT_BEFORE(firstOf(ev, syncOf("T.dbf")), firstOf(ev, countWrite()));
    EXPECT_BEFORE(firstOf(ev, markOf("KA.mdx", true)), firstOf(ev, syncOf("KA.mdx")));
    EXPECT_BEFORE(firstOf(ev, syncOf("KA.mdx")), firstOf(ev, entriesOf("KA.mdx")));
    // An open takes in an uncounted record: the mark must be on the disk first.
    EXPECT_BEFORE(firstOf(ev, syncOf("KA.mdx")), record);
    EXPECT_BEFORE(lastOf(ev, entriesOf("KA.mdx")), lastOf(ev, syncOf("KA.mdx")));
    EXPECT_BEFORE(lastOf(ev, syncOf("KA.mdx")), lastOf(ev, markOf("KA.mdx", false)));
    EXPECT_EQ(firstOf(ev, writeTo("T.dbj")), -1) << "an append needs no journal";
    EXPECT_EQ(firstOf(ev, [](const Event& e) { return e.file == "KB.mdx"; }), -1)
        << "an index file whose filter keeps the row out is left alone";
    EXPECT_EQ(syncs(ev), 4) << "memo, table, index mark, index entries";
  }
  {
    SCOPED_TRACE("update, same key");
    const auto ev = step(all, "SAMEKEY", "NEWKEY");
    EXPECT_BEFORE(lastOf(ev, writeTo("T.dbt")), firstOf(ev, syncOf("T.dbt")));
    EXPECT_BEFORE(firstOf(ev, syncOf("T.dbt")), firstOf(ev, recordOf(header)));
    EXPECT_BEFORE(firstOf(ev, writeTo("T.dbj")), firstOf(ev, syncOf("T.dbj")));
    EXPECT_BEFORE(firstOf(ev, syncOf("T.dbj")), firstOf(ev, recordOf(header)));
    EXPECT_BEFORE(firstOf(ev, recordOf(header)), firstOf(ev, syncOf("T.dbf")));
    EXPECT_EQ(firstOf(ev, [](const Event& e) { return e.file.find(".mdx") != std::string::npos; }),
              -1);
    EXPECT_EQ(syncs(ev), 4) << "memo, journal, the new journal's folder, table";
  }
  {
    SCOPED_TRACE("update, new key");
    const auto ev = step(all, "NEWKEY", "END");
    EXPECT_BEFORE(firstOf(ev, markOf("KA.mdx", true)), firstOf(ev, syncOf("KA.mdx")));
    EXPECT_BEFORE(firstOf(ev, syncOf("KA.mdx")), firstOf(ev, recordOf(header)));
    EXPECT_BEFORE(firstOf(ev, syncOf("T.dbj")), firstOf(ev, recordOf(header)));
    EXPECT_BEFORE(lastOf(ev, entriesOf("KA.mdx")), lastOf(ev, syncOf("KA.mdx")));
    EXPECT_BEFORE(firstOf(ev, recordOf(header)), firstOf(ev, syncOf("T.dbf")));
    EXPECT_BEFORE(lastOf(ev, syncOf("KA.mdx")), lastOf(ev, markOf("KA.mdx", false)));
    EXPECT_EQ(syncs(ev), 4) << "index mark, journal, table, index entries";
  }
}

}  // namespace
}  // namespace morv::dbf
