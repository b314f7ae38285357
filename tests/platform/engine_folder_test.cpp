// Where the engine keeps its logs when MORV_HOME is not set, and the sync of
// a bare file name's folder.
#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace morv::platform {
namespace {

TEST(EngineFolder, ChoiceOfFolder) {
  struct Case {
    const char* what;
    const char* home;
    bool exeWritable;
    const char* xdg;
    const char* user;
    const char* expected;
  } cases[] = {
      {"MORV_HOME wins, a separator added", "/srv/morv", false, "/x", "/home/u", "/srv/morv/"},
      {"MORV_HOME with its separator", "/srv/morv/", true, "", "", "/srv/morv/"},
      {"writable program folder", "", true, "/x", "/home/u", "/opt/morv/bin/"},
      {"installed, XDG state folder", "", false, "/home/u/.state", "/home/u", "/home/u/.state/morv/"},
      {"installed, default XDG state folder", "", false, "", "/home/u", "/home/u/.local/state/morv/"},
      {"a relative XDG_STATE_HOME is ignored", "", false, "state", "/home/u",
       "/home/u/.local/state/morv/"},
      {"no home at all: the program folder", "", false, "", "", "/opt/morv/bin/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseEngineFolder(c.home, "/opt/morv/bin/", c.exeWritable, c.xdg, c.user), c.expected)
        << c.what;
  }
}

TEST(EngineFolder, SyncOfABareNamesFolderIsTheCurrentFolder) {
  // A mapping or output given by name alone lives in the current folder; its
  // folder's sync must not fail for want of a folder name.
  EXPECT_TRUE(syncFolder(folderOf("LAB.MPR")).isOk());
}

}  // namespace
}  // namespace morv::platform
