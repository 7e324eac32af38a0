// The slots mutex: poisoned by a failure while held; the stops still use the
// slots, everything else ends the process.
#include "desktop/supervisor/app_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace marrowind {
namespace {

// The exception leaves while the guard is alive, so the guard's destructor runs during unwinding,
// which is what poisons the slots. The catch outside that scope keeps the test going.
void fail_while_holding(AppState& state) {
  try {
    auto guard = state.engine_slots.lock();
    throw std::runtime_error("broken in the middle");
  } catch (const std::runtime_error&) {
  }
}

TEST(AppState, AFailureWhileHoldingTheSlotsPoisonsThem) {
  AppState state("/tmp/nowhere");
  { auto guard = state.engine_slots.lock(); }
  EXPECT_FALSE(state.engine_slots.poisoned());
  fail_while_holding(state);
  EXPECT_TRUE(state.engine_slots.poisoned());
}

// The throw is caught inside the guard's scope, so the guard ends normally and the slots stay
// unpoisoned.
TEST(AppState, AnExceptionCaughtInsideTheHoldDoesNotPoison) {
  AppState state("/tmp/nowhere");
  {
    auto guard = state.engine_slots.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(state.engine_slots.poisoned());
}

TEST(AppState, StopsStillUseThePoisonedSlots) {
  AppState state("/tmp/nowhere");
  fail_while_holding(state);
  // Returns a guard despite the poison, and the slots it holds are still both empty.
  auto guard = state.engine_slots.lock_even_if_poisoned();
  EXPECT_EQ(guard.slots()[EngineMode::kSimulation], nullptr);
  EXPECT_EQ(guard.slots()[EngineMode::kLive], nullptr);
}

TEST(AppStateDeathTest, CommandsEndTheProcessOnPoisonedSlots) {
  // The threadsafe style runs the death test in a freshly started copy of the test program rather
  // than a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppState state("/tmp/nowhere");
  fail_while_holding(state);
  // On poisoned slots a plain lock ends the process with code 70 and prints the given message.
  EXPECT_EXIT({ auto guard = state.engine_slots.lock(); }, ::testing::ExitedWithCode(70),
              "internal error: the engine slots were left half-changed");
}

}  // namespace
}  // namespace marrowind
