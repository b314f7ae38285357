// The case-insensitive name index of folders: names are found in any case
// whether they were made through the layer or by another program, and the
// layer's own creates, renames and deletes keep the index right.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/temp_folder.h"

namespace morv::platform {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

void touchOutside(const std::string& path) { std::ofstream(path) << "x"; }

std::string nameOnDisk(const std::string& path) { return fs::path(resolvePath(path)).filename(); }

TEST(FolderIndex, LayerChangesKeepTheIndexRight) {
  TempFolder dir;
  const std::string d = dir.path() + "/";
  // Many creations in one folder through the layer; each name is then found
  // in another case.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(writeWholeFile(d + "Out" + std::to_string(i) + ".hl7", "v"));
  }
  for (int i = 0; i < 300; i += 37) {
    EXPECT_TRUE(fileExists(d + "OUT" + std::to_string(i) + ".HL7")) << i;
  }
  // Rename in another case, move away, delete: each is seen at once.
  ASSERT_TRUE(moveFile(d + "OUT1.HL7", d + "Renamed.Hl7"));
  EXPECT_FALSE(fileExists(d + "out1.hl7"));
  EXPECT_EQ(nameOnDisk(d + "RENAMED.HL7"), "Renamed.Hl7");
  ASSERT_TRUE(createFolder(d + "Sub"));
  ASSERT_TRUE(moveFile(d + "out2.HL7", d + "SUB/Moved.hl7"));
  EXPECT_FALSE(fileExists(d + "OUT2.hl7"));
  EXPECT_TRUE(fileExists(d + "sub/MOVED.HL7"));
  ASSERT_TRUE(deleteFile(d + "OUT3.HL7"));
  EXPECT_FALSE(fileExists(d + "out3.hl7"));
  ASSERT_TRUE(copyFile(d + "out4.hl7", d + "Copy.TXT", false));
  EXPECT_TRUE(fileExists(d + "COPY.txt"));
  // A new file is still created with the name exactly as given.
  ASSERT_TRUE(writeWholeFile(d + "NewName.Txt", "n"));
  EXPECT_TRUE(fs::exists(d + "NewName.Txt"));
}

TEST(FolderIndex, ChangesByOtherProgramsAreSeen) {
  TempFolder dir;
  const std::string d = dir.path() + "/";
  ASSERT_TRUE(writeWholeFile(d + "A.TXT", "a"));
  EXPECT_FALSE(fileExists(d + "b.txt"));  // the folder is indexed now
  // Let the clock move on, so that kernels with coarse timestamps see a
  // new modification time too.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  touchOutside(d + "b.txt");
  EXPECT_TRUE(fileExists(d + "B.TXT"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fs::remove(d + "b.txt");
  EXPECT_FALSE(fileExists(d + "B.TXT"));

  // A change by another program before one of the layer's own: the index
  // does not take the layer's change alone for the whole truth.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  touchOutside(d + "c.txt");
  ASSERT_TRUE(writeWholeFile(d + "D.TXT", "d"));
  EXPECT_TRUE(fileExists(d + "C.TXT"));
  EXPECT_TRUE(fileExists(d + "d.txt"));
}

TEST(FolderIndex, NamesDifferingOnlyInCaseResolveToTheFirstInByteOrder) {
  TempFolder dir;
  const std::string d = dir.path() + "/";
  touchOutside(d + "abc.txt");
  touchOutside(d + "ABC.txt");
  touchOutside(d + "Abc.txt");
  EXPECT_EQ(nameOnDisk(d + "aBC.TXT"), "ABC.txt");
  ASSERT_TRUE(deleteFile(d + "ABC.txt"));
  EXPECT_EQ(nameOnDisk(d + "aBC.TXT"), "Abc.txt");
}

}  // namespace
}  // namespace morv::platform
