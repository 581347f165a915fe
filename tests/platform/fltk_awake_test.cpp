/*
 * Checks that a TAwakeCoalescer runs its callback once for a burst of Wake calls from several
 * threads, and again only after Drained clears its pending state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/windowing/fltk/FltkDisplay.h"

namespace {

using kal::platform::TAwakeCoalescer;

TEST(FltkAwake, BurstFromManyThreadsWakesOnceUntilDrained) {
  std::atomic<int> awakes{0};
  TAwakeCoalescer c([&] { awakes.fetch_add(1); });
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) c.Wake();
    });
  }
  for (auto& s : senders) s.join();
  // Four threads with 1000 wakes each give one callback, since every wake after the first finds
  // one already pending.
  EXPECT_EQ(awakes.load(), 1);
  EXPECT_TRUE(c.Pending());

  c.Drained();
  EXPECT_FALSE(c.Pending());
  c.Wake();
  c.Wake();
  EXPECT_EQ(awakes.load(), 2);
}

}  // namespace
