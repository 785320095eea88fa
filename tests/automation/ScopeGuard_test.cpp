// The scope guard hosts undo a step with: its action runs exactly once on every way out of the
// scope, and not at all once dismissed.
#include "platform/automation/ScopeGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using tarnwick::automation::ScopeGuard;

TEST(ScopeGuard, RunsOnceOnEveryWayOutUnlessDismissed) {
  int runs = 0;
  {
    const ScopeGuard guard([&runs] { ++runs; });
    EXPECT_EQ(runs, 0);
  }
  EXPECT_EQ(runs, 1) << "leaving the scope";

  runs = 0;
  try {
    const ScopeGuard guard([&runs] { ++runs; });
    throw std::runtime_error("leaving by an exception");
  } catch (const std::runtime_error&) {
    EXPECT_EQ(runs, 1) << "already run when the exception is caught";
  }
  EXPECT_EQ(runs, 1);

  runs = 0;
  const auto leave = [&runs](bool early) {
    const ScopeGuard guard([&runs] { ++runs; });
    if (early) return;
    ++runs;
  };
  leave(true);
  EXPECT_EQ(runs, 1) << "an early return";
  leave(false);
  EXPECT_EQ(runs, 3) << "after the scope's own work";

  runs = 0;
  {
    ScopeGuard guard([&runs] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 0) << "dismissed";
}

}  // namespace
