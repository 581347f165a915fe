// The timer pool driven by this thread's real message loop.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"
#include "support/AppServices.h"
#include "support/TimerPool.h"

namespace kal {
namespace {

using fw::TNotifyEvent;

// Serves this thread's messages until `done` holds or two seconds pass.
bool RunUntil(const std::function<bool()>& done) {
  // The two-second limit stops a timer that never fires from hanging the suite. The final done()
  // tells the caller whether the condition was met or time ran out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < deadline) fw::HandleMessage(10);
  return done();
}

// The member initializer creates Pool with a 10 ms tick when the fixture is constructed, before
// SetUp marks this thread as the main one. TearDown deletes the pool.
class TimerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { fw::SetMainThread(); }
  void TearDown() override { delete Pool; }

  // A pool with a short tick keeps the suite fast; the arithmetic is the same as with 50.
  TTimerPool* Pool = TTimerPool::CreateRunTime(nullptr, 10);
};

// Uses its own pool with a 50 ms tick. Intervals must be non-zero multiples of it, so 75, 30 and 0
// are refused and nothing is added. HitValue is interval divided by tick: 100/50 = 2 and 1000/50 =
// 20. AddTimer returns the new list index, and a repeated identifier throws EListError.
TEST_F(TimerPoolTest, RefusesIncompatibleIntervalsAndDuplicateIdentifiers) {
  TTimerPool* pool = TTimerPool::CreateRunTime(nullptr, 50);
  for (uint16_t interval : {uint16_t{75}, uint16_t{30}, uint16_t{0}}) {
    try {
      pool->AddTimer(1, interval, nullptr);
      ADD_FAILURE() << "interval " << interval << " accepted";
    } catch (const fw::EInvalidOperation& e) {
      EXPECT_EQ(e.Message(), u"Interval not compatible with MinInterval property!");
    }
  }
  EXPECT_EQ(pool->Count(), 0);
  EXPECT_EQ(pool->AddTimer(1, 100, nullptr), 0);
  EXPECT_EQ(pool->GetTimer(1)->HitValue(), 2);
  EXPECT_THROW(pool->AddTimer(1, 100, nullptr), fw::EListError);
  EXPECT_EQ(pool->AddTimer(7, 1000, nullptr), 1);
  EXPECT_EQ(pool->GetTimer(7)->HitValue(), 20);
  EXPECT_EQ(pool->IndexOf(7), 1);
  EXPECT_EQ(pool->GetTimer(8), nullptr);
  delete pool;
}

// Adding a timer switches the pool on. Timer 1 (20 ms, hit 2) fires on ticks 2 and 4, and timer 2
// (10 ms, hit 1) fires on every tick. Within a tick, list order puts timer 1 first. Only the first
// six calls are compared, since more ticks may arrive before ClearTimers stops the pool.
TEST_F(TimerPoolTest, TimerRunsOnEveryHitValueTickInListOrder) {
  std::vector<std::pair<int, int32_t>> calls;  // (timer, pool tick)
  Pool->AddTimer(1, 20, TNotifyEvent::FromFunction([&](fw::TObject*) {
    calls.emplace_back(1, Pool->TickCounter());
  }));
  Pool->AddTimer(2, 10, TNotifyEvent::FromFunction([&](fw::TObject*) {
    calls.emplace_back(2, Pool->TickCounter());
  }));
  ASSERT_TRUE(Pool->Active());
  ASSERT_TRUE(RunUntil([&] { return calls.size() >= 6; }));
  Pool->ClearTimers();
  EXPECT_FALSE(Pool->Active());
  // Timer 2 runs on every tick from tick 1 on; timer 1 on every second tick, before timer 2.
  const std::vector<std::pair<int, int32_t>> expected{{2, 1}, {1, 2}, {2, 2},
                                                      {2, 3}, {1, 4}, {2, 4}};
  EXPECT_EQ(std::vector(calls.begin(), calls.begin() + 6), expected);
}

TEST_F(TimerPoolTest, CallCountDisablesAndReEnablingRestartsTheCount) {
  int calls = 0;
  // Call count 3: after its third call the timer disables itself, with Counter left at 3.
  Pool->AddTimerExt(5, 10, 3, true, TNotifyEvent::FromFunction([&](fw::TObject*) { ++calls; }));
  TTimerItem* timer = Pool->GetTimer(5);
  ASSERT_TRUE(RunUntil([&] { return !timer->Enabled(); }));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(timer->Counter(), 3);
  // With no enabled timer left the pool stops ticking; a few more loop turns change nothing.
  EXPECT_FALSE(Pool->Active());
  // For 100 ms nothing may fire once the pool has stopped.
  const auto quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  RunUntil([&] { return std::chrono::steady_clock::now() > quietUntil; });
  EXPECT_EQ(calls, 3);

  // Re-enabling resets Counter to 0 and allows three more calls.
  timer->SetEnabled(true);
  EXPECT_EQ(timer->Counter(), 0);
  ASSERT_TRUE(RunUntil([&] { return !timer->Enabled(); }));
  EXPECT_EQ(calls, 6);

  // A call count of 0 blocks enabling, and any negative count is stored as -1.
  timer->SetCallCount(0);
  timer->SetEnabled(true);
  EXPECT_FALSE(timer->Enabled()) << "a timer with no calls left cannot be enabled";
  timer->SetCallCount(-7);
  EXPECT_EQ(timer->CallCount(), -1);
}

TEST_F(TimerPoolTest, RaisingHandlerDoesNotStopLaterTicks) {
  // Creating the application makes it the one Application() returns, so its hook receives the
  // message of each exception a timer handler throws.
  TApplication app{String()};
  std::vector<String> shown;
  app.SetShowExceptionHook([&](const String& message) { shown.push_back(message); });
  ASSERT_EQ(Application(), &app);

  int raised = 0;
  int quiet = 0;
  Pool->AddTimer(1, 10, TNotifyEvent::FromFunction([&](fw::TObject*) {
    ++raised;
    throw std::runtime_error("tick failed");
  }));
  Pool->AddTimer(2, 20, TNotifyEvent::FromFunction([&](fw::TObject*) { ++quiet; }));
  // The failing timer comes first in the list, so the quiet one also shows that a failure does
  // not end the tick early.
  ASSERT_TRUE(RunUntil([&] { return raised >= 4 && quiet >= 2; }));
  EXPECT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.front(), u"tick failed");
}

