// A mapping save cut by a power loss at every one of its mutating calls in
// turn (see tests/support/crash_loop.h): afterwards the mapping's name holds
// the previous mapping or the new one, complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mapping/mapping_text.h"
#include "tests/mapping/mapping_fixture.h"
#include "tests/support/crash_loop.h"
#include "tests/support/temp_folder.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A missing file gives an empty string, because the stream fails
// and nothing is read.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The old mapping is built from a one-field text and saved to SAVED. The new bytes are built in
// memory from the full text for the same path, and they must differ from the old ones so the check
// can tell old from new.
TEST(SavePowerLoss, TheMappingIsTheOldOrTheNewOneAtEveryCrashPoint) {
  test::TempFolder temp;
  const std::string folder = temp.file("MAPS");
  const std::string saved = temp.file("SAVED");
  const std::string mpr = folder + "/LAB.MPR";
  fs::create_directories(folder);
  MappingDiagnostics diag;
  ASSERT_TRUE(buildMappingFromText("[field A]\nroles = key\n", mpr, &diag)) << diag.text();
  const std::string before = slurp(mpr);
  fs::copy(folder, saved, fs::copy_options::recursive);
  std::string after;
  ASSERT_TRUE(testing::buildBytes(testing::kFullMappingText, &after, nullptr, mpr));
  ASSERT_NE(before, after);

  test::CrashLoop loop;
  loop.root = folder;
  // Before each run, the folder is put back to the old mapping, so every crash point starts from
  // the same files.
  loop.prepare = [&] {
    fs::remove_all(folder);
    fs::copy(saved, folder, fs::copy_options::recursive);
  };
  loop.work = [&] {
    MappingDiagnostics ignored;
    (void)buildMappingFromText(testing::kFullMappingText, mpr, &ignored);
  };
  // completed tells whether the save ran to its end. In that case only the new mapping is allowed.
  loop.check = [&](bool completed) {
    ASSERT_TRUE(fs::exists(mpr)) << "the mapping's name holds a mapping";
    const std::string now = slurp(mpr);
    if (completed) {
      EXPECT_EQ(now, after) << "a completed save was made durable";
    } else {
      EXPECT_TRUE(now == before || now == after) << "a mapping of " << now.size() << " bytes";
    }
  };
  // The count that runCrashLoop returns must be above 3.
  EXPECT_GT(test::runCrashLoop(loop), 3);
}

}  // namespace
}  // namespace morv
