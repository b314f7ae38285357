// The file seam: every platform call reaches the file system through the
// current Env (a failing double makes each of them fail, and the default
// comes back when the double goes), and the two doubles of tests/support
// behave as their tests rely on: FaultEnv fails exactly the chosen call,
// CrashEnv leaves exactly what was made durable.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file.h"
#include "tests/support/crash_env.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_folder.h"

namespace morv {
namespace {

namespace pf = platform;
using test::CrashEnv;
using test::FaultEnv;
using test::FaultKind;
using test::FaultPlan;
using test::PowerLoss;

// Passing sync=true makes writeWholeFile reach the file sync as well, which the sync case and the
// crash cases need.
pf::Status writeSynced(const std::string& path, const std::string& data) {
  return pf::writeWholeFile(path, data, /*sync=*/true);
}

// A call paired with the FaultKind that must make it fail.
struct SeamCase {
  const char* what;
  FaultKind kind;
  std::function<pf::Status(const test::TempFolder&)> call;
};

// Each case runs in a fresh folder holding A ("old"). The plan fails the first call of the case's
// kind with EACCES, which must come back as kAccessDenied. Leaving the ScopedEnv's block puts
// posixEnv back, and the same call must then succeed. Both copy cases must fire, so copyFile
// reaches an open and a rename.
TEST(EnvSeam, EveryFileCallGoesThroughTheCurrentEnv) {
  const std::vector<SeamCase> cases = {
      {"open", FaultKind::kOpen,
       [](const test::TempFolder& t) { return pf::writeWholeFile(t.file("NEW"), "x"); }},
      {"read", FaultKind::kRead,
       [](const test::TempFolder& t) {
         std::string s;
         return pf::readWholeFile(t.file("A"), &s);
       }},
      {"write", FaultKind::kWrite,
       [](const test::TempFolder& t) { return pf::writeWholeFile(t.file("A"), "new"); }},
      {"sync", FaultKind::kSync,
       [](const test::TempFolder& t) { return writeSynced(t.file("A"), "new"); }},
      {"sync folder", FaultKind::kSync,
       [](const test::TempFolder& t) { return pf::syncFolder(t.path()); }},
      {"move", FaultKind::kRename,
       [](const test::TempFolder& t) { return pf::moveFile(t.file("A"), t.file("B")); }},
      {"replace", FaultKind::kRename,
       [](const test::TempFolder& t) { return pf::replaceFile(t.file("A"), t.file("B")); }},
      {"copy", FaultKind::kOpen,
       [](const test::TempFolder& t) { return pf::copyFile(t.file("A"), t.file("B"), true); }},
      {"copy's rename", FaultKind::kRename,
       [](const test::TempFolder& t) { return pf::copyFile(t.file("A"), t.file("B"), true); }},
      {"delete", FaultKind::kUnlink,
       [](const test::TempFolder& t) { return pf::deleteFile(t.file("A")); }},
      {"create folder", FaultKind::kCreateFolder,
       [](const test::TempFolder& t) { return pf::createFolder(t.file("SUB")); }},
      {"create folders", FaultKind::kCreateFolder,
       [](const test::TempFolder& t) { return pf::createFolders(t.file("X/Y")); }},
      {"lock", FaultKind::kLock,
       [](const test::TempFolder& t) {
         pf::File f;
         pf::Status s = pf::File::open(t.file("A"), pf::Access::kReadWrite, pf::Share::kReadWrite,
                                       pf::Disposition::kOpenExisting, &f);
         // When open fails, its status is returned; otherwise the lock's.
         return s ? f.lockRange(0, 1, true, false) : s;
       }},
  };
  for (const SeamCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder temp;
    temp.write("A", "old");
    {
      // Fields as the next test uses them: the kind, which call of that kind fails (here the
      // first), the errno, and whether later calls of that kind fail too.
      FaultEnv env(pf::posixEnv(), FaultPlan{c.kind, 1, EACCES, true});
      pf::ScopedEnv scoped(env);
      const pf::Status s = c.call(temp);
      EXPECT_FALSE(s.isOk());
      EXPECT_EQ(s.code(), pf::StatusCode::kAccessDenied) << s.toString();
      // fired shows the failure came from the double and not from the file system.
      EXPECT_TRUE(env.fired());
    }
    EXPECT_EQ(&pf::currentEnv(), &pf::posixEnv());
    EXPECT_TRUE(c.call(temp).isOk()) << "the real Env is back";
  }
}

// With the plan on the second write, a one-time fault fails write 2 only, and a persistent one
// fails writes 2, 3 and 4. Calls are counted whether or not they fail: each writeWholeFile is one
// open and one write, four of each.
TEST(EnvSeam, FaultEnvFailsOnlyTheChosenCallOnceOrFromThenOn) {
  struct Case {
    bool persistent;
    std::vector<bool> okExpected;  // four writes in a row
  };
  for (const Case& c : {Case{false, {true, false, true, true}},
                        Case{true, {true, false, false, false}}}) {
    test::TempFolder temp;
    FaultEnv env(pf::posixEnv(), FaultPlan{FaultKind::kWrite, 2, ENOSPC, c.persistent});
    pf::ScopedEnv scoped(env);
    for (std::size_t i = 0; i < c.okExpected.size(); ++i) {
      const pf::Status s = pf::writeWholeFile(temp.file("F" + std::to_string(i)), "data");
      EXPECT_EQ(s.isOk(), c.okExpected[i]) << "write " << i + 1 << " " << s.toString();
    }
    EXPECT_EQ(env.calls(FaultKind::kWrite), 4);
    EXPECT_EQ(env.calls(FaultKind::kOpen), 4);
  }
}

TEST(EnvSeam, FaultEnvLeavesPathsOutsideItsRootAlone) {
  test::TempFolder inside, outside;
  // The third argument limits the plan to paths under inside.
  FaultEnv env(pf::posixEnv(), FaultPlan{FaultKind::kOpen, 1, EIO, true}, inside.path());
  pf::ScopedEnv scoped(env);
  EXPECT_TRUE(pf::writeWholeFile(outside.file("A"), "x").isOk());
  EXPECT_FALSE(pf::writeWholeFile(inside.file("A"), "x").isOk());
  // One open counted: calls outside the root are neither failed nor counted.
  EXPECT_EQ(env.calls(FaultKind::kOpen), 1);
}

// Each case runs under a CrashEnv installed over a folder holding OLD
// ("old") and, after a power loss at the end, lists what survived.
struct LossCase {
  const char* what;
  std::function<void(const test::TempFolder&)> steps;
  PowerLoss mode;
  // Whether an unlink that no folder sync followed is kept by the power loss.
  bool unlinksSurvive;
  std::vector<std::string> survivors;  // "NAME=content", sorted
};

// The steps show what counts as durable. A new file synced without its folder is lost, and so is a
// replace without a folder sync. Bytes written to OLD without a sync are dropped, or torn to a
// prefix ("oXX") under kTearPrefix.
TEST(CrashEnvTest, LeavesOnlyWhatWasMadeDurable) {
  const auto writeOld = [](const test::TempFolder& t) {
    pf::File f;
    ASSERT_TRUE(pf::File::open(t.file("OLD"), pf::Access::kReadWrite, pf::Share::kReadWrite,
                               pf::Disposition::kOpenExisting, &f)
                    .isOk());
    ASSERT_TRUE(f.writeAt(1, "XXXX", 4).isOk());
  };
  const auto newSynced = [](const test::TempFolder& t) {
    ASSERT_TRUE(writeSynced(t.file("NEW"), "new").isOk());
  };
  const auto newPublished = [&](const test::TempFolder& t) {
    newSynced(t);
    ASSERT_TRUE(pf::syncFolder(t.path()).isOk());
  };
  const auto replaced = [](const test::TempFolder& t) {
    ASSERT_TRUE(writeSynced(t.file("TMP"), "fresh").isOk());
    ASSERT_TRUE(pf::replaceFile(t.file("TMP"), t.file("OLD")).isOk());
  };
  const auto deleted = [](const test::TempFolder& t) {
    ASSERT_TRUE(pf::deleteFile(t.file("OLD")).isOk());
  };
  const std::vector<LossCase> cases = {
      {"nothing done", [](const test::TempFolder&) {}, PowerLoss::kDrop, false, {"OLD=old"}},
      {"a new file synced, its folder not", newSynced, PowerLoss::kDrop, false, {"OLD=old"}},
      {"a new file and its folder synced", newPublished, PowerLoss::kDrop, false,
       {"NEW=new", "OLD=old"}},
      {"unsynced bytes dropped", writeOld, PowerLoss::kDrop, false, {"OLD=old"}},
      {"unsynced bytes torn to a prefix", writeOld, PowerLoss::kTearPrefix, false,
       {"OLD=oXX"}},
      {"a replace without a folder sync", replaced, PowerLoss::kDrop, false, {"OLD=old"}},
      {"a replace with a folder sync",
       [&](const test::TempFolder& t) {
         replaced(t);
         ASSERT_TRUE(pf::syncFolder(t.path()).isOk());
       },
       PowerLoss::kDrop, false, {"OLD=fresh"}},
      {"an unsynced unlink lost", deleted, PowerLoss::kDrop, false, {"OLD=old"}},
      {"an unsynced unlink kept", deleted, PowerLoss::kDrop, true, {}},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder temp;
    temp.write("OLD", "old");
    CrashEnv env(pf::posixEnv(), temp.path(), 0);
    {
      pf::ScopedEnv scoped(env);
      c.steps(temp);
    }
    std::string problem;
    ASSERT_TRUE(env.applyPowerLoss(c.mode, c.unlinksSurvive, &problem)) << problem;
    std::vector<pf::FindEntry> found;
    ASSERT_TRUE(pf::findFiles(temp.file("*"), &found).isOk());
    std::vector<std::string> survivors;
    for (const pf::FindEntry& e : found) survivors.push_back(e.name + "=" + temp.read(e.name));
    EXPECT_EQ(survivors, c.survivors);
  }
}

// The unsynced write covers bytes 100 to 1099. Bytes 100 to 1023, before the last sector, land as
// 'b'. Bytes 1024 to 1099 become garbage, and the bytes outside the write keep their 'a'.
TEST(CrashEnvTest, TornGarbageSpoilsTheLastSectorOfTheUnsyncedPart) {
  test::TempFolder temp;
  temp.write("F", std::string(2048, 'a'));
  CrashEnv env(pf::posixEnv(), temp.path(), 0);
  {
    pf::ScopedEnv scoped(env);
    pf::File f;
    ASSERT_TRUE(pf::File::open(temp.file("F"), pf::Access::kReadWrite, pf::Share::kReadWrite,
                               pf::Disposition::kOpenExisting, &f)
                    .isOk());
    ASSERT_TRUE(f.writeAt(100, std::string(1000, 'b').data(), 1000).isOk());
  }
  std::string problem;
  ASSERT_TRUE(env.applyPowerLoss(PowerLoss::kTearGarbage, false, &problem)) << problem;
  const std::string after = temp.read("F");
  ASSERT_EQ(after.size(), 2048u);
  EXPECT_EQ(after.substr(0, 100), std::string(100, 'a'));
  EXPECT_EQ(after.substr(100, 924), std::string(924, 'b')) << "sectors before the last one land";
  EXPECT_NE(after.substr(1024, 76), std::string(76, 'b')) << "the last sector is garbage";
  EXPECT_EQ(after.substr(1100), std::string(948, 'a'));
}

// Call 1 creates A and call 2, the write, fails with kIoError and is named as the crash point.
// Every call after it fails as well: fileExists reports false, and syncFolder returns kIoError.
TEST(CrashEnvTest, TheCrashPointAndEveryLaterCallFail) {
  test::TempFolder temp;
  CrashEnv env(pf::posixEnv(), temp.path(), 2);  // create, then the write
  pf::ScopedEnv scoped(env);
  const pf::Status s = writeSynced(temp.file("A"), "data");
  EXPECT_EQ(s.code(), pf::StatusCode::kIoError) << s.toString();
  EXPECT_TRUE(env.crashed());
  EXPECT_EQ(env.crashPoint(), "write " + temp.file("A"));
  EXPECT_FALSE(pf::fileExists(temp.file("A"))) << "even a query fails once stopped";
  EXPECT_EQ(pf::syncFolder(temp.path()).code(), pf::StatusCode::kIoError);
}

}  // namespace
}  // namespace morv