TEST_F(TimerPoolTest, PoolEventServesTimersWithoutOwnHandler) {
  std::vector<std::pair<uint16_t, int32_t>> events;
  // A timer with no handler of its own reports to the pool event. The sender is the pool, and the
  // timer passes its identifier and running counter, 1 and then 2.
  Pool->SetOnTimer(TTimerPoolEvent::FromFunction(
      [&](fw::TObject* sender, uint16_t ident, int32_t counter) {
        EXPECT_EQ(sender, Pool);
        events.emplace_back(ident, counter);
      }));
  EXPECT_TRUE(Pool->HasTimerProc());
  Pool->AddTimerExt(9, 10, 2, true, nullptr);
  ASSERT_TRUE(RunUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events, (std::vector<std::pair<uint16_t, int32_t>>{{9, 1}, {9, 2}}))
      << "the last call reports its own number";
}

// A handler may remove timers during a tick. Timer 1 removes itself and timer 2 before timer 2's
// turn, so only one call happens and the emptied pool stops.
TEST_F(TimerPoolTest, HandlerMayRemoveTimers) {
  int calls = 0;
  Pool->AddTimer(1, 10, TNotifyEvent::FromFunction([&](fw::TObject*) {
    ++calls;
    Pool->RemoveTimer(1);
    Pool->RemoveTimer(2);
  }));
  Pool->AddTimer(2, 10, TNotifyEvent::FromFunction([&](fw::TObject*) { ++calls; }));
  ASSERT_TRUE(RunUntil([&] { return Pool->Count() == 0; }));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Pool->Active());
  Pool->RemoveTimer(42);  // unknown: nothing happens
}

TEST_F(TimerPoolTest, IntervalChangesFollowMinInterval) {
  Pool->AddTimer(1, 40, nullptr);
  TTimerItem* t = Pool->GetTimer(1);
  struct Case {
    uint16_t set;
    uint16_t interval;
    int32_t hit;
  };
  // 25 is no multiple of 10 and is ignored; 0 stands for the pool's tick.
  for (const Case& c : {Case{25, 40, 4}, Case{30, 30, 3}, Case{0, 10, 1}, Case{1000, 1000, 100}}) {
    t->SetInterval(c.set);
    EXPECT_EQ(t->Interval(), c.interval) << "set " << c.set;
    EXPECT_EQ(t->HitValue(), c.hit) << "set " << c.set;
  }
}

// Building a TTimerItem needs both a pool and a list; without either it throws EInvalidOperation.
TEST_F(TimerPoolTest, ItemWithoutPoolOrListIsRefused) {
  std::vector<TTimerItem*> list;
  try {
    TTimerItem item(nullptr, &list, 0);
    ADD_FAILURE() << "created without a pool";
  } catch (const fw::EInvalidOperation& e) {
    EXPECT_EQ(e.Message(), u"TTimerItem: Invalid Owner or List");
  }
  EXPECT_THROW(TTimerItem(Pool, nullptr, 0), fw::EInvalidOperation);
}

// SetMinInterval takes effect only between BeginLoading and EndLoading. At run time the call is
// ignored and the tick stays 10.
TEST_F(TimerPoolTest, MinIntervalIsFixedAtRunTime) {
  Pool->SetMinInterval(20);
  EXPECT_EQ(Pool->MinInterval(), 10);
  Pool->BeginLoading();
  Pool->SetMinInterval(20);
  Pool->EndLoading();
  EXPECT_EQ(Pool->MinInterval(), 20);
}

}  // namespace
}  // namespace kal
