// One table of I/O faults over a conversion that adds a row to the record
// store: every kind of call (open, read, write, sync, rename, unlink, create
// folder, lock), each of its calls in a clean run in turn, failing with EIO,
// ENOSPC or EACCES.  Afterwards no input is lost (it still waits in the
// input folder, or its output is complete), no output is published half,
// the table holds the rows before or after the conversion, and an input
// left waiting has a line in the engine log naming the error.  The next
// pass, without faults, then finishes the input.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/store_conversion.h"

namespace morv {
namespace {

using test::FaultEnv;
using test::FaultKind;
using test::FaultPlan;
using test::StoreConversion;

TEST(ConversionFault, NoInputLostNoOutputHalfAndTheErrorLoggedForEveryFailedCall) {
  StoreConversion sc;
  sc.prepare();
  if (HasFatalFailure()) return;
  // How many calls of each kind a clean conversion makes.
  std::vector<int> counts;
  {
    FaultEnv counter(platform::posixEnv(), FaultPlan{FaultKind::kOpen, INT_MAX, EIO, false},
                     sc.fx.driveC());
    platform::ScopedEnv scoped(counter);
    sc.run();
    for (int k = 0; k < test::kFaultKinds; ++k) {
      counts.push_back(counter.calls(static_cast<FaultKind>(k)));
    }
  }
  ASSERT_GT(counts[static_cast<int>(FaultKind::kWrite)], 0);
  ASSERT_GT(counts[static_cast<int>(FaultKind::kSync)], 0);
  ASSERT_GT(counts[static_cast<int>(FaultKind::kRename)], 0);

  int fired = 0;
  for (int k = 0; k < test::kFaultKinds; ++k) {
    const FaultKind kind = static_cast<FaultKind>(k);
    for (int n = 1; n <= counts[static_cast<std::size_t>(k)]; ++n) {
      for (int error : {EIO, ENOSPC, EACCES}) {
        const std::string what = std::string(test::faultKindName(kind)) + " call " +
                                 std::to_string(n) + " fails with " + std::strerror(error);
        SCOPED_TRACE(what);
        sc.restore();
        const std::string logBefore = sc.fx.dayLog();
        FaultEnv env(platform::posixEnv(), FaultPlan{kind, n, error, false}, sc.fx.driveC());
        {
          platform::ScopedEnv scoped(env);
          sc.run();
        }
        if (!env.fired()) continue;  // this run took another path
        ++fired;
        const std::string log = sc.fx.dayLog().substr(logBefore.size());
        const bool inputWaits = sc.fx.exists(StoreConversion::kInput);
        const bool published = sc.fx.exists(StoreConversion::kOutput);
        EXPECT_TRUE(inputWaits || published) << "the input was lost; " << env.firstFailure()
                                             << "\n" << log;
        if (published) {
          EXPECT_EQ(sc.fx.read(StoreConversion::kOutput), sc.expectedOutput)
              << "an output published half; " << env.firstFailure();
        }
        std::string problem;
        const std::vector<std::string> rows = sc.rows(&problem);
        EXPECT_TRUE(rows == sc.rowsBefore || rows == sc.rowsAfter)
            << problem << testing::PrintToString(rows);
        if (inputWaits) {
          EXPECT_NE(log.find(std::strerror(error)), std::string::npos)
              << "no log line names the error; " << env.firstFailure() << "\n" << log;
        }
        // The next pass, without faults, finishes the input.
        sc.run();
        const std::string failed = env.firstFailure() + "\n" + log;
        EXPECT_FALSE(sc.fx.exists(StoreConversion::kInput)) << failed;
        EXPECT_EQ(sc.fx.read(StoreConversion::kOutput), sc.expectedOutput) << failed;
        EXPECT_EQ(sc.rows(&problem), sc.rowsAfter) << problem << failed;
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(fired, 20);
}

}  // namespace
}  // namespace morv
