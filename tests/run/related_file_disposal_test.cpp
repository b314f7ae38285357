// Related files that a published output carries follow their input: deleted
// with it (after their backup), kept while it stays.
#include <gtest/gtest.h>

#include <string>

#include "engine/run/disposition.h"
#include "engine/run/pass_state.h"
#include "platform/file.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

void carry(PassState& pass, const std::string& input, const std::string& related, bool backup) {
  pass.output.carriedRelatedFiles.push_back({input, RelatedFileEmbedding{related, true, backup}});
}

TEST(RelatedFileDisposal, TheRelatedFileGoesOnlyWithItsInput) {
  EngineFixture fx;
  PassState pass;
  pass.settings.engineFolder = fx.home() + "/";
  fx.write("C:\\IN\\A.TXT", "a");
  fx.write("C:\\IN\\A.PDF", "pdf a");
  fx.write("C:\\IN\\B.TXT", "b");
  fx.write("C:\\IN\\B.PDF", "pdf b");
  carry(pass, "C:\\IN\\A.TXT", "C:\\IN\\A.PDF", true);
  carry(pass, "C:\\IN\\B.TXT", "C:\\IN\\B.PDF", false);

  // An input held by a keep flag keeps its related file.
  pass.disposition.keepOnce = true;
  EXPECT_FALSE(disposeInput(pass, "C:\\IN\\B.TXT"));
  EXPECT_TRUE(fx.exists("C:\\IN\\B.PDF"));
  ASSERT_EQ(pass.output.carriedRelatedFiles.size(), 1u);  // B's next conversion carries it again

  // A deleted input takes its related file along, after the backup.
  EXPECT_TRUE(disposeInput(pass, "C:\\IN\\A.TXT"));
  EXPECT_FALSE(fx.exists("C:\\IN\\A.PDF"));
  std::string backup;
  EXPECT_TRUE(platform::readWholeFile(fx.home() + "/BACKUP/KORIMAGE/A.PDF", &backup).isOk());
  EXPECT_EQ(backup, "pdf a");
  EXPECT_TRUE(pass.output.carriedRelatedFiles.empty());
  EXPECT_TRUE(fx.exists("C:\\IN\\B.PDF"));
}

}  // namespace
}  // namespace morv
