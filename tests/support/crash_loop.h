// The power-loss loop: a piece of work run again and again under a
// CrashEnv, the machine stopping at its 1st mutating call, then its 2nd,
// and so on until the work completes before the crash point; after each run
// the tree under the root is cut back to what a power loss leaves, and the
// caller's check looks at it through the real file system.  Every loss
// pattern of kLossPatterns is tried.
#pragma once

#include <functional>
#include <string>

#include "tests/support/crash_env.h"

namespace morv::test {

struct LossPattern {
  PowerLoss mode;
  bool unlinksSurvive;
};
inline constexpr LossPattern kLossPatterns[] = {
    {PowerLoss::kDrop, false},
    {PowerLoss::kDrop, true},
    {PowerLoss::kTearPrefix, true},
    {PowerLoss::kTearGarbage, false},
};

struct CrashLoop {
  std::string root;                   // native folder the power loss applies to
  std::function<void()> prepare;      // puts the starting tree in place
  std::function<void()> work;         // runs under the CrashEnv
  // Looks at what survived; `completed` is true when the work ended before
  // the crash point (the power loss then follows the end of the work).
  std::function<void(bool completed)> check;
  int limit = 5000;                   // crash points per pattern, at most
};

// Runs the loop; returns the number of crash points the work has (mutating
// calls of one complete run).  Stops at the first fatal failure.
int runCrashLoop(const CrashLoop& loop);

}  // namespace morv::test
