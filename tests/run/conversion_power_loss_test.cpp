// A conversion that adds a row to the record store, cut by a power loss at
// every one of its mutating calls in turn (see tests/support/crash_loop.h).
// Afterwards the input is still waiting or its output is published
// complete, never neither, and never a partial output under the final name;
// the next pass then ends with the complete output, the input gone and the
// table holding the input's row once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/crash_loop.h"
#include "tests/support/store_conversion.h"

namespace morv {
namespace {

using test::StoreConversion;

TEST(ConversionPowerLoss, TheInputOrItsCompleteOutputSurvivesEveryCrashPoint) {
  StoreConversion sc;
  sc.prepare();
  if (HasFatalFailure()) return;
  test::CrashLoop loop;
  loop.root = sc.fx.driveC();
  loop.prepare = [&] { sc.restore(); };
  loop.work = [&] { sc.run(); };
  loop.check = [&](bool) {
    const bool inputWaits = sc.fx.exists(StoreConversion::kInput);
    const bool published = sc.fx.exists(StoreConversion::kOutput);
    EXPECT_TRUE(inputWaits || published) << "the input was lost";
    if (published) {
      EXPECT_EQ(sc.fx.read(StoreConversion::kOutput), sc.expectedOutput)
          << "a partial output under the final name";
    }
    // The next pass finishes the work.
    std::string problem;
    const std::vector<std::string> lost = sc.rows(&problem);
    const std::string logBefore = sc.fx.dayLog();
    sc.run();
    EXPECT_EQ(sc.rows(&problem), sc.rowsAfter)
        << problem << testing::PrintToString(lost) << sc.fx.dayLog().substr(logBefore.size());
    EXPECT_FALSE(sc.fx.exists(StoreConversion::kInput)) << sc.fx.dayLog();
    EXPECT_EQ(sc.fx.read(StoreConversion::kOutput), sc.expectedOutput) << sc.fx.dayLog();
  };
  EXPECT_GT(test::runCrashLoop(loop), 5);
}

}  // namespace
}  // namespace morv
