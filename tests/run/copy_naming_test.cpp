// Copy-list destinations whose names are generated: the next free base-36
// extension, a new unique name, and the "*.*" end marker.
#include <gtest/gtest.h>

#include <ctime>

#include "engine/run/disposition.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

std::string list250(std::string_view first, std::string_view second = "") {
  std::string list(kCopyListWidth, '\0');
  list.replace(0, first.size(), first);
  list.replace(kCopyEntryWidth, second.size(), second);
  return list;
}

TEST(CopyList, GeneratedNamesBothEntriesAndTheEndMarker) {
  EngineFixture fx;
  const std::time_t day = std::time(nullptr);
  fx.write("C:\\IN\\A.HL7", "a");
  fx.write("C:\\C1\\keep", "");
  fx.write("C:\\C2\\keep", "");

  // Any other name: the extension becomes the next free base-36 number.
  EXPECT_EQ(
      applyCopyList(list250("C:\\C1\\COPY.XXX", "C:\\C2\\*.TXT"), "C:\\IN\\A.HL7", false, day), 2);
  EXPECT_EQ(fx.read("C:\\C1\\COPY.000"), "a");
  std::vector<std::string> c2 = fx.files("C:\\C2");
  int txt = 0;
  for (const std::string& n : c2) txt += n.size() > 4 && n.substr(n.size() - 4) == ".TXT";
  EXPECT_EQ(txt, 1) << "a name beginning with * gets a new unique name";

  // A second copy to the same destination takes the next number.
  EXPECT_EQ(applyCopyList(list250("C:\\C1\\COPY.XXX"), "C:\\IN\\A.HL7", true, day), 1);
  EXPECT_TRUE(fx.exists("C:\\C1\\COPY.001"));

  // firstOnly leaves the second entry alone; "*.*" ends the copying.
  EXPECT_EQ(applyCopyList(list250("C:\\C1\\[SameName]", "C:\\C2\\[SameName]"), "C:\\IN\\A.HL7",
                          true, day),
            1);
  EXPECT_FALSE(fx.exists("C:\\C2\\A.HL7"));
  EXPECT_EQ(
      applyCopyList(list250("C:\\C1\\*.*", "C:\\C2\\[SameName]"), "C:\\IN\\A.HL7", false, day), 0);
  EXPECT_FALSE(fx.exists("C:\\C2\\A.HL7"));
}

}  // namespace
}  // namespace morv
