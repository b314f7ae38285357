/*
 * Runs the caller's work again and again, each time under a fresh CrashEnv that stops the machine
 * at the nth mutating call, then rewrites the tree to what a power loss leaves and hands it to the
 * caller's check. Each loss pattern restarts at n = 1 and advances until a run completes. The
 * first failure ends the whole loop, after listing that run's mutating calls.
 */
#include "tests/support/crash_loop.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/native.h"

namespace morv::test {

int runCrashLoop(const CrashLoop& loop) {
  int points = 0;
  for (const LossPattern& pattern : kLossPatterns) {
    for (int n = 1; n <= loop.limit; ++n) {
      loop.prepare();
      // Stops when prepare failed fatally; the return value is then only what earlier patterns
      // counted.
      if (testing::Test::HasFatalFailure()) return points;
      platform::internal::forgetFolderIndexes();
      CrashEnv env(platform::posixEnv(), loop.root, n);
      {
        platform::ScopedEnv scoped(env);
        loop.work();
      }
      const bool completed = !env.crashed();
      std::string problem;
      const bool applied = env.applyPowerLoss(pattern.mode, pattern.unlinksSurvive, &problem);
      platform::internal::forgetFolderIndexes();
      SCOPED_TRACE(std::string("power loss ") + powerLossName(pattern.mode) +
                   (pattern.unlinksSurvive ? " (unsynced unlinks kept)" : "") + " at call " +
                   std::to_string(n) + ": " +
                   (completed ? "after the end" : env.crashPoint()));
      EXPECT_TRUE(applied) << problem;
      loop.check(completed);
      if (testing::Test::HasFailure()) {
        std::string steps;
        for (const std::string& step : env.steps()) steps += "\n  " + step;
        ADD_FAILURE() << "the mutating calls of this run:" << steps;
        return points;
      }
      if (completed) {
        // A run completes once n exceeds the work's mutating calls: with 12 calls, crash point 13
        // is never reached, so points becomes 12.
        points = env.mutatingCalls();
        break;
      }
      // Reaching the limit without a complete run fails here, since the work apparently never
      // ends.
      EXPECT_LT(n, loop.limit) << "the work never completes";
    }
  }
  return points;
}

}  // namespace morv::test
